// The tray agent's main window against the real Warden, on a private desktop
// with an accessibility bus: the access code it shows (a custom one and one
// Warden makes) and what Copy puts on the clipboard, a viewer connected
// ("Remote user connected", the Active Connections window, Quit asking, and
// disconnecting the viewer once confirmed), the window back to ready once the
// viewer left, the settings of an import kept over a restart without the
// file, and the consent prompt of cloud viewers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "EndToEnd/CloudGatewayStandIn.h"
#include "EndToEnd/WardenWithTrayAgentTest.h"
#include "Support/ZGUISession.h"

using namespace warden_e2e;

namespace {

class WardenTrayWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_GUI_OR_SKIP(m_session);
        ASSERT_TRUE(m_folder.isValid());
        // Warden starts the remote-control agent from its own folder.
        m_agentPath = m_folder / "TelvaneAgent";
        ASSERT_TRUE(link(TELVANE_AGENT_PATH, m_agentPath.c_str()) == 0 ||
                    std::system(("cp '" TELVANE_AGENT_PATH "' '" + m_agentPath + "'").c_str()) == 0);
        ASSERT_EQ(chmod(m_folder.path().c_str(), 0755), 0);
        m_port = freePort();
        ASSERT_GT(m_port, 0);
    }

    void TearDown() override {
        stopPrograms();
        endProcessesNaming(m_folder.path());
    }

    // The import file of the README with the access code lines (cloud
    // connections off unless the cloud lines name a gateway of the test's:
    // no test reaches the maker's gateway).
    void writeImport(const std::string& codeLines, const std::string& cloudLines = "enable_cloud_connections=false\n") {
        const std::string settings = "enable_direct_connections=true\ndirect_port=" + std::to_string(m_port) +
                                     "\nshould_connect_after_start=true\n" + cloudLines + codeLines;
        ASSERT_TRUE(writeFile(m_folder / "settings.tlasettings", settings, 0600));
    }

    // Warden (run by the prefix when there is one) up to its direct
    // listener, then the tray agent with its window shown, up to its
    // check-in.
    void startPrograms(const std::vector<std::string>& wardenPrefix = {}) {
        m_warden = std::make_unique<Process>(
            m_folder, std::vector<std::string>{},
            std::vector<std::pair<std::string, std::string>>{{"HOME", m_folder.path()}, {"DISPLAY", m_session.display()}},
            wardenPrefix);
        ASSERT_TRUE(m_warden->isStarted());
        ASSERT_TRUE(m_warden->waitFor("starting local TCP server at 0.0.0.0:" + std::to_string(m_port), kStartSeconds))
            << m_warden->output();
        std::vector<std::pair<std::string, std::string>> variables = m_session.environment();
        variables.insert(variables.end(), {{"HOME", m_folder.path()}, {"LANG", "C.UTF-8"}});
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        for (const std::string& variable : m_folder.environment(variables))
            argv.push_back(variable);
        argv.insert(argv.end(), {m_agentPath, "--tray", "--forceShow"});
        m_tray = std::make_unique<Process>(argv);
        ASSERT_TRUE(m_tray->isStarted());
        ASSERT_TRUE(m_warden->waitFor("RPC: got message: updateState.", kStartSeconds, talkers()))
            << m_warden->output() << m_tray->output();
    }

    void stopPrograms() {
        if (m_tray && m_tray->isStarted()) {
            m_tray->signal(SIGTERM);
            (void)m_tray->waitForExit(kStartSeconds);
        }
        if (m_warden && m_warden->isStarted()) {
            m_warden->signal(SIGINT);
            (void)m_warden->waitForExit(kStartSeconds);  // killed when it hangs
        }
        m_tray.reset();
        m_warden.reset();
    }

    std::vector<Process*> talkers() const { return {m_warden.get(), m_tray.get()}; }

    // Reads what Warden and the agent print for the seconds.
    void pass(double seconds) { (void)m_warden->waitFor("\x01(never)", seconds, talkers()); }

    // The accessible tree of the agent (the tray agent unless another
    // process is named) once a node of the name is in it (up to the
    // seconds), or as it was last; Warden's and the agent's output are read
    // meanwhile.
    std::string treeWith(const std::string& name, double seconds = kStartSeconds, pid_t agent = 0) {
        std::string tree;
        const double deadline = warden_test::monotonicNow() + seconds;
        do {
            Process dump(m_session.withEnvironment({"/usr/bin/python3", sourceDir() + "/tests/Support/atspi_dump.py",
                                                    std::to_string(agent ? agent : m_tray->pid()), "", name}));
            (void)dump.waitFor("\x01(never)", 45.0, talkers());  // until its output ends
            const int status = dump.waitForExit(5.0);
            tree = dump.output();
            if (status == 0)
                return tree;
        } while (warden_test::monotonicNow() < deadline);
        return tree;
    }

    static std::vector<std::string> nodes(const std::string& tree, const std::string& role) {
        return ZGUISession::accessibleNodes(tree, role);
    }
    // The name column of a tree line.
    static std::string nameOf(const std::string& line) {
        const size_t role = line.find('|');
        const size_t name = line.find('|', role + 1);
        return line.substr(name + 1, line.find('|', name + 1) - name - 1);
    }
    static std::string lineOf(const std::string& tree, const std::string& role, const std::string& name) {
        for (const std::string& line : nodes(tree, role)) {
            if (nameOf(line) == name)
                return line;
        }
        return "";
    }
    // The first node of the role and name after the line in the tree (a
    // button of the window that line is in); "" when there is none.
    static std::string lineAfter(const std::string& tree, const std::string& after, const std::string& role,
                                 const std::string& name) {
        const size_t at = after.empty() ? std::string::npos : tree.find(after);
        return at == std::string::npos ? "" : lineOf(tree.substr(at + after.size()), role, name);
    }
    static bool isShowing(const std::string& line) {
        const size_t states = line.find('|', line.find('|', line.find('|') + 1) + 1);
        return line.find("showing", states) != std::string::npos;
    }

    // The access code field's text (the second field, after the computer
    // ID) once the window shows the status; "" when it never did.
    std::string shownAccessCode(const std::string& status) {
        const std::string tree = treeWith(status);
        const std::vector<std::string> fields = nodes(tree, "text");
        return fields.size() == 2 ? nameOf(fields[1]) : "";
    }

    bool click(const std::string& line) {
        int x = 0, y = 0, w = 0, h = 0;
        const size_t at = line.rfind('|');
        if (line.empty() || std::sscanf(line.c_str() + at + 1, "%d,%d,%d,%d", &x, &y, &w, &h) != 4)
            return false;
        std::string output;
        return m_session.run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x + w / 2),
                              std::to_string(y + h / 2), "click", "1"},
                             output) == 0;
    }

    // Copy in the window, then the clipboard as xclip reads it.
    std::string copiedText(const std::string& status) {
        const std::vector<std::string> buttons = nodes(treeWith(status), "push button");
        if (buttons.empty() || !click(buttons[0]))  // the copy button comes first
            return "(no copy button)";
        std::string text;
        const double deadline = warden_test::monotonicNow() + kStartSeconds;
        while (text.empty() && warden_test::monotonicNow() < deadline) {
            if (m_session.run({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, text, 10.0) != 0)
                text.clear();
            if (text.empty())
                pass(0.2);  // the agent takes the clipboard on its next pass
        }
        return text;
    }

    // File > Quit in the main window.
    bool chooseQuit() {
        std::string tree = treeWith("Quit");
        if (!click(lineOf(tree, "menu", "File")))
            return false;
        const double deadline = warden_test::monotonicNow() + kStartSeconds;
        while (warden_test::monotonicNow() < deadline) {
            tree = treeWith("Quit");
            const std::string quit = lineOf(tree, "menu item", "Quit");
            if (isShowing(quit))
                return click(quit);
        }
        return false;
    }

    // Waits until no visible window has the title.
    bool windowGone(const std::string& title) {
        const double deadline = warden_test::monotonicNow() + kStartSeconds;
        while (warden_test::monotonicNow() < deadline) {
            if (m_session.windows(title).empty())
                return true;
            pass(0.2);
        }
        return false;
    }

    // The window's inner size as xwininfo reads it ("W x H"), "" when it
    // does not read.
    std::string windowSize(const std::string& window) {
        std::string output;
        if (window.empty() || m_session.run({"/usr/bin/xwininfo", "-id", window}, output) != 0)
            return "";
        std::smatch width, height;
        if (!std::regex_search(output, width, std::regex("Width: (\\d+)")) ||
            !std::regex_search(output, height, std::regex("Height: (\\d+)")))
            return "";
        return width[1].str() + " x " + height[1].str();
    }

    // The Active Connections window's size once it is shown and has the
    // size given (up to the seconds), or as it was last.
    std::string shownConnectionsSize(const std::string& wanted) {
        std::string size;
        const double deadline = warden_test::monotonicNow() + kStartSeconds;
        do {
            size = windowSize(m_session.waitForWindow("Active Connections", kStartSeconds));
            if (size == wanted)
                break;
            pass(0.2);
        } while (warden_test::monotonicNow() < deadline);
        return size;
    }

    // A viewer routed to the agent with the video open; it stays connected
    // until it is ended.
    std::unique_ptr<Process> connectViewer(const std::string& name, const std::string& code) {
        const std::string folder = m_folder / name;
        if (mkdir(folder.c_str(), 0700) != 0)
            return nullptr;
        auto viewer = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_viewer.py", std::to_string(m_port), code, folder});
        if (!viewer->waitFor("open 5 0", kStartSeconds, talkers()))
            return nullptr;
        return viewer;
    }

    ZGUISession m_session;
    warden_test::Folder m_folder;
    std::string m_agentPath;
    int m_port = -1;
    std::unique_ptr<Process> m_warden;
    std::unique_ptr<Process> m_tray;
};

// A custom code: the window shows it and both direct services, Copy puts
// the computer name and the code on the clipboard. With a viewer connected
// the window says so, the Active Connections window lists the viewer and
// Quit asks (No keeps everything); once the viewer left the window is back
// to ready, the Active Connections window gone, and Quit ends the agent
// without a question. The Active Connections window comes back with the
// same size, fitted to its row, for every later viewer.
TEST_F(WardenTrayWindowTest, ACustomCodeAndAViewerShowInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(writeImport(std::string("access_code_type=custom\naccess_code_value=") + kAccessCode + "\n"));
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    EXPECT_EQ(shownAccessCode("Ready for connection"), kAccessCode) << m_tray->output();
    const std::string tree = treeWith("Ready for connection");
    EXPECT_NE(lineOf(tree, "label", "Tarn, File Transfer"), "") << tree;
    EXPECT_EQ(copiedText("Ready for connection"), std::string("Computer Name: N/A, Access Code: ") + kAccessCode);

    std::unique_ptr<Process> viewer = connectViewer("viewer", kAccessCode);
    ASSERT_TRUE(viewer) << m_warden->output();
    std::string connected = treeWith("Remote user connected");
    ASSERT_NE(lineOf(connected, "label", "Remote user connected"), "") << connected << m_warden->output();
    const std::string firstSize = windowSize(m_session.waitForWindow("Active Connections", kStartSeconds));
    ASSERT_NE(firstSize, "") << m_tray->output();
    // Wider than its avatar and labels need: the frame's own width.
    EXPECT_GT(std::stoi(firstSize), 200) << firstSize;
    // The row names the direct viewer by its address and port.
    connected = treeWith("Active Connections");
    bool isListed = false;
    for (const std::string& label : nodes(connected, "label"))
        isListed = isListed || nameOf(label).rfind("127.0.0.1:", 0) == 0;
    EXPECT_TRUE(isListed) << connected;

    ASSERT_TRUE(chooseQuit()) << m_tray->output();
    const std::string question = treeWith("No");
    EXPECT_NE(question.find("will disconnect all remote users"), std::string::npos) << question;
    ASSERT_TRUE(click(lineOf(question, "push button", "No"))) << question;
    EXPECT_NE(lineOf(treeWith("Remote user connected"), "label", "Remote user connected"), "");
    EXPECT_FALSE(m_session.waitForWindow("Active Connections", kStartSeconds).empty());

    viewer->signal(SIGKILL);  // the viewer drops the link
    (void)viewer->waitForExit(kStartSeconds);
    EXPECT_NE(lineOf(treeWith("Ready for connection"), "label", "Ready for connection"), "") << m_warden->output();
    EXPECT_TRUE(windowGone("Active Connections"));
    // The second and the third viewer of the run: the window is shown,
    // closed as each leaves, and shown again as for the first.
    for (const char* name : {"second", "third"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<Process> next = connectViewer(name, kAccessCode);
        ASSERT_TRUE(next) << m_warden->output();
        EXPECT_EQ(shownConnectionsSize(firstSize), firstSize) << m_tray->output();
        next->signal(SIGKILL);
        (void)next->waitForExit(kStartSeconds);
        EXPECT_TRUE(windowGone("Active Connections"));
    }
    EXPECT_NE(lineOf(treeWith("Ready for connection"), "label", "Ready for connection"), "") << m_warden->output();
    ASSERT_TRUE(chooseQuit()) << m_tray->output();
    EXPECT_EQ(m_tray->waitForExit(kStartSeconds), 0) << m_tray->output();
}

// Quit with a viewer connected, once confirmed, disconnects the viewer: the
// tray agent asks Warden, which acts on the viewers of the agent's own
// session, before it ends.
TEST_F(WardenTrayWindowTest, QuitDisconnectsTheViewersOnceConfirmed) {
    ASSERT_NO_FATAL_FAILURE(writeImport(std::string("access_code_type=custom\naccess_code_value=") + kAccessCode + "\n"));
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    std::unique_ptr<Process> viewer = connectViewer("viewer", kAccessCode);
    ASSERT_TRUE(viewer) << m_warden->output();
    ASSERT_NE(lineOf(treeWith("Remote user connected"), "label", "Remote user connected"), "") << m_warden->output();
    ASSERT_TRUE(chooseQuit()) << m_tray->output();
    const std::string question = treeWith("Yes");
    EXPECT_NE(question.find("will disconnect all remote users"), std::string::npos) << question;
    ASSERT_TRUE(click(lineOf(question, "push button", "Yes"))) << question;
    EXPECT_TRUE(viewer->waitFor("closed", kStartSeconds, talkers())) << viewer->output() << m_warden->output();
    EXPECT_TRUE(m_warden->saw("disconnecting session.")) << m_warden->output();
    EXPECT_EQ(m_tray->waitForExit(kStartSeconds), 0) << m_tray->output();
}

// An automatic code: the window shows the code Warden made, Copy puts it on
// the clipboard, and a viewer gets in with it.
TEST_F(WardenTrayWindowTest, AnAutomaticCodeIsShownAndLetsAViewerIn) {
    ASSERT_NO_FATAL_FAILURE(writeImport("access_code_type=auto\naccess_code_expiration_time=never\n"));
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    const std::string code = shownAccessCode("Ready for connection");
    ASSERT_TRUE(std::regex_match(code, std::regex("[A-Za-z0-9]{2}[0-9]{4}"))) << code << m_tray->output();
    EXPECT_EQ(copiedText("Ready for connection"), "Computer Name: N/A, Access Code: " + code);
    EXPECT_NE(connectViewer("viewer", code), nullptr) << m_warden->output();
    EXPECT_EQ(m_warden->output().find(code), std::string::npos) << "no log holds the code";
}

// The settings of an import outlive it: after a restart without the file
// the direct listener starts again, a viewer gets in with the code, and the
// window shows it.
TEST_F(WardenTrayWindowTest, AnImportOutlivesARestartWithoutTheFile) {
    ASSERT_NO_FATAL_FAILURE(writeImport(std::string("access_code_type=custom\naccess_code_value=") + kAccessCode + "\n"));
    ASSERT_NO_FATAL_FAILURE(startPrograms());
    ASSERT_EQ(shownAccessCode("Ready for connection"), kAccessCode) << m_tray->output();
    stopPrograms();
    ASSERT_NE(access((m_folder / "settings.tlasettings").c_str(), F_OK), 0) << "the file was applied once";

    ASSERT_NO_FATAL_FAILURE(startPrograms());
    EXPECT_FALSE(m_warden->saw("Import settings found")) << m_warden->output();
    EXPECT_EQ(shownAccessCode("Ready for connection"), kAccessCode) << m_tray->output();
    EXPECT_NE(lineOf(treeWith("Ready for connection"), "label", "Tarn, File Transfer"), "");
    EXPECT_NE(connectViewer("viewer", kAccessCode), nullptr) << m_warden->output();
}

// Cloud viewers that ask to watch, through the project's gateway stand-in:
// the prompt of the remote-control agent Warden starts names the first by
// its e-mail address and the second, which has none, by its machine id; no
// prompt shows "(null)". Deny refuses each. The remote-control agent reaches
// the accessibility bus through the session bus of its user's runtime
// folder, which a mount namespace of the test's own gives Warden (only root
// makes one).
TEST_F(WardenTrayWindowTest, TheConsentPromptNamesTheCloudViewer) {
    if (geteuid() != 0) {
        if (ZXvfbServer::mustRun())
            FAIL() << "only root gives Warden a runtime folder of the test's";
        GTEST_SKIP() << "only root gives Warden a runtime folder of the test's";
    }
    CloudGatewayStandIn cloud;
    ASSERT_EQ(cloud.start({{"tok-mail", "viewer-mail", R"({"email": "ann@example.com", "trusted": false})"},
                           {"tok-uid", "viewer-uid", R"({"trusted": false})"}}),
              "");
    ASSERT_NO_FATAL_FAILURE(
        writeImport(std::string("access_code_type=custom\naccess_code_value=") + kAccessCode + "\n", cloud.settings()));
    const std::string runtime =
        "mount -t tmpfs -o mode=0755 tmpfs /run/user && mkdir -m 0700 /run/user/0 && touch /run/user/0/bus && "
        "mount --bind \"$0\" /run/user/0/bus && exec \"$@\"";
    ASSERT_NO_FATAL_FAILURE(startPrograms({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                           runtime, m_session.folder() / "bus"}));
    const std::string questions[] = {"ann@example.com would like to observe your screen.",
                                     "Remote user viewer-uid would like to observe your screen."};
    pid_t agent = 0;
    for (size_t viewer = 0; viewer < 2; ++viewer) {
        const std::string& question = questions[viewer];
        const int bridge = cloud.bridge(viewer, 2 * kStartSeconds, talkers());
        ASSERT_GT(bridge, 0) << cloud.sideOutput(viewer) << m_warden->output();
        Process observer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_observer.py", std::to_string(bridge),
                          "1", "1", "x"});
        ASSERT_TRUE(observer.waitFor("methods 5 2 3 9\n", kStartSeconds, talkers())) << observer.output();
        if (agent == 0) {
            // The prompt's window (the main window's title names the gateway).
            const std::string window = m_session.waitForWindow("Telvane Agent", kStartSeconds);
            ASSERT_FALSE(window.empty()) << m_warden->output();
            std::string output;
            ASSERT_EQ(m_session.run({"/usr/bin/xdotool", "getwindowpid", window}, output), 0) << output;
            agent = std::atoi(output.c_str());
            ASSERT_GT(agent, 0) << output;
        }
        const std::string tree = treeWith(question, kStartSeconds, agent);
        const std::string label = lineOf(tree, "label", question);
        EXPECT_NE(label, "") << tree << m_warden->output();
        EXPECT_EQ(tree.find("(null)"), std::string::npos) << tree;
        ASSERT_TRUE(click(lineAfter(tree, label, "push button", "Deny"))) << tree;
        EXPECT_TRUE(observer.waitFor("result -5 ", kStartSeconds, talkers())) << observer.output();
    }
}

}  // namespace
