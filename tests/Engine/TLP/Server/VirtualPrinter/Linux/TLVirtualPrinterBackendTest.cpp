#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterBackend.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLPrinterDriverSupportCUPS.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterManagerLinux.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterSystemLinux.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterLoopback.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterConnection.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterRecords.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Support/ZCupsServer.h"
#include "Support/ZTemporaryDirectory.h"

using namespace TLVirtualPrinterTest;

TEST(TLVirtualPrinterBackendTest, RecordsAreWhatTheIntakeReads) {
    struct Case {
        std::string title;
        std::string label;  // the title cut to 41 bytes at a character boundary
    } cases[] = {
        {"report", "report"},
        {std::string(60, 'a'), std::string(41, 'a')},
        // "é" is two bytes: the 41st byte would split one.
        {std::string(40, 'a') + "\xC3\xA9" + "tail", std::string(40, 'a')},
    };
    for (const Case& c : cases) {
        ZRef<TLVirtualPrinterServer> server =
            TLVirtualPrinterServer::createWithSystem(ZCreateInstance<TLVirtualPrinterSystem>().get());
        ZRef<Probe> probe = ZMakeRef(new Probe);
        server->jobCallbacks.add(ZSelector::createWithMethod(probe.get(), &Probe::onJob));
        ZRef<TLVirtualPrinterConnection> connection = TLVirtualPrinterConnection::create(server.get(), nullptr);
        const std::vector<uint8_t> pdf = {'%', 'P', 'D', 'F'};
        const std::vector<uint8_t> records = TLVirtualPrinterBackend::jobRecords(42, c.title, "Telvane_Printer", pdf);
        ASSERT_EQ(connection->receiveBytes(records.data(), records.size()), kZOK);
        std::vector<Probe::Job> jobs = probe->jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].printer, "Telvane_Printer");
        EXPECT_EQ(jobs[0].job->jobId(), 42u);
        EXPECT_EQ(bytesOf(jobs[0].job->renditionNamed("PDF").get()), "%PDF");
        EXPECT_EQ(text(jobs[0].job->attributes()->label.get()), c.label);
    }
}

TEST(TLVirtualPrinterBackendTest, ArgumentsAsCUPSPassesThem) {
    std::string output;
    char name[] = "tvpr";
    char* discovery[] = {name, nullptr};
    EXPECT_EQ(TLVirtualPrinterBackend::run(1, discovery, -1, output), TLVirtualPrinterBackend::kExitOK);
    EXPECT_EQ(output, "direct tvpr \"Telvane Virtual Printer\" \"Telvane Virtual Printer\"\n");
    char id[] = "1", user[] = "no-such-user-here", title[] = "t", copies[] = "1", options[] = "";
    char* job[] = {name, id, user, title, copies, options, nullptr};
    EXPECT_EQ(TLVirtualPrinterBackend::run(6, job, -1, output), TLVirtualPrinterBackend::kExitFailed);
    char* tooFew[] = {name, id, nullptr};
    EXPECT_EQ(TLVirtualPrinterBackend::run(2, tooFew, -1, output), TLVirtualPrinterBackend::kExitFailed);
}

namespace {

// The package with the built backend, and CUPS's folders of helpers.
struct CupsPackage {
    ZTemporaryDirectory top;
    std::string package = top.path() + "/Printer";
    std::string serverBin = top.path() + "/bin";
    std::string model = top.path() + "/model";
    CupsPackage() {
        for (const std::string& folder : {package, serverBin, serverBin + "/backend", model})
            mkdir(folder.c_str(), 0755);
        chmod(top.path().c_str(), 0755);
        const std::string resources = TLPTest::sourceDir() + "/resources/Printer/";
        ZWriteFile(package + "/tvpr.ppd", ZReadFile(resources + "tvpr.ppd"));
        ZWriteFile(package + "/TelvaneVPD.inf", ZReadFile(resources + "TelvaneVPD.inf"));
        std::filesystem::copy_file(TELVANE_TVPR_PATH, package + "/tvpr");
        for (const char* sub : {"filter", "daemon", "notifier", "driver", "cgi-bin", "monitor"})
            std::filesystem::create_directory_symlink(std::string("/usr/lib/cups/") + sub, serverBin + "/" + sub);
    }
};

// A one-page PDF with correct cross-references, made by Python.
std::string makePDF(const std::string& path) {
    const std::string script =
        "import sys\n"
        "objs=[b'<</Type/Catalog/Pages 2 0 R>>',b'<</Type/Pages/Kids[3 0 R]/Count 1>>',"
        "b'<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Resources<<>> >>',"
        "b'<</Length 21>>stream\\n0 0 m 100 100 l S\\n\\nendstream']\n"
        "out=bytearray(b'%PDF-1.4\\n');offs=[]\n"
        "for i,o in enumerate(objs):\n"
        "  offs.append(len(out));out+=b'%d 0 obj\\n'%(i+1)+o+b'\\nendobj\\n'\n"
        "x=len(out);out+=b'xref\\n0 %d\\n0000000000 65535 f \\n'%(len(objs)+1)\n"
        "for o in offs: out+=b'%010d 00000 n \\n'%o\n"
        "out+=b'trailer\\n<</Size %d/Root 1 0 R>>\\nstartxref\\n%d\\n%%%%EOF\\n'%(len(objs)+1,x)\n"
        "open(sys.argv[1],'wb').write(out)\n";
    ZWriteFile(path + ".py", script);
    (void)ZRunPeerCommand("/usr/bin/python3 '" + path + ".py' '" + path + "'");
    return ZReadFile(path);
}

}  // namespace

TEST(TLVirtualPrinterBackendTest, PrintedFilesReachTheIntakeThroughCups) {
    if (geteuid() != 0)
        GTEST_SKIP() << "CUPS runs the backend as root only for root's test";
    CupsPackage p;
    ZCupsServer cups;
    std::string why;
    ASSERT_TRUE(cups.start(why, 20, p.serverBin)) << why;
    ZRef<TLVirtualPrinterManagerLinux> manager = TLVirtualPrinterManagerLinux::createWithSupport(
        TLPrinterDriverSupportCUPS::createWithFolders(p.package, p.serverBin + "/backend", p.model).get(),
        cups.socket());
    ASSERT_EQ(manager->installDriver(nullptr), kZOK);
    ASSERT_EQ(manager->addPrinter(ZString::stringWithUTF8String("Telvane_Printer").get(), nullptr), kZOK);

    // The backend reads the port from the job user's own hive: root's here.
    // The value there before the test is put back after it.
    const std::string hive = std::string(getpwuid(0)->pw_dir) + "/.config/telvane/registry";
    ZRegistrySetUserRoot(ZString::stringWithUTF8String(hive.c_str()).get());
    ZRef<ZString> keyPath = ZString::stringWithUTF8String(TLVirtualPrinterSystemLinux::kPortsKey);
    ZRef<ZString> valueName = ZString::stringWithUTF8String(getpwuid(0)->pw_name);
    ZRef<ZData> previous;
    {
        ZRef<ZRegistryKey> key;
        if (ZRegistryKey::openKey(ZRegistryHive::currentUser, keyPath.get(), key).ok())
            (void)key->queryValue(valueName.get(), nullptr, &previous);  // missing: nothing to put back
    }
    LoopThread loop;
    ZRef<TLVirtualPrinterServer> intake =
        TLVirtualPrinterServer::createWithSystem(ZCreateInstance<TLVirtualPrinterSystem>().get());
    ZRef<Probe> probe = ZMakeRef(new Probe);
    intake->jobCallbacks.add(ZSelector::createWithMethod(probe.get(), &Probe::onJob));
    int port = 0;
    if (const int fd = listenOnFreePort(port); fd >= 0)
        close(fd);
    ZConformsTo<TLVirtualPrinterSystemLinux>(intake->system())->setFirstPort(port);
    ASSERT_EQ(intake->start(loop.loop.get()), kZOK);

    const std::string pdfPath = p.top.path() + "/page.pdf";
    const std::string pdf = makePDF(pdfPath);
    ASSERT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    const std::string textPath = p.top.path() + "/note.txt";
    ASSERT_TRUE(ZWriteFile(textPath, "Hello from the virtual printer.\n"));
    ZPeerOutput printed = cups.run("lp -d Telvane_Printer -t report '" + pdfPath + "'");
    ASSERT_TRUE(printed.ok) << printed.text;
    ASSERT_TRUE(TLPTest::waitUntil([&] { return probe->jobs().size() == 1; }, 60))
        << ZReadFile(cups.socket().substr(0, cups.socket().rfind('/')) + "/log/error_log");
    EXPECT_EQ(bytesOf(probe->jobs()[0].job->renditionNamed("PDF").get()), pdf);
    EXPECT_EQ(text(probe->jobs()[0].job->attributes()->label.get()), "report");
    EXPECT_EQ(probe->jobs()[0].printer, "Telvane_Printer");
    printed = cups.run("lp -d Telvane_Printer '" + textPath + "'");
    ASSERT_TRUE(printed.ok) << printed.text;
    ASSERT_TRUE(TLPTest::waitUntil([&] { return probe->jobs().size() == 2; }, 60));
    const std::string converted = bytesOf(probe->jobs()[1].job->renditionNamed("PDF").get());
    ASSERT_TRUE(ZWriteFile(p.top.path() + "/converted.pdf", converted));
    EXPECT_TRUE(ZRunPeerCommand("pdfinfo '" + p.top.path() + "/converted.pdf'").ok);

    intake->stop();
    {
        ZRef<ZRegistryKey> key;
        if (ZRegistryKey::createKey(ZRegistryHive::currentUser, keyPath.get(), key).ok()) {
            if (previous)
                (void)key->setValue(valueName.get(), kZRegistryTypeDWord, previous->bytes(), previous->length());
            else
                (void)key->deleteValue(valueName.get());  // the test's own value; nothing else to restore
        }
    }
    ZRegistrySetUserRoot(nullptr);
    EXPECT_EQ(manager->removePrinter(ZString::stringWithUTF8String("Telvane_Printer").get()), kZOK);
}
