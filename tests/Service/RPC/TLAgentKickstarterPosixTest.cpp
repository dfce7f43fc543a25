#include "Service/RPC/TLAgentKickstarterPosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Platform/Sessions/ZSystemSessionsManagerLinux.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr double kSeconds = 30;
constexpr uid_t kNobody = 65534;

ZRef<ZString> S(const char* text) { return ZString::stringWithUTF8String(text); }

// The launch attempts the kickstarter reports, in order.
class LaunchRecorder {
public:
    struct Launch {
        std::string sessionID;
        std::string role;
        bool isLaunched;
    };

    void record(const std::string& sessionID, const std::string& role, bool isLaunched) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_launches.push_back({sessionID, role, isLaunched});
        m_changed.notify_all();
    }
    // Waits until the session has had count attempts of the role.
    bool waitFor(const std::string& sessionID, const std::string& role, size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kSeconds),
                                  [&] { return countLocked(sessionID, role) >= count; });
    }
    size_t count(const std::string& sessionID, const std::string& role) {
        std::lock_guard<std::mutex> guard(m_lock);
        return countLocked(sessionID, role);
    }
    std::vector<Launch> launches() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_launches;
    }

private:
    size_t countLocked(const std::string& sessionID, const std::string& role) const {
        size_t n = 0;
        for (const Launch& launch : m_launches)
            n += launch.sessionID == sessionID && launch.role == role;
        return n;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Launch> m_launches;
};

// Sessions from a table: 1 is nobody's, 2 has no user. The agent is a
// script in a root-owned folder that writes its uid, arguments and some of
// its environment to a pipe the test reads.
class TLAgentKickstarterPosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_EQ(chmod(m_folder.path().c_str(), 0755), 0);
        m_table = ZSessionTable::create();
        m_table->setSession(ZTestSessionEntry(1, "nobody", kNobody, kNobody));
        m_table->setSession(ZTestSessionEntry(2, "", 0, 0));
        m_helper = ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(m_table.get()));
        m_sessions = ZSystemSessionsManagerLinux::managerWithHelper(m_helper);
        m_fifo = m_folder / "report";
        ASSERT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
        ASSERT_EQ(chmod(m_fifo.c_str(), 0666), 0);
        m_reader = open(m_fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_reader, 0);
        // The stand-in agents open the report read-write ("1<>"): an agent
        // launched after the test stopped reading must not wait for a reader.
        m_agentPath = m_folder / "TelvaneAgent";
        ASSERT_TRUE(ZWriteFile(m_agentPath, "#!/bin/sh\nprintf '%s|%s|%s|%s|%s\\n' \"$(id -u)\" \"$*\" \"$HOME\" "
                                            "\"$DISPLAY\" \"${KICKSTARTER_TEST_MARK:-unset}\" 1<> " +
                                                m_fifo + "\n"));
        ASSERT_EQ(chmod(m_agentPath.c_str(), 0755), 0);
        setenv("KICKSTARTER_TEST_MARK", "service", 1);
    }
    void TearDown() override {
        m_kickstarter = nullptr;  // ends its thread first
        if (m_reader >= 0)
            close(m_reader);
        unsetenv("KICKSTARTER_TEST_MARK");
    }

    void make(const std::string& agentPath, double interval) {
        m_kickstarter = TLAgentKickstarterPosix::kickstarterWith(
            ZRef<ZSystemSessionsManager>(m_sessions.get()), m_helper, agentPath);
        m_kickstarter->setReattemptInterval(interval);
        m_kickstarter->setLaunchObserver(
            [this](const std::string& session, const std::string& role, bool isLaunched) {
                m_recorder.record(session, role, isLaunched);
            });
    }

    // The next line an agent wrote, or "" after the deadline.
    std::string readReport() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            pollfd descriptor{m_reader, POLLIN, 0};
            if (poll(&descriptor, 1, 100) > 0) {
                char buffer[512];
                const ssize_t n = read(m_reader, buffer, sizeof buffer);
                if (n > 0)
                    m_pending.append(buffer, size_t(n));
            }
        }
        return line;
    }

    ZTemporaryDirectory m_folder{"/tmp"};
    ZRef<ZSessionTable> m_table;
    ZRef<ZWTSApiHelper> m_helper;
    ZRef<ZSystemSessionsManagerLinux> m_sessions;
    ZRef<TLAgentKickstarterPosix> m_kickstarter;
    LaunchRecorder m_recorder;
    std::string m_fifo;
    std::string m_agentPath;
    std::string m_pending;
    int m_reader = -1;
};

}  // namespace

TEST_F(TLAgentKickstarterPosixTest, RequestsMakeOneEntryPerSessionAndCheckInsEndThem) {
    make("/nonexistent/TelvaneAgent", 600);  // launches fail; one pass only
    EXPECT_EQ(m_kickstarter->startAgent(nullptr, S("task").get(), 0).code(), kZErrFail);
    EXPECT_EQ(m_kickstarter->startAgent(S("1").get(), nullptr, 0).code(), kZErrFail);
    EXPECT_EQ(m_kickstarter->startAgent(S("").get(), S("task").get(), 0).code(), kZErrFail);
    EXPECT_EQ(m_kickstarter->attemptsLeft("1"), -1);

    ASSERT_TRUE(m_kickstarter->startAgent(S("1").get(), S("task").get(), 0).ok());
    ASSERT_TRUE(m_recorder.waitFor("1", "task", 1));
    EXPECT_FALSE(m_recorder.launches()[0].isLaunched);
    ASSERT_TRUE(m_kickstarter->startAgent(S("1").get(), S("remoteControl").get(), 3.0).ok());
    // The second role renews the attempts and is launched at once.
    ASSERT_TRUE(m_recorder.waitFor("1", "remoteControl", 1));
    ASSERT_TRUE(m_recorder.waitFor("1", "task", 2));

    EXPECT_TRUE(m_kickstarter->isLaunchAllowed(S("1").get(), nullptr, S("task").get()));
    EXPECT_TRUE(m_kickstarter->isLaunchAllowed(S("1").get(), S("anyone").get(), S("remoteControl").get()));
    EXPECT_TRUE(m_kickstarter->isLaunchAllowed(S("1").get(), nullptr, nullptr));
    EXPECT_FALSE(m_kickstarter->isLaunchAllowed(S("1").get(), nullptr, S("other").get()));
    EXPECT_FALSE(m_kickstarter->isLaunchAllowed(S("2").get(), nullptr, nullptr));

    // The task agent checked in: later task agents are refused.
    m_kickstarter->stopAgent(S("1").get(), S("task").get());
    EXPECT_FALSE(m_kickstarter->isLaunchAllowed(S("1").get(), nullptr, S("task").get()));
    EXPECT_TRUE(m_kickstarter->isLaunchAllowed(S("1").get(), nullptr, S("remoteControl").get()));
    m_kickstarter->stopAgent(nullptr, nullptr);
    m_kickstarter->stopAgent(S("9").get(), S("task").get());
    m_kickstarter->stopAgent(S("1").get(), S("remoteControl").get());
    EXPECT_EQ(m_kickstarter->attemptsLeft("1"), -1);
    EXPECT_FALSE(m_kickstarter->isLaunchAllowed(S("1").get(), nullptr, nullptr));

    // An entry for a session the sessions manager does not know allows nothing.
    ASSERT_TRUE(m_kickstarter->startAgent(S("7").get(), S("task").get(), 0).ok());
    EXPECT_FALSE(m_kickstarter->isLaunchAllowed(S("7").get(), nullptr, S("task").get()));
    m_kickstarter->stopAgent(S("7").get(), nullptr);
    EXPECT_EQ(m_kickstarter->attemptsLeft("7"), -1);
    EXPECT_TRUE(m_kickstarter->banAgent(S("1").get(), S("task").get(), 5.0).ok());
}

TEST_F(TLAgentKickstarterPosixTest, LaunchesTwelveTimesAndKeepsTheEntryForTheLastAgent) {
    make("/nonexistent/TelvaneAgent", 0.01);
    bool isAllowedAtLast = false;
    int attemptsAtLast = -2;
    m_kickstarter->setLaunchObserver([&](const std::string& session, const std::string& role, bool isLaunched) {
        if (session == "1" && m_recorder.count("1", "task") == 11) {
            isAllowedAtLast = m_kickstarter->isLaunchAllowed(S("1").get(), nullptr, S("task").get());
            attemptsAtLast = m_kickstarter->attemptsLeft("1");
        }
        m_recorder.record(session, role, isLaunched);
    });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_kickstarter->startAgent(S("1").get(), S("task").get(), 0).ok());
    ASSERT_TRUE(m_recorder.waitFor("1", "task", 12));
    // Passes are the interval apart: eleven pauses at least.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(110));
    // Another request: by its launch the spent entry has gone, with no
    // thirteenth launch.
    ASSERT_TRUE(m_kickstarter->startAgent(S("2").get(), S("task").get(), 0).ok());
    ASSERT_TRUE(m_recorder.waitFor("2", "task", 1));
    EXPECT_EQ(m_recorder.count("1", "task"), 12u);
    EXPECT_TRUE(isAllowedAtLast);
    EXPECT_EQ(attemptsAtLast, 0);
    EXPECT_EQ(m_kickstarter->attemptsLeft("1"), -1);
    m_kickstarter->stopAgent(S("2").get(), nullptr);
}

TEST_F(TLAgentKickstarterPosixTest, StartsTheAgentAsTheSessionUserUntilItChecksIn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    make(m_agentPath, 0.05);
    ASSERT_TRUE(m_kickstarter->startAgent(S("1").get(), S("task").get(), 0).ok());
    // Nobody's tray agent with nobody's environment, none of the service's.
    EXPECT_EQ(readReport(), "65534|--tray --managed|/nonexistent|:1|unset");
    ASSERT_TRUE(m_recorder.waitFor("1", "task", 2));
    EXPECT_EQ(readReport(), "65534|--tray --managed|/nonexistent|:1|unset");
    m_kickstarter->stopAgent(S("1").get(), S("task").get());  // it checked in
    const size_t launchedAtCheckIn = m_recorder.count("1", "task");

    // A session without a user: the remote-control agent runs as the
    // service with a minimal environment; a tray agent cannot run there.
    ASSERT_TRUE(m_kickstarter->startAgent(S("2").get(), S("remoteControl").get(), 0).ok());
    ASSERT_TRUE(m_kickstarter->startAgent(S("2").get(), S("task").get(), 0).ok());
    ASSERT_TRUE(m_recorder.waitFor("2", "task", 1));
    std::string report;
    do
        report = readReport();
    while (report.rfind("65534|", 0) == 0);  // a launch under way at the check-in
    EXPECT_EQ(report, "0|--rc --managed|/|:2|unset");
    m_kickstarter->stopAgent(S("2").get(), nullptr);
    EXPECT_LE(m_recorder.count("1", "task"), launchedAtCheckIn + 1);
    for (const auto& launch : m_recorder.launches()) {
        if (launch.sessionID == "2") {
            EXPECT_EQ(launch.isLaunched, launch.role == "remoteControl") << launch.role;
        }
    }
}

TEST_F(TLAgentKickstarterPosixTest, LaunchesOnlyAProgramRootAloneMayChange) {
    EXPECT_TRUE(TLAgentKickstarterPosix::isTrustedProgram(m_agentPath));
    EXPECT_FALSE(TLAgentKickstarterPosix::isTrustedProgram(m_folder / "missing"));
    EXPECT_FALSE(TLAgentKickstarterPosix::isTrustedProgram(m_folder.path()));  // not a file
    const std::string inner = m_folder / "inner";
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
    const std::string nested = inner + "/TelvaneAgent";
    ASSERT_TRUE(ZWriteFile(nested, "#!/bin/sh\n"));
    ASSERT_EQ(chmod(nested.c_str(), 0755), 0);
    ASSERT_TRUE(TLAgentKickstarterPosix::isTrustedProgram(nested));
    const std::tuple<const char*, std::string, mode_t> cases[] = {
        {"file writable by others", nested, 0757},
        {"file writable by its group", nested, 0775},
        {"folder writable by others", inner, 0777},
        {"folder writable by others, sticky", inner, 01777},
    };
    for (const auto& [what, path, mode] : cases) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        // Only a sticky folder root owns keeps what root put in it.
        EXPECT_EQ(TLAgentKickstarterPosix::isTrustedProgram(nested), (mode & S_ISVTX) != 0) << what;
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    if (geteuid() == 0) {
        ASSERT_EQ(chown(nested.c_str(), kNobody, kNobody), 0);
        EXPECT_FALSE(TLAgentKickstarterPosix::isTrustedProgram(nested));
        // A link to it is judged by what it leads to.
        const std::string link = m_folder / "link";
        ASSERT_EQ(symlink(nested.c_str(), link.c_str()), 0);
        EXPECT_FALSE(TLAgentKickstarterPosix::isTrustedProgram(link));

        // Such a program is never started.
        make(nested, 600);
        ASSERT_TRUE(m_kickstarter->startAgent(S("1").get(), S("task").get(), 0).ok());
        ASSERT_TRUE(m_recorder.waitFor("1", "task", 1));
        EXPECT_FALSE(m_recorder.launches()[0].isLaunched);
    }
}

// The agent of the service's own user (a console run) shares the service's
// settings folders, where it published its port; every agent shares the
// root of the machine-wide folders, and nothing else of the service's.
TEST_F(TLAgentKickstarterPosixTest, AgentsShareTheServiceFolders) {
    const std::string own = m_folder / "own-agent";
    ASSERT_TRUE(ZWriteFile(own, "#!/bin/sh\nprintf '%s|%s|%s|%s|%s|%s\\n' \"$(id -u)\" \"$HOME\" "
                                "\"${XDG_CONFIG_HOME:-unset}\" \"${TELVANE_MACHINE_ROOT:-unset}\" "
                                "\"${KICKSTARTER_TEST_MARK:-unset}\" "
                                "\"${DBUS_SESSION_BUS_ADDRESS:+bus}${NO_AT_BRIDGE:+no-bridge}\" 1<> " + m_fifo + "\n"));
    ASSERT_EQ(chmod(own.c_str(), 0755), 0);
    const std::string config = m_folder / "config";
    const std::string machine = m_folder / "machine";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("TELVANE_MACHINE_ROOT", machine.c_str(), 1);
    const char* home = std::getenv("HOME");
    m_table->setSession(ZTestSessionEntry(3, "me", geteuid(), getegid()));
    make(own, 0.05);
    ASSERT_TRUE(m_kickstarter->startAgent(S("3").get(), S("task").get(), 0).ok());
    const std::string report = readReport();
    m_kickstarter->stopAgent(S("3").get(), nullptr);
    // An agent runs either with a session bus or without the accessibility
    // bridge, which would start a bus of its own that outlives the agent.
    const std::string shared = std::to_string(geteuid()) + "|" + (home ? home : "") + "|" + config + "|" + machine + "|unset|";
    EXPECT_TRUE(report == shared + "bus" || report == shared + "no-bridge") << report;
    if (geteuid() == 0) {
        ASSERT_TRUE(m_kickstarter->startAgent(S("1").get(), S("task").get(), 0).ok());
        std::string other;
        do
            other = readReport();
        while (other.rfind("0|", 0) == 0);  // a launch under way at the check-in
        m_kickstarter->stopAgent(S("1").get(), nullptr);
        EXPECT_EQ(other, "65534|/nonexistent|unset|" + machine + "|unset|no-bridge");
    }
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("TELVANE_MACHINE_ROOT");
}
