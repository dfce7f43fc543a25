#include "ArborFoundation/Logging/ZLogger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLoggerOutput.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestOutputStream.h"

namespace {

std::string utf8(ZObject* object) {
    auto* string = ZConformsTo<ZString>(object);
    const char* bytes = string ? string->UTF8String() : nullptr;
    return bytes ? bytes : "<not a string>";
}

std::vector<std::string> linesOf(const ZRef<ZArray>& array) {
    std::vector<std::string> lines;
    if (array)
        for (uint64_t i = 0; i < array->count(); ++i)
            lines.push_back(utf8(array->objectAtIndexUnretained(i)));
    return lines;
}

// The message part of a memory line (every field is on there).
std::string messageOf(const std::string& line) {
    std::smatch match;
    static const std::regex kLine(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [0-9a-f]{8} (?:\\[.{16}\\] )?(?:\\[[0-9a-f]+\\] )?(.*)");
    return std::regex_match(line, match, kLine) ? match[1].str() : "<bad line: " + line + ">";
}

// A logger with no outputs but those a test installs.
ZRef<ZLogger> bareLogger() {
    ZRef<ZLogger> logger = ZLogger::create();
    logger->setDebugOutput(nullptr);
    logger->setMemoryOutputCapacity(0);
    return logger;
}

// An output that notes its name in a shared record for every entry it takes.
class RecordingOutput : public ZLoggerOutput {
public:
    RecordingOutput(const char* name, std::string* record) : ZLoggerOutput(3, {}), m_name(name), m_record(record) {}
    void writeEntry(const ZLogEntry& entry) override { *m_record += std::string(m_name) + " "; }

private:
    const char* m_name;
    std::string* m_record;
};

ZLogLineFields noFields() { return ZLogLineFields{}; }

// A new logger writes to the debug output at level 3 with the time, the
// thread id, the tag and the object, and keeps the lines in memory with the
// date as well.
TEST(ZLoggerTest, NewLoggerWritesToTheDebugOutputAndMemory) {
    ZRef<ZLogger> logger = ZLogger::create();
    ZRef<ZString> object = ZString::stringWithUTF8String("obj");
    ZDebugCapture capture;
    logger->log(kZLogDebug, "ZIOLoop", object.get(), "value %d, %s", 42, "text");
    logger->log(4, "ZIOLoop", nullptr, "beyond every level");
    char threadId[16];
    snprintf(threadId, sizeof threadId, "%08x", static_cast<unsigned>(gettid()));
    std::regex debugLine(std::string("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ") + threadId +
                         " \\[ZIOLoop         \\] \\[[0-9a-f]+\\] value 42, text\n");
    EXPECT_TRUE(std::regex_match(capture.text(), debugLine)) << capture.text();

    std::vector<std::string> lines = linesOf(logger->memoryLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ") +
                                                      threadId + " \\[ZIOLoop         \\] \\[[0-9a-f]+\\] value 42, text")))
        << lines[0];
    // The memory output keeps entries of every level.
    EXPECT_EQ(messageOf(lines[1]), "beyond every level");
}

// Each output writes the entries whose level is at most its own; the memory
// output keeps all of them.
TEST(ZLoggerTest, EachOutputFiltersByItsLevel) {
    ZRef<ZLogger> logger = bareLogger();
    logger->setMemoryOutputCapacity(10);
    std::vector<ZRef<ZTestOutputStream>> streams;
    for (int32_t level = 0; level <= 3; ++level) {
        streams.push_back(ZTestOutputStream::create());
        ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(level, streams.back());
        output->setFields(noFields());
        ASSERT_EQ(logger->addOutput(output.get()).code(), kZOK);
    }
    logger->log(kZLogWarn, "T", nullptr, "warn");
    logger->logInfo("T", nullptr, "info");
    logger->log(kZLogDebug, "T", nullptr, "debug");
    EXPECT_EQ(streams[0]->text(), "");
    EXPECT_EQ(streams[1]->text(), "warn\n");
    EXPECT_EQ(streams[2]->text(), "warn\ninfo\n");
    EXPECT_EQ(streams[3]->text(), "warn\ninfo\ndebug\n");
    EXPECT_EQ(linesOf(logger->memoryLog()).size(), 3u);
    EXPECT_EQ(logger->addOutput(nullptr).code(), kZErrInvalidArguments);
}

// A stream output shows the time in brackets and the object by default.
TEST(ZLoggerTest, StreamOutputDefaults) {
    ZRef<ZLogger> logger = bareLogger();
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(kZLogInfo, stream);
    EXPECT_TRUE(logger->addOutput(output.get()).ok());
    ZRef<ZString> object = ZString::stringWithUTF8String("obj");
    logger->log(kZLogInfo, "ZIOLoop", object.get(), "hello");
    logger->log(kZLogInfo, "ZIOLoop", nullptr, "bare");
    EXPECT_TRUE(std::regex_match(stream->text(), std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[[0-9a-f]+\\] hello\n"
                                                            "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] bare\n")))
        << stream->text();
    EXPECT_EQ(ZLoggerOutputStream::outputWithStream(kZLogInfo, nullptr), nullptr);
}

// The memory ring keeps the last lines, oldest first; the array handed out
// does not change with later entries; a new capacity starts empty.
TEST(ZLoggerTest, MemoryRingKeepsTheLastLines) {
    ZRef<ZLogger> logger = bareLogger();
    logger->setMemoryOutputCapacity(3);
    for (int i = 1; i <= 5; ++i)
        logger->log(kZLogInfo, "T", nullptr, "entry %d", i);
    ZRef<ZArray> snapshot = logger->memoryLog();
    std::vector<std::string> lines = linesOf(snapshot);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(messageOf(lines[0]), "entry 3");
    EXPECT_EQ(messageOf(lines[2]), "entry 5");
    logger->log(kZLogInfo, "T", nullptr, "entry 6");
    EXPECT_EQ(messageOf(linesOf(snapshot)[0]), "entry 3");
    EXPECT_EQ(messageOf(linesOf(logger->memoryLog())[0]), "entry 4");

    logger->setMemoryOutputCapacity(2);
    EXPECT_EQ(linesOf(logger->memoryLog()).size(), 0u);
    logger->setMemoryOutputCapacity(0);
    EXPECT_EQ(logger->memoryLog(), nullptr);
}

TEST(ZLoggerTest, DefaultRingHolds500Lines) {
    ZRef<ZLogger> logger = ZLogger::create();
    logger->setDebugOutput(nullptr);
    for (int i = 1; i <= 501; ++i)
        logger->log(kZLogDebug, "T", nullptr, "%d", i);
    std::vector<std::string> lines = linesOf(logger->memoryLog());
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(messageOf(lines.front()), "2");
    EXPECT_EQ(messageOf(lines.back()), "501");
}

// A muted tag reaches no output; other tags still do.
TEST(ZLoggerTest, MutedModulesAreDropped) {
    ZRef<ZLogger> logger = bareLogger();
    logger->setMemoryOutputCapacity(10);
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(kZLogDebug, stream);
    output->setFields(noFields());
    EXPECT_TRUE(logger->addOutput(output.get()).ok());
    logger->muteModule(ZString::stringWithUTF8String("ZIOLoop").get());
    logger->muteModule(nullptr);
    logger->muteModule(ZString::string().get());
    logger->log(kZLogWarn, "ZIOLoop", nullptr, "muted");
    logger->log(kZLogWarn, "ZIOLoopX", nullptr, "kept");
    logger->log(kZLogWarn, nullptr, nullptr, "untagged");
    EXPECT_EQ(stream->text(), "kept\nuntagged\n");
    EXPECT_EQ(linesOf(logger->memoryLog()).size(), 2u);
}

// A peer's lines are all written until the program sets a limit; then a
// peer's lines of one kind past its share are left out, and summarised
// (under the tag and at the level of those left out) before the first entry
// logged once the window is over, or when the limit is lifted.
TEST(ZLoggerTest, PeerLinesAreLimitedAndSummarised) {
    ZRef<ZLogger> logger = bareLogger();
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(kZLogDebug, stream);
    output->setFields(ZLogLineFields{.showsTag = true});
    ASSERT_TRUE(logger->addOutput(output.get()).ok());
    double now = 1000;
    logger->setClock([&now] { return now; });
    for (int i = 0; i < 3; ++i)
        logger->logPeer("203.0.113.7", kZLogDebug, "Peer", nullptr, "ping %d", i);
    logger->setPeerLineLimit(2, 10.0);
    for (int i = 3; i < 8; ++i)
        logger->logPeer("203.0.113.7", kZLogDebug, "Peer", nullptr, "ping %d", i);
    logger->logPeer("203.0.113.7", kZLogInfo, "Peer", nullptr, "hello");
    logger->logPeer("198.51.100.1", kZLogDebug, "Peer", nullptr, "ping %d", 9);
    now += 9.5;
    logger->log(kZLogInfo, "Other", nullptr, "within the window");
    now += 0.5;
    logger->log(kZLogInfo, "Other", nullptr, "after the window");
    for (int i = 10; i < 13; ++i)
        logger->logPeer("203.0.113.7", kZLogDebug, "Peer", nullptr, "ping %d", i);
    logger->setPeerLineLimit(0);
    logger->logPeer("203.0.113.7", kZLogDebug, "Peer", nullptr, "ping %d", 13);
    EXPECT_EQ(stream->text(),
              "[Peer            ] ping 0\n[Peer            ] ping 1\n[Peer            ] ping 2\n"
              "[Peer            ] ping 3\n[Peer            ] ping 4\n[Peer            ] hello\n"
              "[Peer            ] ping 9\n[Other           ] within the window\n"
              "[Peer            ] \u2026 3 more from 203.0.113.7 in 1 s (ping %d)\n[Other           ] after the window\n"
              "[Peer            ] ping 10\n[Peer            ] ping 11\n"
              "[Peer            ] \u2026 1 more from 203.0.113.7 in 1 s (ping %d)\n[Peer            ] ping 13\n");
}

// Outputs are written in the order installed; replacing one of a kind
// removes the old one (which then gets nothing) and appends the new one.
TEST(ZLoggerTest, OutputsOfAKindAreReplaced) {
    ZRef<ZLogger> logger = bareLogger();
    std::string record;
    ZRef<RecordingOutput> debug(new RecordingOutput("debug", &record));
    ZRef<RecordingOutput> stdErr(new RecordingOutput("stderr", &record));
    ZRef<RecordingOutput> stdOut(new RecordingOutput("stdout", &record));
    ZRef<RecordingOutput> extra(new RecordingOutput("extra", &record));
    ZRef<RecordingOutput> debug2(new RecordingOutput("debug2", &record));
    logger->setDebugOutput(debug.get());
    logger->setStdErrOutput(stdErr.get());
    EXPECT_TRUE(logger->addOutput(extra.get()).ok());
    logger->setStdOutOutput(stdOut.get());
    logger->log(kZLogWarn, "T", nullptr, "one");
    EXPECT_EQ(record, "debug stderr extra stdout ");
    record.clear();
    logger->setDebugOutput(debug2.get());
    logger->setStdErrOutput(nullptr);
    logger->log(kZLogWarn, "T", nullptr, "two");
    EXPECT_EQ(record, "extra stdout debug2 ");
    EXPECT_EQ(stdErr->retainCount(), 1);
}

// An entry logged from inside an output's write is dropped instead of
// recursing.
TEST(ZLoggerTest, LoggingFromInsideAnOutputIsDropped) {
    class LoggingStream : public ZTestOutputStream {
    public:
        ZLogger* logger = nullptr;
        ZResult write(const void* bytes, uint64_t length) override {
            logger->log(kZLogWarn, "Inner", nullptr, "from the write");
            return ZTestOutputStream::write(bytes, length);
        }
    };
    ZRef<ZLogger> logger = bareLogger();
    ZRef<LoggingStream> stream(new LoggingStream);
    stream->logger = logger.get();
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(kZLogDebug, stream);
    output->setFields(noFields());
    EXPECT_TRUE(logger->addOutput(output.get()).ok());
    logger->log(kZLogWarn, "Outer", nullptr, "outer");
    logger->log(kZLogWarn, "Outer", nullptr, "again");
    EXPECT_EQ(stream->text(), "outer\nagain\n");
}

// Lines from many threads arrive whole, one per entry.
TEST(ZLoggerTest, ThreadsLogWholeLines) {
    ZRef<ZLogger> logger = bareLogger();
    logger->setMemoryOutputCapacity(100000);
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    ZRef<ZLoggerOutputStream> output = ZLoggerOutputStream::outputWithStream(kZLogDebug, stream);
    output->setShowsTag(true);
    output->setShowsThreadId(true);
    EXPECT_TRUE(logger->addOutput(output.get()).ok());
    constexpr int kThreads = 8;
    constexpr int kEntries = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kEntries; ++i)
                logger->log(kZLogInfo, "Worker", nullptr, "thread %d entry %d %s", t, i, "with some more text to write");
        });
    for (std::thread& thread : threads)
        thread.join();
    std::istringstream text(stream->text());
    std::regex line("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} [0-9a-f]{8} \\[Worker          \\] thread \\d entry \\d+ with some more text to write");
    int count = 0;
    for (std::string l; std::getline(text, l); ++count)
        ASSERT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(count, kThreads * kEntries);
    EXPECT_EQ(linesOf(logger->memoryLog()).size(), static_cast<size_t>(kThreads * kEntries));
}

// Standard error and standard output get their lines on the descriptors
// themselves.
TEST(ZLoggerTest, StandardErrorAndOutput) {
    struct Case {
        int descriptor;
        ZRef<ZLoggerOutput> output;
    };
    std::vector<Case> cases = {{STDERR_FILENO, ZLoggerOutputStdErr::create(kZLogInfo)},
                               {STDOUT_FILENO, ZLoggerOutputStdOut::create(kZLogInfo)}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        ASSERT_TRUE(c.output);
        c.output->setFields(noFields());
        ZRef<ZLogger> logger = bareLogger();
        logger->setStdErrOutput(c.output.get());
        char path[] = "/tmp/zlogger-fd-XXXXXX";
        int file = mkstemp(path);
        ASSERT_GE(file, 0);
        fflush(nullptr);
        int saved = dup(c.descriptor);
        dup2(file, c.descriptor);
        logger->log(kZLogInfo, "T", nullptr, "to the descriptor");
        logger->log(kZLogDebug, "T", nullptr, "filtered");
        dup2(saved, c.descriptor);
        close(saved);
        close(file);
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unlink(path);
        EXPECT_EQ(text, "to the descriptor\n");
    }
    EXPECT_NE(ZConformsTo<ZLoggerOutputStream>(cases[0].output), nullptr);
    EXPECT_NE(ZConformsTo<ZLoggerOutputStdErr>(cases[0].output), nullptr);
    EXPECT_EQ(ZConformsTo<ZLoggerOutputStdOut>(cases[0].output), nullptr);
    EXPECT_NE(ZConformsTo<ZLoggerOutput>(cases[1].output), nullptr);
}

// A file output appends to the file, creating it when missing; a path that
// cannot be opened gives no output.
TEST(ZLoggerTest, FileOutputAppends) {
    char directory[] = "/tmp/zlogger-file-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string path = std::string(directory) + "/log.txt";
    {
        std::ofstream(path) << "before\n";
    }
    ZRef<ZLoggerOutputStream> output =
        ZLoggerOutputStream::outputWithFile(kZLogDebug, ZString::stringWithUTF8String(path.c_str()).get());
    ASSERT_TRUE(output);
    output->setFields(noFields());
    ZRef<ZLogger> logger = bareLogger();
    EXPECT_TRUE(logger->addOutput(output.get()).ok());
    logger->log(kZLogWarn, "T", nullptr, "after");
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "before\nafter\n");
    std::string missing = std::string(directory) + "/no/such/dir/log.txt";
    EXPECT_EQ(ZLoggerOutputStream::outputWithFile(kZLogDebug, ZString::stringWithUTF8String(missing.c_str()).get()), nullptr);
    EXPECT_EQ(ZLoggerOutputStream::outputWithFile(kZLogDebug, nullptr), nullptr);
    unlink(path.c_str());
    rmdir(directory);
}

// The service's loggers start with a standard-error output between the debug
// and the memory outputs.
TEST(ZLoggerTest, ServiceLoggersStartWithStandardError) {
    ZLogger::setStdErrOutputByDefault(true);
    ZRef<ZLogger> logger = ZLogger::create();
    ZLogger::setStdErrOutputByDefault(false);
    logger->setDebugOutput(nullptr);
    char path[] = "/tmp/zlogger-service-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    fflush(nullptr);
    int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    logger->log(kZLogDebug, "ZService", nullptr, "console");
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} [0-9a-f]{8} \\[ZService        \\] console\n")))
        << text;
    EXPECT_EQ(linesOf(logger->memoryLog()).size(), 1u);
}

// The shared logger is made once; cleanup lets it go (warning when others
// still hold it) and the next use makes a new one.
TEST(ZLoggerTest, SharedLoggerAndCleanup) {
    ZRef<ZLogger> first = ZLogger::shared();
    ASSERT_TRUE(first);
    EXPECT_EQ(ZLogger::shared(), first);
    {
        ZDebugCapture capture;
        ZLogger::cleanup();
        EXPECT_EQ(capture.count("[ZLogger] warn clean with retain count > 1\n"), 1u);
    }
    ZRef<ZLogger> second = ZLogger::shared();
    EXPECT_NE(second, first);
    second = nullptr;
    ZDebugCapture capture;
    ZLogger::cleanup();
    ZLogger::cleanup();
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(ZConformsTo<ZLogger>(first), first.get());
}

}  // namespace
