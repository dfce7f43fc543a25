#include "ArborFoundation/Core/ZDebug.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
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

}  // namespace
