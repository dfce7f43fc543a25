#include "Agent/Tasks/TLATaskCmd.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>

#include "Agent/Tasks/TLATaskCmdOutput.h"
#include "Agent/Tasks/TLATaskTestSupport.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Core/ZSanitizer.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

#if defined(Z_SANITIZE_ADDRESS)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Leaves the calling thread's allocations out of the leak check meanwhile.
struct LeakCheckPause {
#if defined(Z_SANITIZE_ADDRESS)
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#endif
};

constexpr int64_t kNoExitCode = 4294967295;

// Whether the process has ended (or is gone) within the seconds.
bool waitForEnd(pid_t pid, double seconds = 30.0) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return errno == ESRCH;
    pollfd ended{process, POLLIN, 0};
    const bool hasEnded = poll(&ended, 1, static_cast<int>(seconds * 1000)) == 1;
    close(process);
    return hasEnded;
}

// The command runs in session 5 of a table: as nobody when the test is root,
// else as the test's own user.
class TLATaskCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = ZDebugLevel();
        ZDebugSetLevel(3);
        const uid_t uid = geteuid() == 0 ? 65534 : geteuid();
        const gid_t gid = geteuid() == 0 ? 65534 : getegid();
        std::string name;
        ZLookupUID(uid, &name, nullptr, nullptr, nullptr);
        m_table = ZSessionTable::create();
        ZSessionEntry entry = ZTestSessionEntry(5, name.empty() ? "user" : name, uid, gid);
        entry.groups = {gid};
        m_table->setSession(entry);
        m_scope = std::make_unique<ZSharedSessionTableScope>(m_table);
        m_recorder = TLATaskRecorder::create();
    }
    void TearDown() override {
        m_task = nullptr;
        m_scope.reset();
        ZDebugSetLevel(m_level);
    }
    ZRef<ZMutableDictionary> params(const std::string& command) {
        return TLATestParams({{"systemSessionID", TLATestText("5")}, {"command", TLATestText(command)}});
    }
    // Starts a new command task with the parameters.
    void start(ZDictionary* parameters) {
        m_task = TLATask::taskForTag(ZTestString("execute").get());
        ASSERT_TRUE(m_task);
        m_recorder->start(m_task.get(), parameters);
    }
    // Runs the command to its end: its partial reports' outputs joined, and
    // checks on every report.
    std::string run(const std::string& command, TLATaskReport* final = nullptr) {
        start(params(command).get());
        EXPECT_TRUE(m_recorder->waitForFinished());
        std::string output;
        std::vector<TLATaskReport> reports = m_recorder->reports();
        for (size_t i = 0; i < reports.size(); ++i) {
            const TLATaskReport& r = reports[i];
            EXPECT_EQ(r.number("seq"), static_cast<int64_t>(i));
            EXPECT_EQ(r.finished, i + 1 == reports.size());
            EXPECT_EQ(r.thread, "TLATaskCmdThread");
            if (!r.finished) {
                EXPECT_EQ(r.number("status"), 0);
                EXPECT_LE(r.output().size(), TLATaskCmd::kChunkBytes);
                EXPECT_FALSE(r.has("exitStatus"));
                output += r.output();
            } else {
                EXPECT_FALSE(r.has("output"));
            }
        }
        if (final && !reports.empty())
            *final = reports.back();
        return output;
    }

    ZDebugCapture m_capture;
    int32_t m_level = 0;
    ZRef<ZSessionTable> m_table;
    std::unique_ptr<ZSharedSessionTableScope> m_scope;
    ZRef<TLATaskRecorder> m_recorder;
    ZRef<TLATask> m_task;
};

}  // namespace

// 40000 bytes without a pause arrive in chunks of at most 16384 bytes, in
// order, then the final result.
TEST_F(TLATaskCmdTest, StreamsLargeOutputInOrderedChunks) {
    TLATaskReport final;
    std::string expected;
    while (expected.size() < 40000)
        expected += "0123456789\n";
    expected.resize(40000);
    EXPECT_EQ(run("yes 0123456789 | head -c 40000", &final), expected);
    EXPECT_GE(m_recorder->reports().size(), 4u);  // at least three chunks and the end
    EXPECT_EQ(final.number("status"), 0);
    EXPECT_EQ(final.number("exitStatus"), 0);
}

TEST_F(TLATaskCmdTest, ExitCodesAndOutputThatOutlivesTheCommand) {
    struct Case {
        const char* command;
        std::string output;
        int64_t exitStatus;
    } cases[] = {
        // Silent, ended by the time its output closed: only the final result.
        {"exit 3", "", 3},
        // Output closed while the command runs on.
        {"exec >/dev/null 2>&1; sleep 5", "", TLATaskCmd::kStillActive},
        // A child holding the pipe keeps the pump going until it ends.
        {"(sleep 1; echo late) & echo early", "early\nlate\n", 0},
        {"echo \"$LANG\" | grep -c . ; exit 300", "1\n", 44},
    };
    for (const Case& c : cases) {
        m_recorder = TLATaskRecorder::create();
        TLATaskReport final;
        EXPECT_EQ(run(c.command, &final), c.output) << c.command;
        EXPECT_EQ(final.number("status"), 0) << c.command;
        EXPECT_EQ(final.number("exitStatus"), c.exitStatus) << c.command;
    }
    EXPECT_EQ(m_recorder->reports().size(), 2u);
}

// A second start, during the run or after it, sends nothing.
TEST_F(TLATaskCmdTest, StartsOnce) {
    start(params("echo one; sleep 1; echo two").get());
    ASSERT_TRUE(m_recorder->waitForCount(1));
    m_task->startWithParams(params("echo again").get(), TLATask::kStartTimeout);
    ASSERT_TRUE(m_recorder->waitForFinished());
    m_task->startWithParams(params("echo again").get(), TLATask::kStartTimeout);
    EXPECT_EQ(m_capture.count("executing already."), 2u);
    std::string output;
    for (const TLATaskReport& r : m_recorder->reports())
        output += r.output();
    EXPECT_EQ(output, "one\ntwo\n");
}

// Characters are never split between chunks, and bytes kept back at a
// chunk's end go once the output ends.
TEST_F(TLATaskCmdTest, ChunksHoldWholeUTF8Characters) {
    TLATaskReport final;
    std::string line = "x\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80\n";
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += line;
    expected += "ab\xE2\x82";
    const std::string output =
        run("yes 'x\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80' | head -n 3000; printf 'ab\\342\\202'", &final);
    EXPECT_EQ(output, expected);
    std::vector<TLATaskReport> reports = m_recorder->reports();
    for (size_t i = 0; i + 2 < reports.size(); ++i)
        EXPECT_EQ(TLATaskCmdOutput::incompleteUTF8Tail(reports[i].output(), reports[i].output().size()), 0u) << i;
}

// Output of a command in an ISO-8859-1 locale arrives as UTF-8.
TEST_F(TLATaskCmdTest, ConvertsTheLocalesCharacterSet) {
    ZTemporaryDirectory locales;
    ASSERT_TRUE(locales.isValid());
    ZPeerOutput made = ZRunPeerCommand("localedef -i de_DE -f ISO-8859-1 " + (locales / "de_DE.ISO-8859-1") + " 2>&1");
    ASSERT_TRUE(made.ok) << made.text;
    ZScopedEnvironment path("LOCPATH", locales.path().c_str());
    ZScopedEnvironment language("LANG", "de_DE.ISO-8859-1");
    std::string charset;
    {
        // The C library keeps the LOCPATH list it reads for good: not ours.
        LeakCheckPause pause;
        charset = TLATaskCmdOutput::localeCharset();
    }
    ASSERT_EQ(charset, "ISO-8859-1");
    // The task converts from the set it is given (the default reads it as
    // above, on its own thread).
    m_task = TLATask::taskForTag(ZTestString("execute").get());
    ZRef<TLATaskCmd> task(ZConformsTo<TLATaskCmd>(m_task.get()));
    ASSERT_TRUE(task);
    task->setOutputCharset(charset);
    m_recorder->start(task.get(), params("echo \"$LANG\"; printf 'Gr\\374\\337e \\244\\n'").get());
    ASSERT_TRUE(m_recorder->waitForFinished());
    std::string output;
    for (const TLATaskReport& r : m_recorder->reports())
        output += r.output();
    EXPECT_EQ(output, "de_DE.ISO-8859-1\nGr\xC3\xBC\xC3\x9F" "e \xC2\xA4\n");
}

// Cancel ends the command with everything it started; nothing follows.
TEST_F(TLATaskCmdTest, CancelEndsTheProcessTreeThenSilence) {
    start(params("echo $$; sleep 300 & echo $!; wait").get());
    ASSERT_TRUE(m_recorder->waitForCount(1));
    std::string text;
    for (int count = 1; std::count(text.begin(), text.end(), '\n') < 2; ++count) {
        ASSERT_TRUE(m_recorder->waitForCount(static_cast<size_t>(count)));
        text = "";
        for (const TLATaskReport& r : m_recorder->reports())
            text += r.output();
    }
    std::istringstream lines(text);
    pid_t shell = 0, child = 0;
    lines >> shell >> child;
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    const size_t before = m_recorder->reports().size();
    m_task->cancel();
    EXPECT_TRUE(waitForEnd(shell));
    EXPECT_TRUE(waitForEnd(child));
    ASSERT_TRUE(m_capture.waitFor("task was cancelled."));
    EXPECT_EQ(m_recorder->reports().size(), before);
    EXPECT_EQ(m_capture.count("cancel finished."), 1u);
}

// Commands that cannot be run: -1, seq 0, no exit code, and no output.
TEST_F(TLATaskCmdTest, CommandsThatCannotRun) {
    struct Case {
        const char* what;
        ZRef<ZMutableDictionary> params;
    } cases[] = {
        {"no session id", TLATestParams({{"command", TLATestText("echo x")}})},
        {"session id as a number", TLATestParams({{"systemSessionID", TLATestNumber(5)}, {"command", TLATestText("echo x")}})},
        {"unknown session", TLATestParams({{"systemSessionID", TLATestText("9")}, {"command", TLATestText("echo x")}})},
        {"empty command", TLATestParams({{"systemSessionID", TLATestText("5")}, {"command", TLATestText("")}})},
        {"no command", TLATestParams({{"systemSessionID", TLATestText("5")}})},
        {"no parameters", nullptr},
    };
    for (const Case& c : cases) {
        m_recorder = TLATaskRecorder::create();
        start(c.params.get());
        ASSERT_TRUE(m_recorder->waitForFinished()) << c.what;
        std::vector<TLATaskReport> reports = m_recorder->reports();
        ASSERT_EQ(reports.size(), 1u) << c.what;
        EXPECT_EQ(reports[0].number("status"), -1) << c.what;
        EXPECT_EQ(reports[0].number("seq"), 0) << c.what;
        EXPECT_EQ(reports[0].number("exitStatus"), kNoExitCode) << c.what;
    }
}
