#include "Platform/Process/ZSystemActionsCmd.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "ArborFoundation/Files/ZFileHandle.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

// Reads the handle until the pipe ends (or the seconds pass); with
// lineCount, stops once that many lines have come.
std::string readOutput(ZFileHandle* handle, size_t lineCount = 0, double seconds = 30.0) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (lineCount && static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lineCount)
            break;
        pollfd p{handle->nativeHandle(), POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char chunk[4096];
        uint64_t n = 0;
        if (handle->read(chunk, sizeof chunk, &n).failed() || n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

bool isDead(pid_t pid) {
    std::string stat = ZReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

bool waitUntil(const std::function<bool()>& predicate, double seconds = 30.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ZSystemActionsCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As root the command runs as nobody, to see the switch of user;
        // otherwise as the test's own user.
        m_uid = geteuid() == 0 ? 65534 : geteuid();
        m_gid = geteuid() == 0 ? 65534 : getegid();
        std::string name;
        ZLookupUID(m_uid, &name, nullptr, nullptr, nullptr);
        m_table = ZSessionTable::create();
        ZSessionEntry entry = ZTestSessionEntry(5, name.empty() ? "user" : name, m_uid, m_gid);
        entry.groups = {m_gid};
        m_table->setSession(entry);
        m_table->setSession(ZTestSessionEntry(6, "", 0, 0));
        m_scope = std::make_unique<ZSharedSessionTableScope>(m_table);
    }
    void TearDown() override { m_scope.reset(); }

    ZRef<ZSystemActionsCmd> command(const std::string& text) {
        return ZSystemActionsCmd::commandForSession(ZTestString("5").get(), ZTestString(text).get(), nullptr);
    }

    uid_t m_uid = 0;
    gid_t m_gid = 0;
    ZRef<ZSessionTable> m_table;
    std::unique_ptr<ZSharedSessionTableScope> m_scope;
};

TEST_F(ZSystemActionsCmdTest, ScriptText) {
    struct Case {
        std::string command;
        bool isPowerShell;
        std::string script;
    } cases[] = {
        {"echo one", false, "echo one"},
        {"echo one\necho two", false, "echo one\necho two"},
        {"echo one\r\necho two\r\n", false, "echo one\necho two\n"},
        {"echo con^\r\ntinued", false, "echo continued"},
        {"echo con^\ntinued^\n", false, "echo continued"},
        {"echo a^b", false, "echo a^b"},
        {"Write-Output \"C:\\x\"\r\n", true, "Write-Output \"C:\\x\"\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZSystemActionsCmd::scriptText(c.command, c.isPowerShell), c.script) << c.command;
}

TEST_F(ZSystemActionsCmdTest, AMultiLineScriptRunsAsTheSessionUserWithItsOutputCaptured) {
    ZRef<ZSystemActionsCmd> runner = command(
        "echo one\r\n"
        "echo two >&2\r\n"
        "id -u\r\n"
        "echo con^\r\ntinued \"$DISPLAY\"\r\n"
        "stat -c '%a %u' \"$0\" \"$(dirname \"$0\")\"\r\n"
        "exit 3\r\n");
    ASSERT_TRUE(runner);
    EXPECT_FALSE(runner->isPowerShell());
    EXPECT_FALSE(runner->duplicateOutputReadHandle());  // nothing before run
    ASSERT_EQ(runner->run(), ZResult(kZOK));
    EXPECT_EQ(runner->run(), ZResult(kZErrFail));  // once per runner
    ZRef<ZFileHandle> output = runner->duplicateOutputReadHandle();
    ASSERT_TRUE(output);
    std::string uid = std::to_string(m_uid);
    EXPECT_EQ(readOutput(output.get()),
              "one\ntwo\n" + uid + "\ncontinued :5\n700 " + uid + "\n700 " + uid + "\n");
    int32_t code = 0;
    ASSERT_TRUE(waitUntil([&] { return runner->waitForTermination(&code).ok(); }));
    EXPECT_EQ(code, 3);
}

TEST_F(ZSystemActionsCmdTest, StillActiveWhileRunningThenTheExitCode) {
    ZRef<ZSystemActionsCmd> runner = command("sleep 2\nexit 4");
    ASSERT_TRUE(runner);
    int32_t code = 0;
    EXPECT_EQ(runner->waitForTermination(&code), ZResult(kZOK));  // not started: terminated
    ASSERT_EQ(runner->run(), ZResult(kZOK));
    EXPECT_EQ(runner->waitForTermination(&code), ZResult(kZErrFail));
    EXPECT_EQ(code, kZCommandStillActive);
    ASSERT_TRUE(waitUntil([&] { return runner->waitForTermination(&code).ok(); }));
    EXPECT_EQ(code, 4);
    code = 99;
    EXPECT_EQ(runner->waitForTermination(&code), ZResult(kZOK));  // collected: only "terminated."
    EXPECT_EQ(code, 99);
    EXPECT_EQ(runner->waitForTermination(nullptr), ZResult(kZOK));
}

TEST_F(ZSystemActionsCmdTest, StopEndsTheCommandAndEverythingItStarted) {
    ZRef<ZSystemActionsCmd> runner = command(
        "sleep 300 & echo $!\n"
        "setsid sleep 300 & echo $!\n"
        "sleep 300\n");
    ASSERT_TRUE(runner);
    ASSERT_EQ(runner->run(), ZResult(kZOK));
    ZRef<ZFileHandle> output = runner->duplicateOutputReadHandle();
    ASSERT_TRUE(output);
    std::istringstream lines(readOutput(output.get(), 2));
    std::vector<pid_t> pids;
    for (pid_t pid; lines >> pid;)
        pids.push_back(pid);
    ASSERT_EQ(pids.size(), 2u);

    EXPECT_EQ(runner->stop(), ZResult(kZOK));
    for (pid_t pid : pids)
        EXPECT_TRUE(waitUntil([&] { return isDead(pid); })) << pid;
    EXPECT_EQ(readOutput(output.get()), "");  // the pipe ends: no writer is left
    int32_t code = 0;
    ASSERT_TRUE(waitUntil([&] { return runner->waitForTermination(&code).ok(); }));
    EXPECT_EQ(code, 128 + 9);
    EXPECT_EQ(runner->stop(), ZResult(kZOK));
}

TEST_F(ZSystemActionsCmdTest, StopAfterTheEndEndsWhatTheCommandLeftBehind) {
    ZRef<ZSystemActionsCmd> runner = command("sleep 300 >/dev/null 2>&1 & echo $!\nexit 0\n");
    ASSERT_TRUE(runner);
    ASSERT_EQ(runner->run(), ZResult(kZOK));
    ZRef<ZFileHandle> output = runner->duplicateOutputReadHandle();
    pid_t leftover = std::stoi(readOutput(output.get()));
    int32_t code = -1;
    ASSERT_TRUE(waitUntil([&] { return runner->waitForTermination(&code).ok(); }));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(isDead(leftover));
    EXPECT_EQ(runner->stop(), ZResult(kZOK));
    EXPECT_TRUE(waitUntil([&] { return isDead(leftover); }));
}

TEST_F(ZSystemActionsCmdTest, ReleasingTheRunnerStopsItAndRemovesTheScript) {
    ZRef<ZSystemActionsCmd> runner = command("echo \"$0\"\nsleep 300\n");
    ASSERT_TRUE(runner);
    ASSERT_EQ(runner->run(), ZResult(kZOK));
    ZRef<ZFileHandle> output = runner->duplicateOutputReadHandle();
    std::string script = readOutput(output.get(), 1);
    ASSERT_FALSE(script.empty());
    script.pop_back();
    EXPECT_TRUE(ZPathExists(script));
    runner = nullptr;
    EXPECT_FALSE(ZPathExists(script));
    EXPECT_FALSE(ZPathExists(script.substr(0, script.rfind('/'))));
    EXPECT_EQ(readOutput(output.get()), "");
}

TEST_F(ZSystemActionsCmdTest, RunnersAreOnlyMadeForAUsersSessionAndACommand) {
    EXPECT_FALSE(ZSystemActionsCmd::commandForSession(nullptr, ZTestString("true").get(), nullptr));
    EXPECT_FALSE(ZSystemActionsCmd::commandForSession(ZTestString("5").get(), nullptr, nullptr));
    EXPECT_FALSE(ZSystemActionsCmd::commandForSession(ZTestString("5").get(), ZTestString("").get(), nullptr));
    EXPECT_FALSE(ZSystemActionsCmd::commandForSession(ZTestString("9").get(), ZTestString("true").get(), nullptr));
    EXPECT_FALSE(
        ZSystemActionsCmd::commandForSession(ZTestString("6").get(), ZTestString("true").get(), nullptr));  // no user
    ZRef<ZSystemActionsCmd> shell = ZSystemActionsCmd::commandForSession(
        ZTestString("5").get(), ZTestString("true").get(), ZTestString("powershell").get());
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->isPowerShell());
    EXPECT_FALSE(ZSystemActionsCmd::commandForSession(ZTestString("5").get(), ZTestString("true").get(),
                                                      ZTestString("PowerShell").get())
                     ->isPowerShell());
    if (ZSystemActionsCmd::powerShellPath().empty()) {
        EXPECT_EQ(shell->run(), ZResult(kZErrFail));
        int32_t code = 0;
        EXPECT_EQ(shell->waitForTermination(&code), ZResult(kZOK));
        EXPECT_EQ(shell->stop(), ZResult(kZOK));
    }
    EXPECT_FALSE(ZSystemActionsCmd::commandWithToken(nullptr, ZTestString("true").get(), false, ""));
}

TEST_F(ZSystemActionsCmdTest, PowerShellIsInstalledWhenItsProgramIsThere) {
    EXPECT_EQ(ZSystemActionsCmd::isPowerShellInstalled(), !ZSystemActionsCmd::powerShellPath().empty());
}

}  // namespace
