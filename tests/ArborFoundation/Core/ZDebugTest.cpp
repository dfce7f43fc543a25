#include "ArborFoundation/Core/ZDebug.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"

namespace {

// The print family formats with the library's engine, after a local time
// prefix, and ends each print with a line feed.
TEST(ZDebugPrintTest, FormatsWithTheEngine) {
    ZDebugCapture capture;
    ZDebugPrint("Fail %s:%d with %d (%s)", "src/a.cpp", 12, -501, "File: access denied");
    ZDebugPrint("obj %N, bits %b, ptr %p, %.2f", static_cast<const ZObject*>(nullptr), 5u,
                reinterpret_cast<const void*>(0xabc), 0.125);
    ZDebugPrint("caf\xC3\xA9 %s", "\xE2\x98\xBA");
    std::string text = capture.text();
    std::regex expected(
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d Fail src/a\\.cpp:12 with -501 \\(File: access denied\\)\n"
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d obj \\(null\\), bits 101, ptr abc, 0\\.13\n"
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d caf\xC3\xA9 \xE2\x98\xBA\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// Text of any length goes out whole; a unit that has no UTF-8 form (an
// unpaired surrogate) becomes U+FFFD, and a pair is kept whole wherever it lies.
TEST(ZDebugPrintTest, LongLinesAndSurrogates) {
    ZDebugCapture capture;
    std::string longText(5000, 'z');
    ZDebugPrint("%s", longText.c_str());
    // The prefix is 13 units: the pair straddles the encoder's 128-unit chunk.
    std::u16string units = std::u16string(114, u'a') + u"\U0001F600" + u"\xD800" + u"b";
    ZDebugPrint("%S", units.c_str());
    std::string text = capture.text();
    size_t firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(text.substr(13, firstEnd - 13), longText);
    EXPECT_EQ(text.substr(firstEnd + 1 + 13), std::string(114, 'a') + "\xF0\x9F\x98\x80\xEF\xBF\xBD" "b\n");
}

TEST(ZDebugPrintTest, NullFormatPrintsThePrefixAlone) {
    ZDebugCapture capture;
    ZDebugPrint(nullptr);
    EXPECT_TRUE(std::regex_match(capture.text(), std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d \n")));
}

// A failed assertion prints where it failed (with the message on a line of
// its own) and execution goes on; a passing one prints nothing.
TEST(ZDebugAssertTest, PrintsFailuresAndGoesOn) {
    ZDebugCapture capture;
    ZDebugAssert(true, "a.cpp", 1);
    ZDebugAssertWithMessage(true, "a.cpp", 2, "never %d", 1);
    ZDebugAssert(false, "src/a.cpp", 12);
    ZDebugAssertWithMessage(false, "src/b.cpp", 34, "count %d of %s", 3, "items");
    std::regex expected(
        "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ASSERTION FAILED at src/a\\.cpp:12\n"
        "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ASSERTION FAILED at src/b\\.cpp:34:\n"
        "count 3 of items\n");
    EXPECT_TRUE(std::regex_match(capture.text(), expected)) << capture.text();
}

// Objects, strings and UTF-8 text go out without a time prefix.
TEST(ZDebugPrintTest, ObjectsStringsAndUTF8) {
    ZDebugCapture capture;
    ZRef<ZString> string = ZString::stringWithUTF8String("caf\xC3\xA9");
    ZDebugPrintObject(nullptr);
    ZDebugPrintObject(string.get());
    ZDebugPrintString(string.get());
    ZDebugPrintString(nullptr);
    ZDebugPrintUTF8("line");
    ZDebugPrintUTF8(nullptr);
    EXPECT_EQ(capture.text(), "NULLcaf\xC3\xA9" "caf\xC3\xA9" "line\n\n");
}

// Hex dump lines: offset, two spaces, bytes with a space after every fourth,
// a space, the printable characters; only when the debug level admits them.
TEST(ZDebugPrintTest, HexDump) {
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0x3C + i);
    struct Case {
        const void* bytes;
        size_t count;
        int32_t level;
        const char* text;
    };
    const uint8_t abc[] = {0x41, 0x42, 0x0A};
    std::vector<Case> cases = {
        {abc, 3, 2, "0000  41420A AB.\n"},
        {bytes.data(), 20, 3,
         "0000  3C3D3E3F 40414243 44454647 48494A4B  <=>?@ABCDEFGHIJK\n"
         "0010  4C4D4E4F  LMNO\n"},
        {abc, 3, 4, ""},
        {nullptr, 3, 1, ""},
        {abc, 0, 1, ""},
    };
    for (const Case& c : cases) {
        ZDebugCapture capture;
        ZDebugHexDumpAtLevel(c.bytes, c.count, c.level);
        EXPECT_EQ(capture.text(), c.text);
    }
    ZDebugCapture capture;
    ZRef<ZData> data = ZData::dataWithBytes(abc, 3);
    ZDebugHexDumpData(data.get());
    ZDebugHexDumpData(nullptr);
    EXPECT_EQ(capture.text(), "0000  41420A AB.\n");
    // Offsets beyond four digits keep all their digits.
    char line[kZHexDumpLineCapacity];
    ZDebugFormatHexDumpLine(abc, 1, 0x12340, line);
    EXPECT_STREQ(line, "12340  41 A");
}

// The stopwatch reports its label and the seconds elapsed at debug level 3.
TEST(ZDebugStopwatchTest, ReportsAtLevelThree) {
    ZDebugStopwatch stopwatch;
    stopwatch.start("load");
    {
        ZDebugCapture capture;
        stopwatch.report();
        EXPECT_TRUE(std::regex_match(capture.text(), std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} load timeout 0\\.\\d{6}\n")))
            << capture.text();
    }
    ZDebugSetLevel(2);
    ZDebugCapture capture;
    stopwatch.report();
    ZDebugSetLevel(3);
    EXPECT_EQ(capture.text(), "");
}

}  // namespace
