// Printing for a viewer on a multi-user machine: Warden runs as root, as a
// service, and a user other than root has the graphical session at the
// console. A viewer connects through Warden's direct port; Warden starts the
// session's remote-control agent as that user; the viewer describes its
// printer, the service adds the virtual printer to a private CUPS scheduler,
// the user prints a PDF with lp, and the job reaches the scheduler's spool and
// then the viewer, byte for byte. The machine's users and sessions are those
// of a private view (PrivatePrintingMachine.h), where every program of the
// road runs (cupsd and its backend, Warden and its agent, lp).
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "EndToEnd/PrivatePrintingMachine.h"
#include "EndToEnd/WardenWithTrayAgentTest.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Support/ZCupsServer.h"
#include "Support/ZPeerCommand.h"

namespace {

using namespace warden_e2e;

constexpr char kUser[] = "tvprinting";
constexpr char kSession[] = "3";

// A user id and group id free on this machine.
uid_t freeUserID() {
    for (uid_t uid = 61000; uid < 62000; ++uid) {
        if (!getpwuid(uid) && !getgrgid(uid))
            return uid;
    }
    return 0;
}

// A one-page PDF with correct cross-references (the virtual printer passes
// a PDF through as it is).
std::string onePagePDF() {
    std::string pdf = "%PDF-1.4\n";
    const char* objects[] = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                             "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R/Resources<<>> >>",
                             "<</Length 21>>stream\n0 0 m 100 100 l S\n\nendstream"};
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 4; ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t table = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

// The port the user's agent put in the user's hive for the virtual
// printer's backend; 0 while there is none.
int intakePort(const std::string& home, const std::string& ownRoot) {
    ZRegistrySetUserRoot(ZString::stringWithUTF8String((home + "/.config/telvane/registry").c_str()).get());
    ZRef<ZRegistryKey> key;
    ZRef<ZData> data;
    int port = 0;
    if (ZRegistryKey::openKey(ZRegistryHive::currentUser,
                              ZString::stringWithUTF8String("SOFTWARE\\Quorvel\\Virtual Printer\\Ports").get(), key)
            .ok() &&
        key->queryValue(ZString::stringWithUTF8String(kUser).get(), nullptr, &data).ok() && data &&
        data->length() == 4) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
        port = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    }
    ZRegistrySetUserRoot(ZString::stringWithUTF8String(ownRoot.c_str()).get());
    return port;
}

// The agent the service starts stays in the service's control group, which
// names no session: it learns its session from the service, and before it
// did, it checked in without one and was told to shut down.
TEST(WardenPrintViewerTest, AUsersPrintJobReachesTheSpoolAndTheViewer) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs the service and acts as another user";
    ZXvfbServer xvfb;
    Z_START_XVFB_OR_SKIP(xvfb);
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const uid_t uid = freeUserID();
    ASSERT_NE(uid, 0u) << "no free user id";
    const std::string home = folder / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(chown(home.c_str(), uid, uid), 0);
    PrivateMachineView view;
    std::string why;
    ASSERT_TRUE(view.start(folder.path(), {{kUser, uid, home}}, {{kSession, uid, kUser, xvfb.name(), true}}, why))
        << why;

    // The agent and the virtual printer's package beside Warden, root's as
    // an installer leaves them; CUPS's folders under the machine root are
    // those of the private scheduler.
    const std::string agent = folder / "TelvaneAgent";
    ASSERT_TRUE(link(TELVANE_AGENT_PATH, agent.c_str()) == 0 ||
                std::system(("cp '" TELVANE_AGENT_PATH "' '" + agent + "'").c_str()) == 0);
    std::string serverBin;
    ASSERT_TRUE(placePrinterPackage(folder, serverBin, why)) << why;

    ZCupsServer cups;
    ASSERT_TRUE(cups.start(why, 20, serverBin, view.prefix())) << why;

    // Warden as the service manager runs it, with direct connections on.
    const int port = freePort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(writeFile(folder / "settings.tlasettings",
                          "enable_direct_connections=true\ndirect_port=" + std::to_string(port) +
                              "\nshould_connect_after_start=true\naccess_code_type=custom\naccess_code_value=" +
                              kAccessCode + "\nenable_connection_informer=false\nenable_cloud_connections=false\n",
                          0600));
    const std::string notify = folder / "notify";
    Process manager({"/usr/bin/python3", sourceDir() + "/tests/Service/Host/notify_peer.py", notify});
    ASSERT_TRUE(manager.waitFor("listening", kStartSeconds)) << manager.output();
    auto warden = std::make_unique<Process>(folder, std::vector<std::string>{"--service"},
                                            std::vector<std::pair<std::string, std::string>>{
                                                {"NOTIFY_SOCKET", notify}, {"CUPS_SERVER", cups.socket()}},
                                            view.prefix());
    ASSERT_TRUE(warden->waitFor("starting local TCP server at 0.0.0.0:" + std::to_string(port), kStartSeconds))
        << warden->output();
    EXPECT_TRUE(warden->saw("printer driver installed")) << warden->output();

    // The viewer: its printer described, it waits for a job.
    const std::string received = folder / "received.pdf";
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/Agent/Printer/tlp_printer_viewer.py",
                    std::to_string(port), kAccessCode, received});
    ASSERT_TRUE(viewer.waitFor("driver ", kStartSeconds, {warden.get()})) << viewer.output() << warden->output();
    EXPECT_TRUE(viewer.saw("channel 7 0\n")) << viewer.output();
    // The user's agent runs the channel: the session's, checked in as the
    // user, not as root.
    EXPECT_TRUE(warden->saw("systemSessionID [" + std::string(kSession) + "]")) << warden->output();
    EXPECT_FALSE(warden->saw("is not the session of uid")) << warden->output();
    ASSERT_TRUE(warden->waitFor("Adding printer Telvane_Printer", kStartSeconds, {&viewer})) << warden->output();
    // The agent takes jobs once its intake's port is in the user's hive.
    int intake = 0;
    const double end = warden_test::monotonicNow() + kStartSeconds;
    while ((intake = intakePort(home, folder.userRegistry())) == 0 && warden_test::monotonicNow() < end)
        (void)warden->waitFor("\x01", 0.2, {&viewer});  // reads the output meanwhile
    ASSERT_GT(intake, 0) << warden->output() << viewer.output();

    // The user's job.
    const std::string document = folder / "page.pdf";
    const std::string pdf = onePagePDF();
    ASSERT_TRUE(ZWriteFile(document, pdf));
    ASSERT_EQ(chmod(document.c_str(), 0644), 0);
    const std::string id = std::to_string(uid);
    ZPeerOutput printed = ZRunPeerCommand(view.commandPrefix() + "setpriv --reuid=" + id + " --regid=" + id +
                                          " --clear-groups lp -h '" + cups.socket() + "' -d Telvane_Printer -t report '" +
                                          document + "' 2>&1");
    ASSERT_TRUE(printed.ok) << printed.text;
    EXPECT_NE(printed.text.find("request id is Telvane_Printer-1"), std::string::npos) << printed.text;
    const std::string top = cups.socket().substr(0, cups.socket().rfind('/'));
    EXPECT_TRUE(viewer.waitFor("job " + std::to_string(pdf.size()) + "\n", kStartSeconds, {warden.get()}))
        << viewer.output() << ZReadFile(top + "/log/error_log");
    EXPECT_NE(viewer.output().find("create "), std::string::npos) << viewer.output();
    EXPECT_EQ(readFile(top + "/spool/d00001-001"), pdf);
    EXPECT_EQ(readFile(received), pdf);
    // The scheduler holds the job as the user's (asked of every queue: the
    // service may already have removed the printer once the viewer has the
    // job).
    ZPeerOutput jobs = cups.run("lpstat -W all -o");
    const size_t job = jobs.text.find("Telvane_Printer-1 ");
    ASSERT_NE(job, std::string::npos) << jobs.text;
    EXPECT_NE(jobs.text.substr(job, jobs.text.find('\n', job) - job).find(kUser), std::string::npos) << jobs.text;

    warden->signal(SIGTERM);
    EXPECT_EQ(warden->waitForExit(kStartSeconds), 0) << warden->output();
    endProcessesNaming(folder.path());
}

}  // namespace
