#include "ArborFoundation/Localization/ZLocalizedStringsLoader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pairs = std::map<std::u16string, std::u16string>;

constexpr char16_t kNoMark = 0;  // no byte-order mark

// The units of the text as a table: little-endian unless the mark is FE FF.
Bytes tableBytes(const std::u16string& text, char16_t mark = u'\uFEFF', bool isBigEndian = false) {
    Bytes bytes;
    auto put = [&](char16_t unit) {
        uint8_t high = static_cast<uint8_t>(unit >> 8);
        uint8_t low = static_cast<uint8_t>(unit & 0xFF);
        bytes.push_back(isBigEndian ? high : low);
        bytes.push_back(isBigEndian ? low : high);
    };
    if (mark != kNoMark)
        put(mark);
    for (char16_t unit : text)
        put(unit);
    return bytes;
}

std::u16string units(const ZObject* object) {
    const ZString* s = ZConformsTo<ZString>(const_cast<ZObject*>(object));
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s->characters()), s->length()) : u"<not a string>";
}

struct LoadOutcome {
    ZResult result;
    Pairs pairs;
};

LoadOutcome load(const Bytes& bytes) {
    ZRef<ZData> data = ZData::dataWithBytes(bytes.data(), bytes.size());
    ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithData(data.get());
    ZRef<ZLocalizedStringsLoader> loader = ZLocalizedStringsLoader::loaderWithStream(stream.get());
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    LoadOutcome outcome;
    outcome.result = loader->load(dictionary.get());
    ZDictionaryIterator it(dictionary.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = it.nextPair(value))
        outcome.pairs[units(key.get())] = units(value.get());
    return outcome;
}

// The loader's log lines in the shared logger's memory ring.
class ZLocalizedStringsLoaderTest : public ::testing::Test {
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
    std::string logText() {
        std::string all;
        ZRef<ZArray> lines = m_logger->memoryLog();
        for (uint64_t i = 0; lines && i < lines->count(); ++i)
            all += std::string(ZConformsTo<ZString>(lines->objectAtIndexUnretained(i))->UTF8String()) + "\n";
        return all;
    }
    ZRef<ZLogger> m_logger;
};

struct TableCase {
    const char* name;
    Bytes bytes;
    int32_t result;
    Pairs pairs;  // what the dictionary holds afterwards
};

// Valid tables, their layouts and the text inside strings.
TEST_F(ZLocalizedStringsLoaderTest, ReadsPairs) {
    const std::u16string line = u"\"a\" = \"b\";\n\n";
    const Pairs ab = {{u"a", u"b"}};
    const std::vector<TableCase> cases = {
        {"little-endian with mark", tableBytes(line), kZOK, ab},
        {"little-endian without mark", tableBytes(line, kNoMark), kZOK, ab},
        {"big-endian with mark", tableBytes(line, u'\uFEFF', /*isBigEndian=*/true), kZOK, ab},
        {"only =", tableBytes(u"\"a\"=\"b\""), kZOK, ab},
        {"only a space", tableBytes(u"\"a\" \"b\""), kZOK, ab},
        {"tabs, returns and repeated separators", tableBytes(u"\r\n\t\"a\"\t==\r\n\"b\";;\r\n"), kZOK, ab},
        {"the mark alone", tableBytes(u""), kZOK, {}},
        {"escapes", tableBytes(u"\"k\" = \"q\\\"\\\\\\n\\q=;\";"), kZOK, {{u"k", u"q\"\\\nq=;"}}},
        {"escapes in keys", tableBytes(u"\"a\\\"b\" = \"c\";"), kZOK, {{u"a\"b", u"c"}}},
        {"empty key and value", tableBytes(u"\"\" = \"\";"), kZOK, {{u"", u""}}},
        {"comment then a pair", tableBytes(u"/* note = \"x\"; / */\n\"a\" = \"b\";"), kZOK, ab},
        {"comment of only stars pairs", tableBytes(u"/**/\"a\" = \"b\";/**/"), kZOK, ab},
        {"later value wins", tableBytes(u"\"a\" = \"x\";\n\"a\" = \"b\";"), kZOK, ab},
        {"key without value dropped", tableBytes(u"\"a\" = \"b\";\n\"c\""), kZOK, ab},
        {"comment drops an open key", tableBytes(u"\"x\" /* */ \"a\" = \"b\";"), kZOK, ab},
        {"non-ASCII and surrogates in strings", tableBytes(u"\"Цвет\" = \"色彩 \U0001F600\";"), kZOK,
         {{u"Цвет", u"色彩 \U0001F600"}}},
        // U+013D, U+015C and U+0122 carry "=", "\" and the quote in their low
        // byte: inside a string they are plain text.
        {"units with a high byte in strings", tableBytes(u"\"\u015C\" = \"\u0122\u013D\";"), kZOK,
         {{u"\u015C", u"\u0122\u013D"}}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadOutcome outcome = load(c.bytes);
        EXPECT_EQ(outcome.result.code(), c.result);
        EXPECT_EQ(outcome.pairs, c.pairs);
    }
}

// Invalid tables fail with -1 and keep only what was stored before the error.
TEST_F(ZLocalizedStringsLoaderTest, RejectsInvalidTables) {
    const Pairs ab = {{u"a", u"b"}};
    const std::vector<TableCase> cases = {
        {"empty", {}, kZErrFail, {}},
        {"one byte", {0xFF}, kZErrFail, {}},
        {"a letter first", tableBytes(u"a = \"b\";"), kZErrFail, {}},
        {"a letter after a pair", tableBytes(u"\"a\" = \"b\";\nx\"c\" = \"d\";"), kZErrFail, ab},
        {"lone star in a comment", tableBytes(u"/* a * b */\"a\" = \"b\";"), kZErrFail, {}},
        {"ends inside a comment", tableBytes(u"\"a\" = \"b\";\n/* open"), kZErrFail, ab},
        {"ends with a star in a comment", tableBytes(u"/* open *"), kZErrFail, {}},
        {"ends inside a string", tableBytes(u"\"a\" = \"b\";\n\"c\" = \"d"), kZErrFail, ab},
        {"ends after a backslash", tableBytes(u"\"a\" = \"b\\"), kZErrFail, {}},
        {"slash without star", tableBytes(u"// note\n\"a\" = \"b\";"), kZErrFail, {}},
        {"slash at the end", tableBytes(u"\"a\" = \"b\";/"), kZErrFail, ab},
        {"star outside", tableBytes(u"*/ \"a\" = \"b\";"), kZErrFail, {}},
        {"backslash outside", tableBytes(u"\\\"a\" = \"b\";"), kZErrFail, {}},
        {"non-ASCII outside", tableBytes(u"\u00A0\"a\" = \"b\";"), kZErrFail, {}},
        {"quote in the low byte outside", tableBytes(u"\u0122a\" = \"b\";"), kZErrFail, {}},
        {"NUL outside", tableBytes(std::u16string(u"\"a\" = \"b\";\0", 11)), kZErrFail, ab},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadOutcome outcome = load(c.bytes);
        EXPECT_EQ(outcome.result.code(), c.result);
        EXPECT_EQ(outcome.pairs, c.pairs);
    }
    EXPECT_EQ(logText().find("localized strings"), std::string::npos) << "no count for a failed table";
}

// A table cut in the middle of a unit is treated as truncated, not read as
// if the half unit were absent.
TEST_F(ZLocalizedStringsLoaderTest, OddLengthFails) {
    Bytes bytes = tableBytes(u"\"a\" = \"b\";\n");
    bytes.push_back(' ');
    EXPECT_EQ(load(bytes).result.code(), kZErrFail);
}

// A table larger than the read block, with strings crossing block borders.
TEST_F(ZLocalizedStringsLoaderTest, ReadsLargeTables) {
    std::u16string text;
    Pairs expected;
    for (int i = 0; i < 1500; ++i) {
        std::string n = std::to_string(i);
        std::u16string key(n.begin(), n.end());
        std::u16string value = u"Значение " + key + std::u16string(i % 37, u'x');
        text += u"\"" + key + u"\" = \"" + value + u"\";\n\n";
        expected[key] = value;
    }
    for (bool isBigEndian : {false, true}) {
        LoadOutcome outcome = load(tableBytes(text, u'\uFEFF', isBigEndian));
        EXPECT_EQ(outcome.result.code(), kZOK);
        EXPECT_EQ(outcome.pairs, expected);
    }
    EXPECT_NE(logText().find("found 1500 localized strings."), std::string::npos) << logText();
}

// The count counts stored pairs (a replaced key too); a loader runs once and
// then repeats its answer.
TEST_F(ZLocalizedStringsLoaderTest, LogsCountAndRunsOnce) {
    for (auto [text, result, state] :
         {std::tuple{std::u16string(u"\"a\" = \"1\"; \"a\" = \"2\"; \"b\" = \"3\"; \"c\""), kZOK,
                     ZLocalizedStringsLoader::kStateFinished},
          std::tuple{std::u16string(u"\"a\" = \"1\"; ?"), kZErrFail, ZLocalizedStringsLoader::kStateFailed}}) {
        Bytes bytes = tableBytes(text);
        ZRef<ZData> data = ZData::dataWithBytes(bytes.data(), bytes.size());
        ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithData(data.get());
        ZRef<ZLocalizedStringsLoader> loader = ZLocalizedStringsLoader::loaderWithStream(stream.get());
        EXPECT_EQ(loader->state(), ZLocalizedStringsLoader::kStateNotRun);
        ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
        EXPECT_EQ(loader->load(dictionary.get()).code(), result);
        EXPECT_EQ(loader->state(), state);
        ZRef<ZMutableDictionary> second = ZMutableDictionary::dictionary();
        EXPECT_EQ(loader->load(second.get()).code(), result);
        EXPECT_EQ(second->count(), 0u) << "the second call reads nothing";
    }
    std::string log = logText();
    EXPECT_NE(log.find("[LocalizedStrings] "), std::string::npos) << log;
    EXPECT_NE(log.find("found 3 localized strings."), std::string::npos) << log;
    EXPECT_EQ(log.find("found 1 localized strings."), std::string::npos) << log;
}

TEST_F(ZLocalizedStringsLoaderTest, NullArguments) {
    EXPECT_FALSE(ZLocalizedStringsLoader::loaderWithStream(nullptr));
    Bytes bytes = tableBytes(u"\"a\" = \"b\";");
    ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithBytes(bytes.data(), bytes.size());
    ZRef<ZLocalizedStringsLoader> loader = ZLocalizedStringsLoader::loaderWithStream(stream.get());
    EXPECT_EQ(loader->load(nullptr).code(), kZErrFail);
    EXPECT_TRUE(ZConformsTo<ZLocalizedStringsLoader>(loader.get()));
    EXPECT_STREQ(loader->className(), "ZLocalizedStringsLoader");
}

}  // namespace
