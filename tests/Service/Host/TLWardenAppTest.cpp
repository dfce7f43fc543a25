#include "Service/Host/TLWardenApp.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryHiveFile.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterTestPackage.h"
#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZCupsServer.h"
#include "Support/ZPeerCommand.h"

namespace {

using warden_test::Folder;
using warden_test::Process;

constexpr double kRunSeconds = 60;
constexpr char kLegacy[] = "HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/Quorvel/Telvane Agent";
constexpr char kMachine[] = "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent";
constexpr char kUser[] = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent";

ZRef<ZString> Z(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

ZRef<ZFileManagerRegistry> registry() { return ZFileManagerRegistry::manager(); }

std::string textAt(const std::string& key, const char* name) {
    ZRef<ZObject> value = registry()->valueAtPath(Z(key + "/" + name).get());
    ZString* text = ZConformsTo<ZString>(value.get());
    return text ? text->UTF8String() : "<none>";
}

int64_t numberAt(const std::string& key, const char* name) {
    ZRef<ZObject> value = registry()->valueAtPath(Z(key + "/" + name).get());
    ZNumber* number = ZConformsTo<ZNumber>(value.get());
    return number ? number->longLongValue() : -1;
}

bool keyExists(const char* key) {
    bool isKey = false;
    return registry()->fileExistsAtPathWithOption(Z(key).get(), false, &isKey) && isKey;
}

void setText(const std::string& key, const char* name, const char* value) {
    ASSERT_TRUE(registry()->setValueAtPath(Z(value).get(), Z(key + "/" + name).get()).ok());
}

// The port in the machine hive's public copy, or -1.
int64_t publicPort() {
    ZRegistryKeyRecord root;
    if (ZRegistryHiveFile::readPublicCopy(root).failed())
        return -1;
    const ZRegistryKeyRecord* key = &root;
    for (const char16_t* name : {u"SOFTWARE", u"Quorvel", u"Telvane Agent"}) {
        key = key ? key->findSubkey(name) : nullptr;
    }
    ZRegistryValueRecord* value = key ? const_cast<ZRegistryKeyRecord*>(key)->findValue(u"kTLWardenPort") : nullptr;
    if (!value || value->data.size() != 4)
        return -1;
    return value->data[0] | value->data[1] << 8 | value->data[2] << 16 | int64_t(value->data[3]) << 24;
}

}  // namespace

// The settings of an older 32-bit installation move to the service key on
// the first service launch only: not when the service key exists, and never
// in a console. The launch then publishes its port, termination withdraws it.
TEST(TLWardenApp, LegacySettingsMoveOnceToTheServiceKey) {
    struct Case {
        const char* what;
        bool isService;
        bool hasServiceKey;
        bool isMoved;
    };
    const Case cases[] = {
        {"first service launch after an upgrade", true, false, true},
        {"service key present", true, true, false},
        {"console", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        setText(kLegacy, "kTLAgentSettingLegacyMarker", "legacy");
        if (c.hasServiceKey)
            setText(kMachine, "kTLAgentSettingLegacyMarker", "current");
        ZRef<ZObject> made = TLWardenApp::create();
        TLWardenApp* app = ZConformsTo<TLWardenApp>(made.get());
        ASSERT_NE(app, nullptr);
        ZRef<ZDictionary> options = c.isService ? ZDictionary::dictionaryWithObjectForKey(
                                                      ZNumber::numberWithBool(true).get(), Z(kZAppIsServiceKey).get())
                                                : nullptr;
        ASSERT_TRUE(app->appDidFinishLaunchWithOptions(options.get()).ok());
        EXPECT_EQ(keyExists(kLegacy), !c.isMoved);
        const std::string expected = c.isMoved ? "legacy" : c.hasServiceKey ? "current" : "<none>";
        EXPECT_EQ(textAt(kMachine, "kTLAgentSettingLegacyMarker"), expected);
        const std::string ownKey = c.isService ? kMachine : kUser;
        EXPECT_GT(app->listenerPort(), 0);
        EXPECT_EQ(numberAt(ownKey, "kTLWardenPort"), app->listenerPort());
        if (c.isService && geteuid() == 0) {
            EXPECT_EQ(publicPort(), app->listenerPort());
        }
        app->appWillTerminate();
        EXPECT_EQ(numberAt(ownKey, "kTLWardenPort"), -1);
        EXPECT_EQ(publicPort(), -1);
        EXPECT_EQ(app->listenerPort(), 0);
    }
}

// A settings import file beside the program: applied once, deleted and
// saved when it may be trusted; one that does not parse is deleted and
// changes nothing; one that others may write, or a link, is left alone.
TEST(TLWardenApp, TheImportFileIsAppliedOnceWhenItCanBeTrusted) {
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string imported = ZReadFile(std::string(source) + "/tests/Shared/Settings/full.tlasettings");
    const std::string original = "gs_url=https://gateway.telvane.com/";
    const size_t at = imported.find(original);
    ASSERT_NE(at, std::string::npos);
    imported.replace(at, original.size(), "gs_url=https://imported.example.org/");

    struct Case {
        const char* what;
        std::function<void(const Folder&, const std::string&)> place;
        bool isApplied;
        bool isDeleted;
        const char* line;
    };
    const Case cases[] = {
        {"a file of the user's own", [&](const Folder&, const std::string& path) { ZWriteFile(path, imported); }, true,
         true, "Import settings found, applying"},
        {"a file that does not parse",
         [&](const Folder&, const std::string& path) { ZWriteFile(path, "gs_url=https://imported.example.org/\nthis is no entry\n"); }, false,
         true, "Import settings found, bad settings."},
        {"a file others may write",
         [&](const Folder&, const std::string& path) {
             ZWriteFile(path, imported);
             chmod(path.c_str(), 0666);
         },
         false, false, "Import settings file ignored"},
        {"a link to a file",
         [&](const Folder& folder, const std::string& path) {
             ZWriteFile(folder / "elsewhere", imported);
             ASSERT_EQ(symlink((folder / "elsewhere").c_str(), path.c_str()), 0);
         },
         false, false, "Import settings file is a link, ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        ASSERT_TRUE(folder.isValid());
        // What the registry held before: the run must keep it unless the
        // file was applied.
        setText(kUser, kTLAgentSettingGSURL1New, "https://stored.example.org/");
        const std::string path = folder / TLWardenApp::kImportFileName;
        c.place(folder, path);
        for (int launch = 0; launch < 2; ++launch) {
            Process console(folder, {});
            ASSERT_TRUE(console.waitFor("starting local server at", kRunSeconds)) << console.output();
            console.signal(SIGINT);
            EXPECT_EQ(console.waitForExit(kRunSeconds), 255);
            // The second launch finds no file to apply (or the same one to ignore).
            EXPECT_EQ(console.saw(c.line), launch == 0 || !c.isDeleted) << console.output();
            EXPECT_EQ(textAt(kUser, kTLAgentSettingGSURL1New),
                      c.isApplied ? "https://imported.example.org/" : "https://stored.example.org/");
            // The services the file enables (VNC alone) were saved with the
            // settings; without them, the default VNC and Remote Desktop.
            ZRef<ZObject> services = registry()->valueAtPath(Z(std::string(kUser) + "/kTLWardens").get());
            ZRef<ZArray> saved = services ? TLAgentPrefs::propertyListArray(services.get()) : nullptr;
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->count(), c.isApplied ? 1u : 2u);
            EXPECT_EQ(ZPathExists(path), !c.isDeleted);
        }
    }
}

// Run as root (the service's identity), the program installs the virtual
// printer's driver at launch, as an installer would: an agent of another
// user (uid 65534 here) then finds it current, and once the printer the
// service adds for the agents is there, that user's job on it reaches the
// CUPS scheduler and its spool. A later launch leaves a current driver alone.
TEST(TLWardenApp, AtLaunchRootInstallsThePrinterDriverForEveryUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root installs the driver";
    TLVirtualPrinterTestPackage p;
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    // The package beside the program; CUPS's folders under the machine root
    // are those of the private scheduler.
    std::error_code error;
    std::filesystem::create_directory_symlink(p.package, folder / "Printer", error);
    ASSERT_FALSE(error) << error.message();
    for (const char* parent : {"/usr/lib", "/usr/share/cups"}) {
        std::filesystem::create_directories(folder.machineRoot() + parent, error);
        ASSERT_FALSE(error) << error.message();
    }
    std::filesystem::create_directory_symlink(p.serverBin, folder.machineRoot() + "/usr/lib/cups", error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::create_directory_symlink(p.model, folder.machineRoot() + "/usr/share/cups/model", error);
    ASSERT_FALSE(error) << error.message();
    ZRef<TLPrinterDriverSupportCUPS> support = p.support();
    ASSERT_EQ(support->status(), TLPrinterDriverSupport::kNotInstalled);
    ZCupsServer cups;
    std::string why;
    ASSERT_TRUE(cups.start(why, 20, p.serverBin)) << why;

    for (int launch = 0; launch < 2; ++launch) {
        Process console(folder, {}, {{"CUPS_SERVER", cups.socket()}});
        ASSERT_TRUE(console.waitFor("starting local server at", kRunSeconds)) << console.output();
        EXPECT_EQ(console.saw("printer driver installed"), launch == 0) << console.output();
        console.signal(SIGINT);
        EXPECT_EQ(console.waitForExit(kRunSeconds), 255);
    }
    // CUPS runs a backend only root may read or run as root.
    struct stat info {};
    ASSERT_EQ(stat((p.serverBin + "/backend/tvpr").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, 0u);

    // The driver status an agent of uid 65534 asks for.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(100);
        _exit(support->status());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), TLPrinterDriverSupport::kCurrent);

    // The printer the service adds when an agent asks, then that user's job.
    ZPeerOutput added =
        cups.run("lpadmin -p Telvane_Printer -E -v tvpr:/ -P '" + support->installedDescriptionPath() + "'");
    ASSERT_TRUE(added.ok) << added.text;
    const std::string document = p.top.path() + "/job.pdf";
    ASSERT_TRUE(ZWriteFile(document, "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                     "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                                     "trailer<</Root 1 0 R>>\n%%EOF\n"));
    ASSERT_EQ(chmod(document.c_str(), 0644), 0);
    ZPeerOutput printed = ZRunPeerCommand("setpriv --reuid=65534 --regid=65534 --clear-groups lp -h '" + cups.socket() +
                                          "' -d Telvane_Printer '" + document + "' 2>&1");
    ASSERT_TRUE(printed.ok) << printed.text;
    EXPECT_NE(printed.text.find("request id is Telvane_Printer-1"), std::string::npos) << printed.text;
    const std::string top = cups.socket().substr(0, cups.socket().rfind('/'));
    EXPECT_EQ(ZReadFile(top + "/spool/d00001-001"), ZReadFile(document));
}

// The program's application object is the one the class registry hands out.
TEST(TLWardenAppRegistration, IsTheRegisteredApplication) {
    ZRef<ZApp> app = ZApp::sharedApp();
    EXPECT_NE(ZConformsTo<TLWardenApp>(app.get()), nullptr);
}
