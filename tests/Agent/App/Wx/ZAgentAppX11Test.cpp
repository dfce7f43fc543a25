// The agent program's start-up, hand-over and ends, run as the real program
// on a private X server in a test folder, against a Python stand-in of the
// service and against Warden itself; and the start-up's decisions as tables.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Agent/App/Wx/ZAgentAppX11.h"
#include "Agent/App/Wx/ZAgentTestProcess.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/System/ZFakeWindow.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/HelperWindow/ZFakeWindowX11.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "Support/ZTestStrings.h"

namespace {

using agent_test::AgentFolder;
using agent_test::Process;

constexpr double kStartSeconds = 60.0;  // a sanitized start under load

using agent_test::numberAfter;
using agent_test::publishPort;
using agent_test::sourceDir;

// A port on 127.0.0.1 that nobody listens on (bound, then closed).
int refusingPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

class ZAgentAppX11ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_XVFB_OR_SKIP(m_xvfb);
        ASSERT_TRUE(m_folder.isValid());
    }

    std::unique_ptr<Process> start(const std::vector<std::string>& arguments,
                                   std::vector<std::pair<std::string, std::string>> extra = {}) {
        std::unique_ptr<Process> process = m_folder.start(m_xvfb.name(), arguments, std::move(extra));
        EXPECT_TRUE(process->isStarted());
        return process;
    }

    // The fake service, listening; its port, -1 when it did not start.
    int startFakeService() {
        m_service = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", sourceDir() + "/tests/Agent/App/Wx/fake_warden.py"});
        if (!m_service->waitFor("\n", 20.0))
            return -1;
        return numberAfter(m_service->output(), "listening ");
    }

    ZXvfbServer m_xvfb;
    AgentFolder m_folder;
    std::unique_ptr<Process> m_service;
};

// A remote-control agent checks in with its role, the managed flag and a
// user server a client can reach; it logs beside the program and ends with 0
// when the service orders the shut-down.
TEST_F(ZAgentAppX11ProcessTest, RemoteControlAgentChecksInAndEndsOnShutdown) {
    const int port = startFakeService();
    ASSERT_GT(port, 0) << m_service->output();
    ASSERT_TRUE(publishPort(port));
    std::unique_ptr<Process> agent = start({"--rc", "--managed"});
    ASSERT_TRUE(m_service->waitFor("\"updateState\"", kStartSeconds)) << agent->output() << m_service->output();
    const std::string checkIn = m_service->output();
    EXPECT_NE(checkIn.find("\"role\": \"remoteControl\""), std::string::npos) << checkIn;
    EXPECT_NE(checkIn.find("\"isManagedLaunch\": true"), std::string::npos) << checkIn;
    const int userServerPort = numberAfter(checkIn, "\"endpoint1\": \"ip://127.0.0.1:");
    ASSERT_GT(userServerPort, 0) << checkIn;
    ASSERT_TRUE(m_service->writeLine("connect " + std::to_string(userServerPort)));
    EXPECT_TRUE(m_service->waitFor("served " + std::to_string(userServerPort), 20.0)) << m_service->output();

    ASSERT_TRUE(m_service->writeLine("send {\"msg\": \"shutdown\"}"));
    EXPECT_EQ(agent->waitForExit(30.0), 0) << agent->output();
    EXPECT_TRUE(agent->saw("shutdown request, closing")) << agent->output();
    const std::string log = agent_test::readFile(m_folder.agentFolder() + "/Logs/AgentRC.log");
    EXPECT_NE(log.find("AGENT RC STARTING 1.5.2 (12569)"), std::string::npos) << log;
    EXPECT_NE(log.find("notification: applicationWillTerminate:."), std::string::npos) << log;
}

// Without a port the agent waits for the service; against a port that
// refuses it gives up after more than 10 s and ends with 0. A "Logs" beside
// the program that is not the agent's own folder gets no log.
TEST_F(ZAgentAppX11ProcessTest, WaitsWithoutAServiceAndEndsWhenItStaysUnreachable) {
    AgentFolder refusing;
    ASSERT_TRUE(refusing.isValid());
    std::unique_ptr<Process> waiting = start({"--rc"});
    ASSERT_TRUE(waiting->waitFor("don't have endpoint, waiting", kStartSeconds)) << waiting->output();
    // The second folder's registry holds a port nobody listens on.
    const int port = refusingPort();
    ASSERT_GT(port, 0);
    ZRegistrySetUserRoot(ZTestString(refusing.folder().userRegistry()).get());
    ASSERT_TRUE(publishPort(port));
    ZRegistrySetUserRoot(ZTestString(m_folder.folder().userRegistry()).get());
    // Its "Logs" beside the program is a link elsewhere: no log is kept
    // there (a link could send the log anywhere), the agent runs all the same.
    ASSERT_EQ(mkdir((refusing / "elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((refusing / "elsewhere").c_str(), (refusing.agentFolder() + "/Logs").c_str()), 0);
    const double started = warden_test::monotonicNow();
    std::unique_ptr<Process> refused = refusing.start(m_xvfb.name(), {"--rc"});
    ASSERT_TRUE(refused->waitFor("RPC client failed to connect", kStartSeconds)) << refused->output();
    EXPECT_EQ(refused->waitForExit(60.0), 0) << refused->output();
    EXPECT_GT(warden_test::monotonicNow() - started, 10.0);
    EXPECT_TRUE(refused->saw("timeout on connection to daemon, possible uninstall, shutting down")) << refused->output();
    EXPECT_TRUE(refused->saw("AGENT RC STARTING"));
    EXPECT_NE(access((refusing / "elsewhere/AgentRC.log").c_str(), F_OK), 0);

    EXPECT_FALSE(waiting->saw("agent did fail")) << waiting->output();
    EXPECT_EQ(agent_test::endSession(*waiting), 0) << waiting->output();
}

// The helper window of the agent process: its id (xwininfo), "" when none.
std::string helperWindowOf(const std::string& display, pid_t pid) {
    // Every child of the root with its class; the agent's is "TLHelperWindow".
    warden_test::Process tree({"/usr/bin/xwininfo", "-display", display, "-root", "-children"});
    tree.waitForExit(20.0);
    std::smatch match;
    std::string text = tree.output();
    const std::regex line("(0x[0-9a-f]+) \"Helper Window[^\"]*\": \\(\"[^\"]*\" \"TLHelperWindow\"\\)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        const std::string id = (*it)[1];
        warden_test::Process pidOf({"/usr/bin/xprop", "-display", display, "-id", id, "_NET_WM_PID"});
        pidOf.waitForExit(20.0);
        if (numberAfter(pidOf.output(), "_NET_WM_PID(CARDINAL) = ") == pid)
            return id;
    }
    return std::string();
}

// One tray agent per session: a second one hands over (silently with
// "--tray", as a show request without) and ends with 255; remote-control and
// elevated agents skip the check; an agent of another build runs beside.
TEST_F(ZAgentAppX11ProcessTest, SecondTrayAgentHandsOverToTheFirst) {
    std::unique_ptr<Process> first = start({"--tray"});
    ASSERT_TRUE(first->waitFor("showing frame [", kStartSeconds)) << first->output();
    const std::string log = agent_test::readFile(m_folder.userDataFolder() + "/Logs/AgentUI.log");
    EXPECT_NE(log.find("AGENT GUI STARTING 1.5.2 (12569)"), std::string::npos) << log;
    const std::string window = helperWindowOf(m_xvfb.name(), first->pid());
    ASSERT_FALSE(window.empty());
    warden_test::Process properties({"/usr/bin/xprop", "-display", m_xvfb.name(), "-id", window, "WM_CLASS", "_NET_WM_NAME"});
    properties.waitForExit(20.0);
    EXPECT_TRUE(properties.saw("\"TLHelperWindow\"")) << properties.output();
    EXPECT_TRUE(properties.saw("\"Helper Window*Telvane Agent*12569\"")) << properties.output();

    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;          // -2: still running
        const char* firstLogs;   // what the first agent then logs, or null
    };
    const Case cases[] = {
        {{"--tray"}, 255, "received silent start request, do nothing."},
        {{}, 255, "received show request."},
        {{"--rc"}, -2, nullptr},
        {{"--tray", "--elevated"}, -2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        std::unique_ptr<Process> second = start(c.arguments);
        if (c.exitStatus != -2) {
            EXPECT_EQ(second->waitForExit(kStartSeconds), c.exitStatus) << second->output();
            EXPECT_TRUE(second->saw("notified another instance to show.")) << second->output();
            EXPECT_TRUE(first->waitFor(c.firstLogs, 20.0)) << first->output();
        } else {
            ASSERT_TRUE(second->waitFor("daemon is running", kStartSeconds)) << second->output();
            EXPECT_FALSE(second->saw("found other instances.")) << second->output();
            EXPECT_EQ(agent_test::endSession(*second), 0) << second->output();
        }
    }

    // The first agent's window now carries another build's title.
    warden_test::Process retitle({"/usr/bin/xprop", "-display", m_xvfb.name(), "-id", window, "-f", "_NET_WM_NAME",
                                  "8u", "-set", "_NET_WM_NAME", "Helper Window*Telvane Agent*12570"});
    ASSERT_EQ(retitle.waitForExit(20.0), 0) << retitle.output();
    std::unique_ptr<Process> otherBuild = start({"--tray"});
    ASSERT_TRUE(otherBuild->waitFor("showing frame [", kStartSeconds)) << otherBuild->output();
    EXPECT_TRUE(otherBuild->saw("our instance is unique for current session.")) << otherBuild->output();
    EXPECT_EQ(agent_test::endSession(*otherBuild, SIGHUP), 0) << otherBuild->output();
    EXPECT_EQ(agent_test::endSession(*first), 0) << first->output();
}

// Messages to the helper window that are no hand-over of this program are
// left alone; the window still takes a real one afterwards.
TEST_F(ZAgentAppX11ProcessTest, OtherMessagesToTheHelperWindowAreIgnored) {
    std::unique_ptr<Process> agent = start({"--tray"});
    ASSERT_TRUE(agent->waitFor("showing frame [", kStartSeconds)) << agent->output();
    const ZRef<ZString> className = ZFakeWindow::windowClassName();
    const ZRef<ZString> title = ZAgentAppX11::helperWindowTitle(/*isRemoteControl=*/false);
    const struct {
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    } messages[] = {
        {kZWindowMessageApp, 0x4445, 0x4444},     // another wParam
        {kZWindowMessageApp, 0x4444, 0x9999},     // a hand-over that asks nothing
        {kZWindowMessageApp + 1, 0x4444, 0x4444}, // another message
        {kZWindowMessageApp, 0x4444, -1},
    };
    for (const auto& m : messages)
        EXPECT_TRUE(ZFakeWindowX11::postMessageOnDisplay(m_xvfb.name().c_str(), className.get(), title.get(), agent->pid(),
                                                         m.message, m.wParam, m.lParam).ok());
    ASSERT_TRUE(ZFakeWindowX11::postMessageOnDisplay(m_xvfb.name().c_str(), className.get(), title.get(), agent->pid(),
                                                     kZWindowMessageApp, 0x4444, 0x4445).ok());
    ASSERT_TRUE(agent->waitFor("received silent start request, do nothing.", 20.0)) << agent->output();
    EXPECT_FALSE(agent->saw("received show request.")) << agent->output();
    EXPECT_EQ(agent_test::endSession(*agent), 0) << agent->output();
}

// The show rules and the "--open:" switch, read from the agent's line at
// the first contact (no service: the first failed attempt). Elevated runs
// skip the single-instance check, so the cases run side by side.
TEST_F(ZAgentAppX11ProcessTest, ShowRulesAndPaneSwitch) {
    const int admin = geteuid() == 0 ? 1 : 0;  // only an administrator opens a pane
    struct Case {
        std::vector<std::string> arguments;
        int shown, forceShow, forceHide, tray, pane;
    };
    const Case cases[] = {
        {{}, 1, 0, 0, 0, 0},
        {{"--forceShow", "--forceHide"}, 1, 1, 1, 0, 0},
        {{"--forceHide"}, 0, 0, 1, 0, 0},
        {{"--tray"}, 0, 0, 0, 1, 0},
        {{"--t", "--forceShow"}, 1, 1, 0, 1, 0},
        {{"--tray", "--open:users"}, admin, 0, 0, 1, admin},
        {{"--open:", "--open:users"}, 1, 0, 0, 0, admin},
        {{"--forceHide", "--open:"}, 0, 0, 1, 0, 0},
        {{"--forceHide", "--OPEN:users"}, 0, 0, 1, 0, 0},
        {{"--forceHide", "--open:settings", "--TRAY", "--Tray"}, admin, 0, 1, 0, admin},
    };
    std::vector<std::unique_ptr<Process>> runs;
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("--elevated");
        runs.push_back(start(arguments));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        Process& run = *runs[i];
        ASSERT_TRUE(run.waitFor(", pane [", kStartSeconds)) << run.output();
        char expected[160];
        snprintf(expected, sizeof expected,
                 "showing frame [%d], force show [%d], force hide [%d], tray [%d], pane [%d].", c.shown, c.forceShow,
                 c.forceHide, c.tray, c.pane);
        EXPECT_TRUE(run.waitFor(expected, 5.0)) << run.output();
        EXPECT_TRUE(run.saw("elevated launch.")) << run.output();
    }
    for (auto& run : runs)
        EXPECT_EQ(agent_test::endSession(*run), 0) << run->output();
}

// The translation table by the first preferred interface language.
TEST_F(ZAgentAppX11ProcessTest, TranslationTableFollowsThePreferredLanguage) {
    struct Case {
        const char* language;  // LANGUAGE; null: none
        const char* table;
    };
    const Case cases[] = {{"zh_TW", "zh_TW"}, {"zh_CN", "en"}, {nullptr, "en"}, {"de_AT:fr", "de"}, {"ru", "ru"}};
    std::vector<std::unique_ptr<Process>> runs;
    for (const Case& c : cases)
        runs.push_back(start({"--rc"}, {{"LANGUAGE", c.language ? c.language : ""}, {"LANG", "en_US.UTF-8"}}));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].language ? cases[i].language : "(none)");
        ASSERT_TRUE(runs[i]->waitFor("localization table [", kStartSeconds)) << runs[i]->output();
        EXPECT_TRUE(runs[i]->saw(std::string("localization table [") + cases[i].table + "]")) << runs[i]->output();
        EXPECT_FALSE(runs[i]->saw("failed to load localization")) << runs[i]->output();
    }
    for (auto& run : runs)
        EXPECT_EQ(agent_test::endSession(*run), 0) << run->output();
}

// The end of the session (SIGTERM or SIGHUP) at any step of the start-up
// ends the agent in order, with 0.
TEST_F(ZAgentAppX11ProcessTest, SessionEndAtAnyStepOfStartUpEndsInOrder) {
    struct Case {
        int signal;
        const char* after;  // the line the signal follows
    };
    const Case cases[] = {
        {SIGTERM, "ctor."},
        {SIGHUP, "STARTING 1.5.2"},
        {SIGTERM, "command line:"},
        {SIGHUP, "creating helper window."},
        {SIGTERM, "starting session"},
        {SIGHUP, "daemon is running"},
    };
    std::vector<std::unique_ptr<Process>> runs;
    for (size_t i = 0; i < std::size(cases); ++i)
        runs.push_back(start({"--rc"}));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].after);
        ASSERT_TRUE(runs[i]->waitFor(cases[i].after, kStartSeconds)) << runs[i]->output();
        runs[i]->signal(cases[i].signal);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].after);
        EXPECT_EQ(runs[i]->waitForExit(kStartSeconds), 0) << runs[i]->output();
        EXPECT_TRUE(runs[i]->saw("system is querying session end: is logging off [1], can veto [0].")) << runs[i]->output();
        EXPECT_TRUE(runs[i]->saw("notification: applicationWillTerminate:.")) << runs[i]->output();
    }
}

// The X server goes away under running agents (the GUI's connection and
// the helper window's thread see it at once): each agent ends with status 1
// and says why once; no thread runs the exit handlers beside another (that
// freed them twice), so the sanitizers have nothing to report.
TEST_F(ZAgentAppX11ProcessTest, EndsOnceWhenItsXServerGoesAway) {
    const std::vector<std::string> kinds[] = {{"--rc"}, {"--elevated"}, {"--tray", "--elevated"}, {"--rc"}};
    std::vector<std::unique_ptr<Process>> runs;
    for (const std::vector<std::string>& arguments : kinds)
        runs.push_back(start(arguments));
    for (auto& run : runs)
        ASSERT_TRUE(run->waitFor("daemon is running", kStartSeconds)) << run->output();
    std::string why;
    ASSERT_TRUE(m_xvfb.stopKeepingName(why)) << why;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i]->waitForExit(kStartSeconds), 1) << runs[i]->output();
        const std::string output = runs[i]->output();
        const std::string reason = "lost the connection to the session's X server [";
        size_t count = 0;
        for (size_t at = output.find(reason); at != std::string::npos; at = output.find(reason, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << output;
        EXPECT_TRUE(runs[i]->saw("], ending the process.")) << output;
        EXPECT_FALSE(runs[i]->saw("Sanitizer")) << output;
    }
}

// Arguments reach the agent as they stand: text that is not UTF-8, a very
// long one, repeats; an import-only run names the file it did not import,
// in UTF-8, and ends with 255.
TEST_F(ZAgentAppX11ProcessTest, ArgumentsStayAsGivenAndImportOnlyRunFails) {
    const std::string longArgument(100000, 'a');
    std::unique_ptr<Process> odd = start({"--rc", "\xff\xfe--rc", longArgument, "--rc", "--rc", "--managed", "--managed"});
    ASSERT_TRUE(odd->waitFor("daemon is running", kStartSeconds)) << odd->output().substr(0, 4000);
    EXPECT_TRUE(odd->saw("AGENT RC STARTING"));
    EXPECT_TRUE(odd->saw(longArgument));
    EXPECT_EQ(agent_test::endSession(*odd), 0);

    const std::string file = m_folder / "Einstellungen-\xc3\xbc\xe6\x97\xa5.tlasettings";
    std::unique_ptr<Process> import = start({"--elevated", "--import", file});
    EXPECT_EQ(import->waitForExit(kStartSeconds), 255) << import->output();
    EXPECT_TRUE(import->saw("settings not imported from [" + file + "].")) << import->output();

    // "--import" as the last argument is an ordinary run.
    std::unique_ptr<Process> ordinary = start({"--elevated", "--import"});
    ASSERT_TRUE(ordinary->waitFor("daemon is running", kStartSeconds)) << ordinary->output();
    EXPECT_EQ(agent_test::endSession(*ordinary), 0) << ordinary->output();
}

// Against Warden in console mode: the agent checks in and hears the state;
// SIGINT to Warden orders the shut-down and the agent ends with 0.
TEST_F(ZAgentAppX11ProcessTest, EndsWhenWardenShutsDown) {
    const warden_test::Folder& folder = m_folder.folder();
    warden_test::Process warden(folder, {}, {{"HOME", folder.path()}, {"DISPLAY", m_xvfb.name()}});
    ASSERT_TRUE(warden.isStarted());
    std::unique_ptr<Process> agent = start({"--rc"});
    // Reading Warden's output as it comes keeps its pipe from filling.
    ASSERT_TRUE(warden.waitFor("RPC: got message: updateState.", kStartSeconds)) << agent->output() << warden.output();
    ASSERT_TRUE(agent->waitFor("agent state [", kStartSeconds)) << agent->output() << warden.output();
    EXPECT_EQ(warden.output().find("] is no listener of uid"), std::string::npos) << warden.output();
    EXPECT_TRUE(agent->saw("Connected to daemon")) << agent->output();
    warden.signal(SIGINT);
    EXPECT_EQ(agent->waitForExit(kStartSeconds), 0) << agent->output() << warden.output();
    EXPECT_TRUE(agent->saw("shutdown request, closing")) << agent->output();
    EXPECT_NE(warden.waitForExit(kStartSeconds), -2) << warden.output();
}

// The first contact decides about the main window: forced, or else (with
// forceHide or tray) only for a pane, or else always.
TEST(ZAgentAppX11Test, ShowRuleTruthTable) {
    for (int bits = 0; bits < 16; ++bits) {
        const bool forceShow = bits & 1, forceHide = bits & 2, tray = bits & 4, pane = bits & 8;
        const bool expected = forceShow || pane || (!forceHide && !tray);
        EXPECT_EQ(ZAgentAppX11::shouldShowFrame(forceShow, forceHide, tray, pane), expected) << bits;
    }
}

TEST(ZAgentAppX11Test, PaneArgumentIsTheFirstNamedOpen) {
    struct Case {
        std::vector<const char*> arguments;
        const char* pane;  // null: none
    };
    const Case cases[] = {
        {{}, nullptr},
        {{"--open:"}, nullptr},
        {{"--open:", "--open:users"}, "users"},
        {{"--open:users", "--open:settings"}, "users"},
        {{"--OPEN:users"}, nullptr},
        {{"x--open:users"}, nullptr},
        {{"--open:\xc3\xbc"}, "\xc3\xbc"},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableArray> arguments = ZMutableArray::array();
        for (const char* argument : c.arguments)
            ASSERT_TRUE(arguments->addObject(ZTestString(argument).get()).ok());
        ZRef<ZString> pane = ZAgentAppX11::paneArgument(arguments.get());
        if (!c.pane)
            EXPECT_FALSE(pane) << (c.arguments.empty() ? "" : c.arguments.back());
        else
            EXPECT_EQ(ZTestText(pane.get()), c.pane);
    }
    EXPECT_FALSE(ZAgentAppX11::paneArgument(nullptr));
}

TEST(ZAgentAppX11Test, TranslationTableForLanguage) {
    const struct {
        const char* language;
        const char* table;
    } cases[] = {
        {nullptr, "en"}, {"", "en"},        {"en-US", "en"}, {"de", "de"},       {"de-AT", "de"},
        {"DE-ch", "de"}, {"ru-RU", "ru"},   {"zh-TW", "zh_TW"}, {"ZH-tw", "zh_TW"}, {"zh-CN", "en"},
        {"zh", "en"},    {"zh-TW-x", "en"}, {"fr", "en"},    {"-de", "en"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ZAgentAppX11::translationTableForLanguage(c.language ? ZTestString(c.language).get() : nullptr), c.table)
            << (c.language ? c.language : "(null)");
}

TEST(ZAgentAppX11Test, HelperWindowTitleNamesKindAndBuild) {
    EXPECT_EQ(ZTestText(ZAgentAppX11::helperWindowTitle(false).get()), "Helper Window*Telvane Agent*12569");
    EXPECT_EQ(ZTestText(ZAgentAppX11::helperWindowTitle(true).get()), "Helper Window S*Telvane Agent*12569");
}

}  // namespace
