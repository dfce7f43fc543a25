#include "ArborFoundation/Logging/ZLog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"

namespace {

// Each test starts from a new shared logger without its debug output and
// reads what was logged from the memory ring.
class ZLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZLogger::cleanup();
        m_logger = ZLogger::shared();
        m_logger->setDebugOutput(nullptr);
    }
    void TearDown() override {
        m_logger = nullptr;
        ZLogger::cleanup();
    }

    // The messages in the ring, with the tag and object fields stripped.
    std::vector<std::string> messages() {
        std::vector<std::string> result;
        ZRef<ZArray> lines = m_logger->memoryLog();
        static const std::regex kLine(
            "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [0-9a-f]{8} (?:\\[.{16}\\] )?(?:\\[[0-9a-f]+\\] )?(.*)");
        for (uint64_t i = 0; lines && i < lines->count(); ++i) {
            const char* text = ZConformsTo<ZString>(lines->objectAtIndexUnretained(i))->UTF8String();
            std::cmatch match;
            result.push_back(std::regex_match(text, match, kLine) ? match[1].str() : std::string("<bad> ") + text);
        }
        return result;
    }

    ZRef<ZLogger> m_logger;
};

// ZLog reaches the shared logger with its tag, object and level.
TEST_F(ZLogTest, ReachesTheSharedLogger) {
    ZRef<ZString> object = ZString::stringWithUTF8String("obj");
    ZLog("ZIOLoop", object.get(), kZLogWarn, "Failed with %d %s", -5, "Invalid arguments");
    ZLog(nullptr, nullptr, kZLogInfo, nullptr);
    ZRef<ZArray> lines = m_logger->memoryLog();
    ASSERT_EQ(lines->count(), 2u);
    std::string first = ZConformsTo<ZString>(lines->objectAtIndexUnretained(0))->UTF8String();
    char address[32];
    snprintf(address, sizeof address, "[%lx] ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(
                                                    static_cast<const MObject*>(object.get()))));
    EXPECT_NE(first.find(std::string("[ZIOLoop         ] ") + address + "Failed with -5 Invalid arguments"),
              std::string::npos)
        << first;
    EXPECT_EQ(messages()[1], "");
}

// The helpers: an action prefix, descriptions, and a hex dump one entry a line.
TEST_F(ZLogTest, ActionDescriptionAndHexDump) {
    ZLogAction("UI", nullptr, "clicked %s", "OK");
    ZRef<ZString> described = ZString::stringWithUTF8String("the description");
    ZLogObjectDescription("T", nullptr, kZLogDebug, described.get());
    ZLogObjectDescription("T", nullptr, kZLogDebug, nullptr);
    const uint8_t bytes[] = {'A', 'B', '\n', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x7F, '~'};
    ZLogHexDump("T", nullptr, kZLogDebug, bytes, 3);
    ZLogHexDump("T", nullptr, kZLogDebug, bytes, sizeof bytes);
    ZLogHexDump("T", nullptr, kZLogDebug, nullptr, 5);
    ZLogHexDump("T", nullptr, kZLogDebug, bytes, 0);
    std::vector<std::string> expected = {
        "action: clicked OK",
        "the description",
        "NULL",
        "0000  41420A AB.",
        "0000  41420A00 01020304 05060708 090A0B0C  AB..............",
        "0010  7F7E .~",
    };
    EXPECT_EQ(messages(), expected);
}

// An object whose description is null logs "(null description)".
TEST_F(ZLogTest, NullDescription) {
    class Mute : public ZObject {
    public:
        ZRef<ZString> description() const override { return nullptr; }
    };
    ZRef<Mute> mute(new Mute);
    ZLogObjectDescription("T", nullptr, kZLogInfo, mute.get());
    EXPECT_EQ(messages(), std::vector<std::string>{"(null description)"});
}

// Log lines reach the debug output of the shared logger at levels 1 to 3.
TEST(ZLogDebugOutputTest, DefaultLevelsReachTheDebugOutput) {
    ZLogger::cleanup();
    ZDebugCapture capture;
    ZLog("Probe", nullptr, kZLogDebug, "debug line");
    ZLog("Probe", nullptr, 4, "too detailed");
    EXPECT_EQ(capture.count("[Probe           ] debug line\n"), 1u);
    EXPECT_EQ(capture.count("too detailed"), 0u);
    ZLogger::cleanup();
}

}  // namespace
