// scripts/run as README.md starts it on a machine without a display, over a
// build folder of the test's own (the script's installation and build
// skipped): the service and a tray agent on the private display the script
// starts, the lines it prints, the tray icon that opens the agent's main
// window, and the end on SIGINT with the console run's exit code, with no
// process of the run left behind. Started by the test, and in the
// background of another script, which starts it with SIGINT ignored; and
// under strace with README.md's lines for keeping everything on the
// machine, where nothing of the run may reach beyond it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "EndToEnd/WardenWithTrayAgentTest.h"

using namespace warden_e2e;

namespace {

constexpr double kSeconds = 120.0;
// The main window's title: root is an administrator here.
constexpr char kMainWindow[] = "^Telvane Agent( \\[Administrator\\])?$";

struct RunCase {
    const char* name;
    bool isInBackgroundOfScript;
};
void PrintTo(const RunCase& run, std::ostream* out) { *out << run.name; }

class RunScriptTest : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        const std::string service = m_folder / "build/src/Service";
        ASSERT_EQ(std::system(("mkdir -p '" + service + "' '" + (m_folder / "home") + "'").c_str()), 0);
        for (const auto& [from, name] : {std::pair<const char*, const char*>{TELVANE_WARDEN_PATH, "Warden"},
                                         {TELVANE_AGENT_PATH, "TelvaneAgent"}}) {
            const std::string to = service + "/" + name;
            ASSERT_TRUE(link(from, to.c_str()) == 0 ||
                        std::system(("cp '" + std::string(from) + "' '" + to + "'").c_str()) == 0);
        }
        m_port = freePort();
        ASSERT_GT(m_port, 0);
        // README.md's settings: direct connections with a custom code, and
        // its lines for keeping everything on the machine.
        const std::string offline = offlineLines();
        ASSERT_NE(offline.find("enable_cloud_connections=false\n"), std::string::npos) << offline;
        ASSERT_TRUE(writeFile(service + "/settings.tlasettings",
                              "enable_direct_connections=true\nshould_connect_after_start=true\ndirect_port=" +
                                  std::to_string(m_port) + "\naccess_code_type=custom\naccess_code_value=" +
                                  kAccessCode + "\n" + offline,
                              0600));
    }

    // The settings lines README.md gives for keeping everything on the
    // machine: its indented block that begins with turning the cloud off.
    static std::string offlineLines() {
        const std::string readme = readFile(sourceDir() + "/README.md");
        size_t at = readme.find("\n\n    enable_cloud_connections=false\n");
        if (at == std::string::npos)
            return "";
        std::string lines;
        for (at += 2; readme.compare(at, 4, "    ") == 0;) {
            const size_t end = readme.find('\n', at);
            if (end == std::string::npos)
                break;
            lines += readme.substr(at + 4, end - at - 4) + "\n";
            at = end + 1;
        }
        return lines;
    }

    void TearDown() override {
        // Whatever the run left is ended, so that it cannot outlive the test.
        for (pid_t pid : processesOfTheRun())
            kill(pid, SIGKILL);
    }

    // The script in environment(), started by the test or in the background
    // of another script.
    std::vector<std::string> command(bool isInBackgroundOfScript) const {
        std::vector<std::string> argv = environment(/*checksLeaks=*/true);
        const std::string script = sourceDir() + "/scripts/run";
        if (isInBackgroundOfScript) {
            // A background job of a script begins with SIGINT ignored.
            argv.insert(argv.end(), {"/bin/bash", "-c", "\"$0\" & echo \"script $!\"; wait $!; echo \"ended $?\"",
                                     script});
        } else {
            argv.push_back(script);
        }
        return argv;
    }

    // The script as above, under strace writing to the file every connect
    // and every message sent to an address, of every process of the run.
    // The script's process id comes first in the output ("script PID"): the
    // signals are for the script, since strace holds them back.
    // LeakSanitizer cannot run under a tracer: the traced run checks no
    // leaks (the other runs do).
    std::vector<std::string> tracedCommand(const std::string& trace) const {
        std::vector<std::string> argv = environment(/*checksLeaks=*/false);
        argv.insert(argv.end(), {"/usr/bin/strace", "-f", "--seccomp-bpf", "-qq", "-s", "16", "-e", "signal=none",
                                 "-e", "trace=connect,sendto,sendmsg,sendmmsg", "-o", trace, "/bin/bash", "-c",
                                 "echo \"script $$\"; exec \"$0\"", sourceDir() + "/scripts/run"});
        return argv;
    }

    // env -i with what the script gets: no display, no session bus, every
    // folder of the run inside the test's folder.
    std::vector<std::string> environment(bool checksLeaks) const {
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        for (const char* name : {"PATH", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "CI"}) {
            if (const char* value = std::getenv(name))
                argv.push_back(std::string(name) + "=" + value);
        }
        if (!checksLeaks) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            // env keeps the last value of a variable, ASan the last of an option.
            argv.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        }
        for (const std::string& variable :
             {"HOME=" + (m_folder / "home"), "TMPDIR=" + m_folder.path(), "XDG_CONFIG_HOME=" + (m_folder / "config"),
              "XDG_DATA_HOME=" + (m_folder / "data"), "TELVANE_MACHINE_ROOT=" + (m_folder / "root"),
              "TELVANE_BUILD=" + (m_folder / "build"), std::string("TELVANE_SKIP_BUILD=1")})
            argv.push_back(variable);
        return argv;
    }

    // Every process whose environment or command line names the test's
    // folder: what the run started, whatever it did with its session.
    std::vector<pid_t> processesOfTheRun() const {
        std::vector<pid_t> found;
        DIR* proc = opendir("/proc");
        if (!proc)
            return found;
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 1 || pid == getpid())
                continue;
            const std::string base = "/proc/" + std::string(entry->d_name);
            if (readFile(base + "/environ").find(m_folder.path()) != std::string::npos ||
                readFile(base + "/cmdline").find(m_folder.path()) != std::string::npos)
                found.push_back(pid);
        }
        closedir(proc);
        return found;
    }

    // xdotool on the display: its output once it printed the text (a line
    // unless told), "" when it did not within the seconds; the script's
    // output is read meanwhile.
    std::string xdotool(const std::string& display, const std::vector<std::string>& arguments, Process& script,
                        double seconds, const std::string& text = "\n") {
        std::vector<std::string> argv = {"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Process tool(argv);
        if (!tool.waitFor(text, seconds, {&script}))
            return "";
        return tool.output();
    }

    // Clicks the middle of trayer's panel, which holds only the agent's icon;
    // false when the panel is not there.
    bool clickTray(const std::string& display, Process& script) {
        const std::string panels =
            xdotool(display, {"search", "--sync", "--onlyvisible", "--class", "trayer"}, script, 10.0);
        size_t start = 0;
        while (start < panels.size()) {
            const size_t end = panels.find('\n', start);
            const std::string id = panels.substr(start, end - start);
            start = end == std::string::npos ? panels.size() : end + 1;
            const std::string geometry = xdotool(display, {"getwindowgeometry", "--shell", id}, script, 10.0, "SCREEN=");
            const int w = warden_test::numberAfter(geometry, "WIDTH=");
            const int h = warden_test::numberAfter(geometry, "HEIGHT=");
            if (w <= 10 || h <= 10)
                continue;
            const int x = warden_test::numberAfter(geometry, "X=") + w / 2;
            const int y = warden_test::numberAfter(geometry, "Y=") + h / 2;
            Process click({"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool", "mousemove", "--sync",
                           std::to_string(x), std::to_string(y), "click", "1"});
            return click.waitForExit(10.0) == 0;
        }
        return false;
    }

    ZTemporaryDirectory m_folder;
    int m_port = -1;
};

TEST_P(RunScriptTest, OpensTheMainWindowFromTheTrayAndStopsOnSIGINTLeavingNothing) {
    Process script(command(GetParam().isInBackgroundOfScript));
    ASSERT_TRUE(script.isStarted());
    const std::string privateDisplay = "The agent runs on the private display :";
    // Without its X server the script ends at once, saying so.
    if (!script.waitFor(privateDisplay, kSeconds) && script.saw("The private display did not start")) {
        if (ZXvfbServer::mustRun())
            FAIL() << script.output();
        GTEST_SKIP() << script.output();
    }
    ASSERT_TRUE(script.saw(privateDisplay)) << script.output();
    const std::string display = ":" + std::to_string(warden_test::numberAfter(script.output(), privateDisplay));
    ASSERT_TRUE(script.waitFor("Viewers connect over TCP to port " + std::to_string(m_port) + " of this machine",
                               kSeconds))
        << script.output();
    ASSERT_TRUE(script.waitFor("The agent is up: click its icon in the tray at the bottom of " + display, kSeconds))
        << script.output();

    // The icon may still be on its way into the tray: clicked until the
    // window shows.
    std::string window;
    const double deadline = warden_test::monotonicNow() + kSeconds;
    while (window.empty() && warden_test::monotonicNow() < deadline) {
        if (clickTray(display, script))
            window = xdotool(display, {"search", "--sync", "--onlyvisible", "--name", kMainWindow}, script, 10.0);
    }
    EXPECT_FALSE(window.empty()) << script.output();

    if (GetParam().isInBackgroundOfScript) {
        const int pid = warden_test::numberAfter(script.output(), "script ");
        ASSERT_GT(pid, 1) << script.output();
        kill(pid, SIGINT);
        EXPECT_EQ(script.waitForExit(kSeconds), 0) << script.output();
        EXPECT_TRUE(script.saw("\nended 255\n")) << script.output();
    } else {
        script.signal(SIGINT);
        EXPECT_EQ(script.waitForExit(kSeconds), 255) << script.output();
    }
    std::string left;
    for (pid_t pid : processesOfTheRun()) {
        std::string line = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        left += line + "\n";
    }
    EXPECT_EQ(left, "");
}

INSTANTIATE_TEST_SUITE_P(Starts, RunScriptTest,
                         ::testing::Values(RunCase{"ByTheTest", false}, RunCase{"InTheBackgroundOfAScript", true}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// What a traced run sent beyond the machine: the lines of strace's record
// that connect or send to an address other than loopback, or to a name
// server (port 53, even a local one: it asks further), or to the local
// multicast-DNS daemon or resolver service, which look names up on the
// network. (The name-cache daemon's socket is not counted: the C library
// asks it for users and groups too.)
std::string leavingTheMachine(const std::string& trace) {
    static const std::regex kInet(
        R"re(sin6?_port=htons\((\d+)\).*?(?:inet_addr\("([^"]*)"\)|inet_pton\(AF_INET6, "([^"]*)"))re");
    static const std::regex kLoopback(R"(127\.\d+\.\d+\.\d+|::1|::ffff:127\.\d+\.\d+\.\d+|0\.0\.0\.0|::)");
    std::string found;
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos)
            end = trace.size();
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        std::smatch inet;
        bool isLeaving = line.find("avahi-daemon/socket") != std::string::npos ||
                         line.find("systemd/resolve") != std::string::npos;
        if (std::regex_search(line, inet, kInet)) {
            const std::string address = inet[2].matched ? inet[2].str() : inet[3].str();
            isLeaving = isLeaving || inet[1] == "53" || !std::regex_match(address, kLoopback);
        }
        if (isLeaving)
            found += line + "\n";
    }
    return found;
}

class RunScriptOfflineTest : public RunScriptTest {};

// With README.md's lines for keeping everything on the machine, no process
// of the run looks a name up on the network or connects beyond the machine:
// strace records them all from the start until 45 s after the agent is up
// (the tray agent would check for updates 30 s after it starts); a line that
// leaves ends the wait at once. The record holds the agent's own connection
// to the service, so the run's processes were traced.
TEST_F(RunScriptOfflineTest, LooksUpNoNameAndConnectsNowhereBeyondTheMachine) {
    const std::string trace = m_folder / "trace";
    Process script(tracedCommand(trace));
    ASSERT_TRUE(script.isStarted());
    ASSERT_TRUE(script.waitFor("script ", kSeconds)) << script.output();
    ASSERT_TRUE(script.waitFor("\n", kSeconds)) << script.output();
    const int pid = warden_test::numberAfter(script.output(), "script ");
    ASSERT_GT(pid, 1) << script.output();
    const std::string privateDisplay = "The agent runs on the private display :";
    if (!script.waitFor(privateDisplay, kSeconds) && script.saw("The private display did not start")) {
        if (ZXvfbServer::mustRun())
            FAIL() << script.output();
        GTEST_SKIP() << script.output();
    }
    ASSERT_TRUE(script.waitFor("The agent is up", kSeconds)) << script.output() << readFile(trace);

    const double end = warden_test::monotonicNow() + 45.0;
    std::string left;
    while (left.empty() && warden_test::monotonicNow() < end && kill(pid, 0) == 0) {
        // The script's output is read meanwhile; a second at most between looks.
        (void)script.waitFor("\x01(never)", std::min(1.0, end - warden_test::monotonicNow()));
        left = leavingTheMachine(readFile(trace));
    }
    kill(pid, SIGINT);
    EXPECT_EQ(script.waitForExit(kSeconds), 255) << script.output();
    const std::string record = readFile(trace);
    EXPECT_EQ(leavingTheMachine(record), "") << script.output();
    EXPECT_NE(record.find("inet_addr(\"127.0.0.1\")"), std::string::npos) << record;
}

}  // namespace
