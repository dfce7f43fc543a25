#include "ArborFoundation/Logging/ZLogEntry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZTextToString.h"

namespace {

// 2001-01-12 13:46:40.25 UTC as seconds since the reference date.
constexpr double kEntryTime = 1000000.25;

// The local date and time of kEntryTime as the line layout writes them.
std::string localText(bool withDate) {
    time_t unix = 978307200 + 1000000;
    struct tm local;
    localtime_r(&unix, &local);
    char text[64];
    if (withDate)
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.250", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    else
        snprintf(text, sizeof text, "%02d:%02d:%02d.250", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string utf8(const ZChar* units, uint64_t count) {
    ZRef<ZString> string = ZString::stringWithCharacters(units, count);
    const char* bytes = string ? string->UTF8String() : nullptr;
    return bytes ? bytes : "<unencodable>";
}

std::string lineOf(const ZLogEntry& entry, const ZLogLineFields& fields) {
    ZFormatBufferSink sink;
    entry.format(sink, fields);
    return utf8(sink.units(), sink.length());
}

ZLogEntry sampleEntry(const char* tag, const std::u16string& message) {
    ZLogEntry entry;
    entry.time = kEntryTime;
    entry.level = 2;
    entry.tag = tag;
    entry.object = reinterpret_cast<const void*>(uintptr_t{0x7f00abc0});
    entry.message = message.data();
    entry.messageLength = message.size();
    entry.threadId = 0x1a2c;
    entry.threadName = "Main";
    return entry;
}

// Each switch adds its field in the fixed order; the time stands bare when
// the tag is shown and in brackets when it is not.
TEST(ZLogEntryTest, LineLayoutFollowsTheSwitches) {
    const std::u16string message = u"hello";
    const std::string time = localText(false);
    const std::string dateTime = localText(true);
    struct Case {
        ZLogLineFields fields;
        const char* tag;
        std::string line;
    };
    std::vector<Case> cases = {
        {{true, true, true, true, true}, "ZIOLoop", dateTime + " 00001a2c [ZIOLoop         ] [7f00abc0] hello"},
        {{true, false, false, false, true}, "ZIOLoop", "[" + time + "] [7f00abc0] hello"},
        {{true, false, true, true, true}, "ZIOLoop", time + " 00001a2c [ZIOLoop         ] [7f00abc0] hello"},
        {{true, true, false, false, false}, "ZIOLoop", "[" + dateTime + "] hello"},
        // The date alone gives an empty time part.
        {{false, true, false, false, false}, "ZIOLoop", "[] hello"},
        {{false, true, false, true, false}, "ZIOLoop", " [ZIOLoop         ] hello"},
        {{false, false, false, false, false}, "ZIOLoop", "hello"},
        {{false, false, true, false, false}, "ZIOLoop", "00001a2c hello"},
        // A tag is cut to 16 bytes; no tag, no brackets.
        {{false, false, false, true, false}, "ABCDEFGHIJKLMNOPQRST", "[ABCDEFGHIJKLMNOP] hello"},
        {{false, false, false, true, false}, "Exactly16Chars..", "[Exactly16Chars..] hello"},
        {{false, false, false, true, false}, nullptr, "hello"},
        // A cut never splits a UTF-8 sequence: the 16th and 17th bytes are é.
        {{false, false, false, true, false}, "ABCDEFGHIJKLMNO\xC3\xA9", "[ABCDEFGHIJKLMNO ] hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lineOf(sampleEntry(c.tag, message), c.fields), c.line);
    }
    // No object, no brackets; the message is written as it is, surrogates and all.
    const std::u16string emoji = u"\U0001F600 x";
    ZLogEntry entry = sampleEntry("T", emoji);
    entry.object = nullptr;
    EXPECT_EQ(lineOf(entry, {false, false, false, false, true}), "\xF0\x9F\x98\x80 x");
}

// Milliseconds are the fraction cut, not rounded; times no clock gives do not
// break the layout.
TEST(ZLogEntryTest, MillisecondsAreCut) {
    const std::u16string message = u"m";
    ZLogEntry entry = sampleEntry(nullptr, message);
    entry.time = 1000000.9996;
    std::string line = lineOf(entry, {true, false, false, true, false});
    EXPECT_EQ(line.substr(8), ".999 m") << line;
    for (double odd : {std::nan(""), 1e300, -1e300}) {
        entry.time = odd;
        EXPECT_EQ(lineOf(entry, {true, true, false, true, false}).size(), 23u + 1 + 1);
    }
}

// Into a text output the line goes as one write.
TEST(ZLogEntryTest, FormatsIntoATextOutput) {
    ZRef<ZMutableString> string = ZMutableString::string();
    ZRef<ZTextToString> text = ZTextToString::create(string);
    const std::u16string message = u"done";
    EXPECT_EQ(sampleEntry("Tag", message).format(*text, {false, false, true, true, false}).code(), kZOK);
    EXPECT_EQ(utf8(string->characters(), string->length()), "00001a2c [Tag             ] done");
    EXPECT_EQ(sampleEntry("Tag", message).messageString()->length(), 4u);
}

}  // namespace
