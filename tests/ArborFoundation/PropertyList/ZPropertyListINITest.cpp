#include "ArborFoundation/PropertyList/ZPropertyListINI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/PropertyList/ZPropertyListINIReader.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

using Object = ZRef<ZObject>;

Object S(const char* utf8) { return ZTestString(utf8); }
Object I(int64_t value) { return ZNumber::numberWithLongLong(value); }
Object A(std::initializer_list<Object> elements) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const Object& e : elements)
        EXPECT_TRUE(array->addObject(e.get()).ok());
    return array;
}
// Pairs as key, value in insertion order.
ZRef<ZMutableDictionary> D(std::initializer_list<std::pair<Object, Object>> pairs) {
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        EXPECT_TRUE(dictionary->setObjectForKey(value.get(), key.get()).ok());
    return dictionary;
}

ZRef<ZData> dataOf(const std::string& text) { return ZData::dataWithBytes(text.data(), text.size()); }

std::string textOf(const ZData* data) {
    if (!data)
        return "<null>";
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

std::string utf8(const ZObject* object) {
    const ZString* string = ZConformsTo<ZString>(const_cast<ZObject*>(object));
    return string ? string->UTF8String() : "<not a string>";
}

// The writer with the key order given as strings.
std::string write(const ZDictionary* dictionary, std::initializer_list<const char*> order = {},
                  const ZString* header = nullptr, const ZDictionary* comments = nullptr, bool crlf = false) {
    ZRef<ZMutableArray> keyOrder;
    if (order.size() > 0) {
        keyOrder = ZMutableArray::array();
        for (const char* key : order)
            EXPECT_TRUE(keyOrder->addObject(S(key).get()).ok());
    }
    return textOf(ZPropertyListINI::dataWithPropertyList(const_cast<ZDictionary*>(dictionary), keyOrder.get(),
                                                         header, comments, crlf)
                      .get());
}

// Each test reads the log from a fresh shared logger's memory ring.
class ZPropertyListINITest : public ::testing::Test {
protected:
    void SetUp() override {
        ZLogger::cleanup();
        ZLogger::shared()->setDebugOutput(nullptr);
    }
    void TearDown() override { ZLogger::cleanup(); }

    std::string logged() {
        std::string text;
        ZRef<ZArray> lines = ZLogger::shared()->memoryLog();
        for (uint64_t i = 0; lines && i < lines->count(); ++i)
            text += utf8(lines->objectAtIndexUnretained(i)) + "\n";
        return text;
    }
};

// One line of text against what it reads as.
TEST_F(ZPropertyListINITest, ReadsEachKindOfLine) {
    enum Kind { kString, kTrue, kFalse, kNothing, kError };
    struct Case {
        const char* line;
        Kind kind;
        const char* key;
        const char* value;
    } cases[] = {
        {"a = b", kString, "a", " b"},
        {"a=true ", kString, "a", "true "},
        {"a=true", kTrue, "a", nullptr},
        {"a=false", kFalse, "a", nullptr},
        {"a=True", kString, "a", "True"},
        {"   ; note", kNothing, nullptr, nullptr},
        {"\t ", kNothing, nullptr, nullptr},
        {"# note", kError, nullptr, nullptr},
        {"=x", kError, nullptr, nullptr},
        {"   =x", kError, nullptr, nullptr},
        {"a=", kString, "a", ""},
        {"a==b", kString, "a", "=b"},
        {"  key with space\t=v", kString, "key with space", "v"},
        {"a=b\rc", kString, "a", "b\rc"},
        {"[section]", kError, nullptr, nullptr},
        {"\xC3\xA9t\xC3\xA9=\xE2\x82\xAC", kString, "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ZPropertyListINIError error;
        ZRef<ZMutableDictionary> result = ZPropertyListINI::propertyListWithData(dataOf(c.line).get(), &error);
        if (c.kind == kError) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(error.line, 1);
            ASSERT_NE(error.text, nullptr);
            EXPECT_EQ(utf8(error.text.get()), ZTestString(c.line)->stringByTrimmingWhitespace()->UTF8String());
            continue;
        }
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(error.line, -1);
        if (c.kind == kNothing) {
            EXPECT_EQ(result->count(), 0u);
            continue;
        }
        ASSERT_EQ(result->count(), 1u);
        Object value = result->objectForKey(S(c.key).get());
        ASSERT_NE(value, nullptr);
        if (c.kind == kString)
            EXPECT_EQ(utf8(value.get()), c.value);
        else
            EXPECT_EQ(value.get(), c.kind == kTrue ? ZNumber::trueNumber().get() : ZNumber::falseNumber().get());
    }
}

// Line numbers count every line, and the error text is the failing line
// trimmed; the caller gets nothing even though earlier lines parsed.
TEST_F(ZPropertyListINITest, ReportsTheFailingLine) {
    ZPropertyListINIError error;
    error.line = 99;
    std::string text = "; comment\r\n\r\na=1\r\n  [s]  \r\nb=2\r\n";
    EXPECT_EQ(ZPropertyListINI::propertyListWithData(dataOf(text).get(), &error), nullptr);
    EXPECT_EQ(error.line, 4);
    EXPECT_EQ(utf8(error.text.get()), "[s]");
    EXPECT_NE(logged().find("parsing failed at line 4."), std::string::npos) << logged();

    // The reader itself keeps what came before the bad line.
    ZRef<ZPropertyListINIReader> reader = ZPropertyListINIReader::readerWithData(dataOf(text).get());
    EXPECT_TRUE(reader->parse(nullptr).failed());
    ASSERT_NE(reader->result(), nullptr);
    EXPECT_EQ(reader->result()->count(), 1u);
    // A second parse starts from an empty result.
    EXPECT_TRUE(reader->parse(nullptr).failed());
    EXPECT_EQ(reader->result()->count(), 1u);

    // A later success clears what an earlier failure left in the error.
    EXPECT_NE(ZPropertyListINI::propertyListWithData(dataOf("a=1").get(), &error), nullptr);
    EXPECT_EQ(error.line, -1);
    EXPECT_EQ(error.text, nullptr);
}

TEST_F(ZPropertyListINITest, ReadsWholeTexts) {
    // CRLF and LF line ends read alike; the last line needs no line end; a
    // later equal key wins; a leading byte-order mark is not part of a key.
    for (const char* text : {"a=1\nb=two\n\n;c=3\nb=2", "a=1\r\nb=two\r\n\r\n;c=3\r\nb=2",
                             "\xEF\xBB\xBF" "a=1\nb=2\n"}) {
        SCOPED_TRACE(text);
        ZRef<ZMutableDictionary> result = ZPropertyListINI::propertyListWithData(dataOf(text).get(), nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->count(), 2u);
        EXPECT_EQ(utf8(result->objectForKey(S("a").get()).get()), "1");
        EXPECT_EQ(utf8(result->objectForKey(S("b").get()).get()), "2");
    }
}

TEST_F(ZPropertyListINITest, RefusesEmptyAndUndecodableData) {
    struct Case {
        ZRef<ZData> data;
        const char* message;
    } cases[] = {
        {nullptr, "parsing failed due to empty data."},
        {dataOf(""), "parsing failed due to empty data."},
        {dataOf("a=\xFF\xFE"), "parsing dailed due to bad data encoding."},
        {dataOf("a=\xC3"), "parsing dailed due to bad data encoding."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ZLogger::cleanup();
        ZLogger::shared()->setDebugOutput(nullptr);
        ZPropertyListINIError error;
        error.line = 5;
        error.text = ZTestString("old");
        EXPECT_EQ(ZPropertyListINI::propertyListWithData(c.data.get(), &error), nullptr);
        EXPECT_EQ(error.line, -1);
        EXPECT_EQ(error.text, nullptr);
        EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
    }
}

TEST_F(ZPropertyListINITest, ReadsFiles) {
    ZTemporaryDirectory folder;
    ASSERT_TRUE(ZWriteFile(folder / "in.tlasettings", "; exported\nname=x\nflag=false\n"));
    ZRef<ZMutableDictionary> result = ZPropertyListINI::propertyListWithContentsOfFile(
        ZTestString((folder / "in.tlasettings").c_str()).get(), nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->count(), 2u);
    EXPECT_EQ(result->objectForKey(S("flag").get()).get(), ZNumber::falseNumber().get());

    ZPropertyListINIError error;
    error.line = 3;
    EXPECT_EQ(ZPropertyListINI::propertyListWithContentsOfFile(
                  ZTestString((folder / "missing").c_str()).get(), &error),
              nullptr);
    EXPECT_EQ(error.line, -1);
}

// The plain layout: a blank line, then one line per entry.
TEST_F(ZPropertyListINITest, WritesEntriesInOrder) {
    ZRef<ZMutableDictionary> dictionary = D({{S("b"), S("true")}, {S("a"), S("1")}});
    EXPECT_EQ(write(dictionary.get(), {"a", "b"}), "\na=1\nb=true\n");
    EXPECT_EQ(write(dictionary.get(), {"a", "b"}, nullptr, nullptr, /*crlf=*/true), "\r\na=1\r\nb=true\r\n");
    // The empty dictionary gives no text at all.
    EXPECT_EQ(write(D({}).get()), "");
    // Something other than a dictionary gives no data.
    EXPECT_EQ(ZPropertyListINI::dataWithPropertyList(S("a=1").get(), nullptr, nullptr, nullptr, false), nullptr);
    EXPECT_EQ(ZPropertyListINI::dataWithPropertyList(nullptr, nullptr, nullptr, nullptr, false), nullptr);
}

// Keys the order names come first, once, when the dictionary has them; the
// rest follow in the dictionary's own order.
TEST_F(ZPropertyListINITest, OrdersKeys) {
    ZRef<ZMutableDictionary> dictionary =
        D({{S("k1"), S("1")}, {S("k2"), S("2")}, {S("k3"), S("3")}, {S("k4"), S("4")}, {S("k5"), S("5")}});
    // The table order, whatever it is.
    std::vector<std::string> tableOrder;
    ZRef<ZMutableArray> keys = dictionary->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i)
        tableOrder.push_back(utf8(keys->objectAtIndexUnretained(i)));
    auto expected = [&](std::vector<std::string> first) {
        std::string text = "\n";
        for (const std::string& key : first)
            text += key + "=" + key.substr(1) + "\n";
        for (const std::string& key : tableOrder) {
            if (std::find(first.begin(), first.end(), key) == first.end())
                text += key + "=" + key.substr(1) + "\n";
        }
        return text;
    };
    EXPECT_EQ(write(dictionary.get()), expected({}));
    EXPECT_EQ(write(dictionary.get(), {"k4", "k2"}), expected({"k4", "k2"}));
    EXPECT_EQ(write(dictionary.get(), {"k4", "missing", "k4", "k2", "k2"}), expected({"k4", "k2"}));
}

TEST_F(ZPropertyListINITest, WritesHeaderAndComments) {
    ZRef<ZMutableDictionary> dictionary = D({{S("a"), S("1")}, {S("b"), S("2")}, {S("c"), S("3")}, {S("d"), S("4")}});
    ZRef<ZString> header = ZTestString("one\ntwo");
    EXPECT_EQ(write(D({{S("a"), S("1")}}).get(), {}, header.get(), nullptr, /*crlf=*/true),
              "; one\r\n;two\r\n\r\na=1\r\n");

    // A commented entry has a blank line and its comment above it, and the
    // entry after it a blank line; a comment that is not a string counts as
    // none. Line breaks inside a comment stay comments.
    ZRef<ZMutableDictionary> comments =
        D({{S("a"), S("first")}, {S("c"), S("third\r\nline")}, {S("d"), I(1)}, {S("zz"), S("unused")}});
    EXPECT_EQ(write(dictionary.get(), {"a", "b", "c", "d"}, ZTestString("Telvane settings").get(),
                    comments.get()),
              "; Telvane settings\n"
              "\n; first\na=1\n"
              "\nb=2\n"
              "\n; third\n;line\nc=3\n"
              "\nd=4\n");
}

// What each kind of value (and key) is written as, and which are left out.
TEST_F(ZPropertyListINITest, WritesValueTexts) {
    ZRef<ZDate> date = ZDate::dateWithComponents(6, 5, 2020, 7, 8, 9, /*isUTC=*/true);
    ZRef<ZDate> undated = ZDate::dateWithTimeIntervalSince1970(std::numeric_limits<double>::quiet_NaN());
    struct Case {
        Object key;
        Object value;
        const char* text;  // null: left out
    } cases[] = {
        {S("s"), S("plain text"), "s=plain text"},
        {S("s"), S(" spaced "), "s= spaced "},
        {S("b"), ZNumber::trueNumber(), "b=true"},
        {S("i"), I(-42), "i=-42"},
        {S("l"), I(5000000000), "l=5000000000"},
        {S("u"), ZNumber::numberWithUnsignedLongLong(UINT64_MAX), "u=18446744073709551615"},
        {S("f"), ZNumber::numberWithDouble(1.5), "f=1.500000"},
        {S("d"), date, "d=2020-05-06T07:08:09"},
        {S("a"), A({S("x"), I(1)}), "a=x,1"},
        {S("a"), A({}), "a="},
        {S("a"), A({S("x"), A({S("y")})}), nullptr},
        {S("a"), A({S("x"), D({})}), nullptr},
        {S("m"), D({{S("k"), S("v")}}), nullptr},
        {S("m"), ZData::dataWithBytes("ab", 2), nullptr},
        {S("m"), undated, nullptr},
        {I(7), S("v"), "7=v"},
        {date, S("v"), "2020-05-06T07:08:09=v"},
        {A({S("k")}), S("v"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "left out");
        ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
        EXPECT_TRUE(dictionary->setObjectForKey(c.value.get(), c.key.get()).ok());
        EXPECT_TRUE(dictionary->setObjectForKey(S("kept").get(), S("zz").get()).ok());
        std::string expected = c.text ? std::string("\nzz=kept\n") + c.text + "\n" : "\nzz=kept\n";
        EXPECT_EQ(write(dictionary.get(), {"zz"}), expected);
    }
}

// No escapes exist, so a line break inside a key or value would start a new
// line and inject entries on import; such entries, and keys that would not
// read back as themselves, are refused with a logged reason.
TEST_F(ZPropertyListINITest, RefusesEntriesThatWouldNotReadBack) {
    struct Case {
        const char* key;
        const char* value;
        const char* reason;
    } cases[] = {
        {"token", "abc\nadmin=true", "its value holds a line break"},
        {"token", "abc\r\nadmin=true", "its value holds a line break"},
        {"token", "abc\radmin=true", "its value holds a line break"},
        {"a\nadmin", "true", "its key holds a line break"},
        {"a\radmin", "true", "its key holds a line break"},
        {"admin=true\nx", "1", "its key holds a line break"},
        {"admin=true", "1", "its key holds \"=\""},
        {"", "1", "its key is empty"},
        {" padded", "1", "its key has whitespace at an end"},
        {"padded\t", "1", "its key has whitespace at an end"},
        {";hidden", "1", "its key starts with \";\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ZLogger::cleanup();
        ZLogger::shared()->setDebugOutput(nullptr);
        ZRef<ZMutableDictionary> dictionary = D({{S("name"), S("kept")}, {S(c.key), S(c.value)}});
        std::string text = write(dictionary.get(), {"name"});
        EXPECT_EQ(text, "\nname=kept\n");
        EXPECT_NE(logged().find(std::string(" left out: ") + c.reason + "."), std::string::npos) << logged();
        // The refused value is a possible secret: never logged.
        EXPECT_EQ(logged().find("abc"), std::string::npos) << logged();
        ZRef<ZMutableDictionary> back = ZPropertyListINI::propertyListWithData(dataOf(text).get(), nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->count(), 1u);
        EXPECT_EQ(back->objectForKey(S("admin").get()), nullptr);
    }
}

// Whatever the writer writes reads back as the same entries (strings; the
// texts "true" and "false" come back as the shared numbers).
TEST_F(ZPropertyListINITest, RoundTrips) {
    ZRef<ZMutableDictionary> dictionary =
        D({{S("host"), S("relay.example.net:443")},
           {S("empty"), S("")},
           {S("spaces"), S("  both ends  ")},
           {S("equals"), S("a=b==c")},
           {S("semicolon"), S("; not a comment")},
           {S("unicode \xE2\x9C\x93"), S("\xF0\x9F\x98\x80 \xC3\xA9")},
           {S("flag"), ZNumber::falseNumber()},
           {S("count"), I(12)}});
    for (bool crlf : {false, true}) {
        ZRef<ZData> data = ZPropertyListINI::dataWithPropertyList(dictionary.get(), nullptr,
                                                                  ZTestString("header\nline").get(), nullptr, crlf);
        ZRef<ZMutableDictionary> back = ZPropertyListINI::propertyListWithData(data.get(), nullptr);
        ASSERT_NE(back, nullptr) << textOf(data.get());
        ASSERT_EQ(back->count(), dictionary->count());
        for (const char* key : {"host", "empty", "spaces", "equals", "semicolon", "unicode \xE2\x9C\x93"})
            EXPECT_EQ(utf8(back->objectForKey(S(key).get()).get()), utf8(dictionary->objectForKey(S(key).get()).get()))
                << key;
        EXPECT_EQ(back->objectForKey(S("flag").get()).get(), ZNumber::falseNumber().get());
        EXPECT_EQ(utf8(back->objectForKey(S("count").get()).get()), "12");
    }
}

// Random keys and values built from the characters that matter to the
// format: whatever is written reads back as a subset of the entries, each
// with its own value, and never as an entry that was not there.
TEST_F(ZPropertyListINITest, HostileTextsNeverInjectEntries) {
    static const char* const kPieces[] = {"a", "b", "=", ";", " ", "\t", "\r", "\n", "\r\n", "[", "]", "true",
                                          "\xC3\xA9"};
    std::mt19937 random(1234);
    auto text = [&](int maxPieces) {
        std::string s;
        for (int n = static_cast<int>(random() % (maxPieces + 1)); n > 0; --n)
            s += kPieces[random() % std::size(kPieces)];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
        for (int entry = 0; entry < 4; ++entry)
            EXPECT_TRUE(dictionary->setObjectForKey(S(text(4).c_str()).get(), S(text(6).c_str()).get()).ok());
        ZRef<ZData> data = ZPropertyListINI::dataWithPropertyList(dictionary.get(), nullptr, ZTestString("h").get(),
                                                                  nullptr, round % 2 == 1);
        ZRef<ZMutableDictionary> back = ZPropertyListINI::propertyListWithData(data.get(), nullptr);
        ASSERT_NE(back, nullptr) << textOf(data.get());
        ZDictionaryIterator entries(back.get(), /*keys=*/true);
        ZRef<ZObject> value;
        while (ZRef<ZObject> key = entries.nextPair(value)) {
            ZRef<ZObject> original = dictionary->objectForKey(key.get());
            ASSERT_NE(original, nullptr) << "injected key " << utf8(key.get()) << " in " << textOf(data.get());
            std::string expected = utf8(original.get());
            // The texts "true" and "false" come back as the shared numbers.
            ZNumber* flag = ZConformsTo<ZNumber>(value);
            std::string actual = flag ? (flag->boolValue() ? "true" : "false") : utf8(value.get());
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST_F(ZPropertyListINITest, WritesFiles) {
    ZTemporaryDirectory folder;
    ZRef<ZString> path = ZTestString((folder / "out.tlasettings").c_str());
    ZRef<ZMutableDictionary> dictionary = D({{S("a"), S("1")}});
    EXPECT_EQ(ZPropertyListINI::writeToFile(dictionary.get(), nullptr, nullptr, nullptr, false, path.get()), kZOK);
    EXPECT_EQ(ZReadFile(folder / "out.tlasettings"), "\na=1\n");
    // Not a dictionary: -1, and the file stays as it was.
    EXPECT_EQ(ZPropertyListINI::writeToFile(S("x").get(), nullptr, nullptr, nullptr, false, path.get()), kZErrFail);
    EXPECT_EQ(ZReadFile(folder / "out.tlasettings"), "\na=1\n");
    // A folder that does not exist.
    ZRef<ZString> nowhere = ZTestString((folder / "no/such/out.tlasettings").c_str());
    EXPECT_TRUE(ZPropertyListINI::writeToFile(dictionary.get(), nullptr, nullptr, nullptr, false, nowhere.get())
                    .failed());
}

// Python's configparser reads the text we write, given a section header in
// front (the format has none): same keys, same values, comments skipped.
TEST_F(ZPropertyListINITest, ConfigParserReadsWhatWeWrite) {
    ZRef<ZMutableDictionary> dictionary =
        D({{S("Host"), S("relay.example.net:443")},
           {S("Path"), S("C:\\Users\\x;y")},
           {S("Percent"), S("100% [sure]")},
           {S("Unicode \xE2\x9C\x93"), S("\xF0\x9F\x98\x80 \xC3\xA9")},
           {S("Flag"), ZNumber::trueNumber()},
           {S("List"), A({S("a"), I(2)})},
           {S("Empty"), S("")}});
    ZRef<ZMutableDictionary> comments = D({{S("Flag"), S("Shows the flag\nsecond line")}});
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        std::string text = write(dictionary.get(), {"Host", "Path"}, ZTestString("Telvane settings\nv1").get(),
                                 comments.get(), crlf);
        std::string path = ZWriteTemporaryFile("[s]\n" + text);
        ASSERT_FALSE(path.empty());
        ZPeerOutput output = ZRunPeerCommand(
            "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c '"
            "import configparser, sys\n"
            "p = configparser.RawConfigParser(delimiters=(\"=\",), comment_prefixes=(\";\",), strict=True)\n"
            "p.optionxform = str\n"
            "p.read(sys.argv[1], encoding=\"utf-8\")\n"
            "for k, v in sorted(p.items(\"s\")): print(k + \"|\" + v)\n"
            "' " + path);
        unlink(path.c_str());
        ASSERT_TRUE(output.ok) << output.text;
        EXPECT_EQ(output.text,
                  "Empty|\n"
                  "Flag|true\n"
                  "Host|relay.example.net:443\n"
                  "List|a,2\n"
                  "Path|C:\\Users\\x;y\n"
                  "Percent|100% [sure]\n"
                  "Unicode \xE2\x9C\x93|\xF0\x9F\x98\x80 \xC3\xA9\n");
    }
}

}  // namespace
