// The virtual printer's package for tests: the printer description and
// version file from the source tree and a backend that takes any job, in a
// temporary folder, beside a folder of CUPS helpers for a private cupsd
// (ZCupsServer::start's serverBin) whose backend folder is the driver's.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Engine/TLP/Server/VirtualPrinter/Linux/TLPrinterDriverSupportCUPS.h"
#include "Support/ZTemporaryDirectory.h"

struct TLVirtualPrinterTestPackage {
    ZTemporaryDirectory top;
    std::string package = top.path() + "/Printer";
    std::string serverBin = top.path() + "/bin";
    std::string model = top.path() + "/model";

    TLVirtualPrinterTestPackage() {
        for (const std::string& folder : {package, serverBin, serverBin + "/backend", model})
            mkdir(folder.c_str(), 0755);
        chmod(top.path().c_str(), 0755);
        const char* source = std::getenv("TELVANE_SOURCE_DIR");
        const std::string resources = std::string(source ? source : ".") + "/resources/Printer/";
        ZWriteFile(package + "/tvpr.ppd", ZReadFile(resources + "tvpr.ppd"));
        ZWriteFile(package + "/TelvaneVPD.inf", ZReadFile(resources + "TelvaneVPD.inf"));
        ZWriteFile(package + "/tvpr", "#!/bin/sh\nexit 0\n");
        // Debian's helpers beside our backend.
        for (const char* sub : {"filter", "daemon", "notifier", "driver", "cgi-bin", "monitor"})
            std::filesystem::create_directory_symlink(std::string("/usr/lib/cups/") + sub, serverBin + "/" + sub);
    }

    ZRef<TLPrinterDriverSupportCUPS> support() {
        return TLPrinterDriverSupportCUPS::createWithFolders(package, serverBin + "/backend", model);
    }

    // Puts the backend and the description where installing the driver
    // puts them, as any user (installing is root's).
    bool placeDriver() {
        const std::string backend = serverBin + "/backend/tvpr";
        return ZWriteFile(backend, ZReadFile(package + "/tvpr")) && chmod(backend.c_str(), 0755) == 0 &&
               ZWriteFile(model + "/tvpr.ppd", ZReadFile(package + "/tvpr.ppd"));
    }
};
