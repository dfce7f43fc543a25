#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterManagerLinux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLPrinterDriverSupportCUPS.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterRecords.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Support/ZCupsServer.h"
#include "Support/ZTemporaryDirectory.h"

using TLVirtualPrinterTest::text;

namespace {

ZRef<ZString> S(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

bool contains(ZArray* names, const char* name) {
    for (uint64_t i = 0; names && i < names->count(); ++i)
        if (text(ZConformsTo<ZString>(names->objectAtIndexUnretained(i))) == name)
            return true;
    return false;
}

// The package from the source tree, with a backend that takes any job.
struct Package {
    ZTemporaryDirectory top;
    std::string package = top.path() + "/Printer";
    std::string serverBin = top.path() + "/bin";
    std::string model = top.path() + "/model";
    Package() {
        for (const std::string& folder : {package, serverBin, serverBin + "/backend", model})
            mkdir(folder.c_str(), 0755);
        chmod(top.path().c_str(), 0755);
        const std::string resources = TLPTest::sourceDir() + "/resources/Printer/";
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
};

}  // namespace

TEST(TLVirtualPrinterManagerLinuxTest, NamesThatAreNoQueueNamesAreRefused) {
    struct Case {
        std::string name;
        bool isValid;
    } cases[] = {
        {"Telvane_Printer", true}, {"a.b-c", true},  {std::string(127, 'p'), true}, {std::string(128, 'p'), false},
        {"", false},               {"-x", false},    {"two words", false},         {"a/b", false},
        {"a#b", false},            {"a\\b", false},  {"ä", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLVirtualPrinterManagerLinux::isValidPrinterName(c.name), c.isValid) << c.name;
}

TEST(TLVirtualPrinterManagerLinuxTest, AddingWithoutDriverFailsBeforeCUPSIsAsked) {
    Package p;  // not installed: status 2
    // A server that does not exist: asking it would fail differently.
    ZRef<TLVirtualPrinterManagerLinux> manager =
        TLVirtualPrinterManagerLinux::createWithSupport(p.support().get(), p.top.path() + "/none.sock");
    EXPECT_EQ(manager->driverStatus(), 2);
    EXPECT_EQ(manager->addPrinter(S("Telvane_Printer").get(), S("Telvane Virtual Printer").get()), kZErrFail);
}

TEST(TLVirtualPrinterManagerLinuxTest, PrintersAreAddedAndRemovedInAPrivateCups) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the backend is installed as root";
    Package p;
    ZCupsServer cups;
    std::string why;
    ASSERT_TRUE(cups.start(why, 20, p.serverBin)) << why;
    ZRef<TLVirtualPrinterManagerLinux> manager =
        TLVirtualPrinterManagerLinux::createWithSupport(p.support().get(), cups.socket());
    ASSERT_EQ(manager->installDriver(nullptr), kZOK);
    EXPECT_EQ(manager->driverStatus(), 0);
    ZRef<ZString> name = S("Telvane_Printer");
    ASSERT_EQ(manager->addPrinter(name.get(), S("Telvane Virtual Printer").get()), kZOK);
    EXPECT_EQ(manager->addPrinter(name.get(), nullptr), kZOK);  // exists already
    EXPECT_TRUE(manager->printerExists(name.get()));
    EXPECT_TRUE(contains(manager->printerNames().get(), "Telvane_Printer"));
    EXPECT_TRUE(contains(manager->driverPrinterNames().get(), "Telvane_Printer"));
    EXPECT_NE(cups.run("lpstat -v Telvane_Printer").text.find("tvpr:/"), std::string::npos);
    EXPECT_EQ(manager->removePrinter(name.get()), kZOK);
    EXPECT_FALSE(manager->printerExists(name.get()));
    EXPECT_EQ(manager->removePrinter(name.get()), kZOK);  // missing counts as removed
    EXPECT_EQ(manager->removePrinter(S("-x").get()), kZErrInvalidArguments);
}
