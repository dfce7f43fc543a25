// TLPrinterDriverSupportCUPS: the virtual printer's driver for CUPS. The
// package is the folder "Printer" beside the program: the backend "tvpr"
// (it sends each job's PDF to the job intake of the job's user), the printer
// description "tvpr.ppd" (its cupsFilter2 line makes CUPS hand the backend
// PDF; its *FileVersion is the driver's version) and "TelvaneVPD.inf",
// whose DriverVer value in section [Version] ("06/21/2020,1.2.3.4") is the
// package's version.
//
// Installing copies the backend (mode 0700, so CUPS runs it as root) into
// CUPS's backend folder and the description into its model folder; only
// root may. Printers of this driver print to the device URI "tvpr:/".
//
// Any thread; install and uninstall hold m_lock.
#pragma once

#include <mutex>
#include <string>

#include "Engine/TLP/Server/VirtualPrinter/TLPrinterDriverSupport.h"

class TLPrinterDriverSupportCUPS : public TLPrinterDriverSupport {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kDriverName = "Telvane Agent Virtual Printer Driver";
    static constexpr const char* kPortName = "tvpr:/";
    static constexpr const char* kBackendName = "tvpr";
    static constexpr const char* kDescriptionName = "tvpr.ppd";
    static constexpr const char* kVersionFileName = "TelvaneVPD.inf";

    // With the package beside the program and CUPS's own folders (under the
    // machine root when one is set, ZMachineFolders.h).
    static ZRef<TLPrinterDriverSupportCUPS> create();
    // With the given folders (tests).
    static ZRef<TLPrinterDriverSupportCUPS> createWithFolders(const std::string& packageFolder,
                                                              const std::string& backendFolder,
                                                              const std::string& modelFolder);
    void* conformsTo(ZClassName name) override;

    ZRef<ZString> installedPackagePath() override;
    ZRef<ZString> driverName() override;
    ZRef<ZString> portName() override;
    // Root only (else -1).
    ZResult install(void* ownerWindow) override;
    ZResult uninstall() override;
    int32_t status() override;
    // The backend is the port: nothing to prepare.
    ZResult preparePort() override { return kZOK; }

    // The installed printer description (what lpadmin is given).
    std::string installedDescriptionPath() const { return m_modelFolder + "/" + kDescriptionName; }

protected:
    TLPrinterDriverSupportCUPS() = default;
    ~TLPrinterDriverSupportCUPS() override = default;

private:
    std::mutex m_lock;  // serialises install and uninstall
    std::string m_packageFolder;
    std::string m_backendFolder;
    std::string m_modelFolder;
};
