#include "Engine/TLP/Server/VirtualPrinter/Linux/TLPrinterDriverSupportCUPS.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Engine/TLP/TLPTestSupport.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// A package folder, CUPS's backend and model folders, all private.
struct Folders {
    ZTemporaryDirectory top;
    std::string package = top.path() + "/Printer";
    std::string backend = top.path() + "/backend";
    std::string model = top.path() + "/model";
    Folders() {
        for (const std::string& folder : {package, backend, model})
            mkdir(folder.c_str(), 0755);
    }
    ZRef<TLPrinterDriverSupportCUPS> support() {
        return TLPrinterDriverSupportCUPS::createWithFolders(package, backend, model);
    }
};

std::string description(const std::string& nickName, const std::string& version) {
    return "*PPD-Adobe: \"4.3\"\n*FileVersion: \"" + version + "\"\n*NickName: \"" + nickName + "\"\n";
}

}  // namespace

TEST(TLPrinterDriverSupportCUPSTest, StatusComparesPackageAndInstalledVersions) {
    const std::string ours = TLPrinterDriverSupportCUPS::kDriverName;
    const std::string inf = "[Version]\nClass=Printer\nDriverVer=06/21/2020,1.2.3.4\n";
    struct Case {
        const char* name;
        const char* inf;  // null: no version file
        bool hasBackend;
        std::string installed;  // "" none
        int32_t status;
    } cases[] = {
        {"older installed", inf.c_str(), true, description(ours, "1.2.3.3"), 1},
        {"same installed", inf.c_str(), true, description(ours, "1.2.3.4"), 0},
        {"newer installed", inf.c_str(), true, description(ours, "1.2.4.0"), 0},
        {"installed without version", inf.c_str(), true, "*NickName: \"" + ours + "\"\n", 1},
        {"nothing installed", inf.c_str(), false, "", 2},
        {"no backend", inf.c_str(), false, description(ours, "1.2.3.4"), 2},
        {"another driver's description", inf.c_str(), true, description("Other", "1.2.3.4"), 2},
        {"DriverVer without comma", "[Version]\nDriverVer=1.2.3.4\n", true, description(ours, "1.2.3.4"), 3},
        {"DriverVer with nothing after the comma", "[Version]\nDriverVer=06/21/2020,\n", true, description(ours, "1.2.3.4"), 3},
        {"DriverVer in another section", "[Other]\nDriverVer=06/21/2020,1.2.3.4\n", true, description(ours, "1.2.3.4"), 3},
        {"no version file", nullptr, true, description(ours, "1.2.3.4"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        if (c.inf) {
            ASSERT_TRUE(ZWriteFile(f.package + "/TelvaneVPD.inf", c.inf));
        }
        if (c.hasBackend) {
            ASSERT_TRUE(ZWriteFile(f.backend + "/tvpr", "#!/bin/sh\n"));
        }
        if (!c.installed.empty()) {
            ASSERT_TRUE(ZWriteFile(f.model + "/tvpr.ppd", c.installed));
        }
        EXPECT_EQ(f.support()->status(), c.status);
    }
}

TEST(TLPrinterDriverSupportCUPSTest, InstallCopiesTheBackendPrivatelyAndUninstallRemovesIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "installing needs root";
    Folders f;
    ASSERT_TRUE(ZWriteFile(f.package + "/TelvaneVPD.inf", "[Version]\nDriverVer=06/21/2020,1.2.3.4\n"));
    ASSERT_TRUE(ZWriteFile(f.package + "/tvpr", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(ZWriteFile(f.package + "/tvpr.ppd", description(TLPrinterDriverSupportCUPS::kDriverName, "1.2.3.4")));
    ZRef<TLPrinterDriverSupportCUPS> support = f.support();
    EXPECT_EQ(support->status(), 2);
    ASSERT_EQ(support->install(nullptr), kZOK);
    struct stat info {};
    ASSERT_EQ(stat((f.backend + "/tvpr").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((f.model + "/tvpr.ppd").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(ZReadFile(f.model + "/tvpr.ppd"), ZReadFile(f.package + "/tvpr.ppd"));
    EXPECT_EQ(support->status(), 0);
    EXPECT_TRUE(support->installedPackagePath());
    // Another user may not install.
    const pid_t child = fork();
    if (child == 0)
        _exit(setuid(65534) == 0 && support->install(nullptr) == kZErrFail ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(support->uninstall(), kZOK);
    EXPECT_EQ(support->status(), 2);
    EXPECT_EQ(support->uninstall(), kZOK);  // already gone
}
