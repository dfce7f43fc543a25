#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"

namespace {

ZRef<ZString> S(std::u16string_view text) { return ZString::stringWithCharacters(text.data(), text.size()); }
ZRef<ZMutableString> M(std::u16string_view text) {
    return ZMutableString::stringWithCharacters(text.data(), text.size());
}
std::u16string U(const ZString* s) { return s ? std::u16string(s->characters(), s->length()) : u"<null>"; }
std::u16string U(const ZRef<ZString>& s) { return U(s.get()); }

std::string hexOfUnits(const std::u16string& units) {
    std::string out;
    char buf[8];
    for (char16_t u : units) {
        // UTF-16LE bytes, as Python's encode('utf-16-le').hex() writes them.
        snprintf(buf, sizeof buf, "%02x%02x", u & 0xFF, u >> 8);
        out += buf;
    }
    return out;
}

std::string hexOfBytes(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char b : bytes) {
        snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

TEST(ZStringEscapeTest, AddingEscapes) {
    struct Case {
        std::u16string_view text, escaped;
    } cases[] = {
        {u"a b&c", u"a+b%26c"},
        {u"\u00E9", u"%C3%A9"},
        {u"AZaz09!'()*,-._|~", u"AZaz09!'()*,-._|~"},
        {u"/?#%+= ", u"%2F%3F%23%25%2B%3D+"},
        {u"\u20AC", u"%E2%82%AC"},
        {u"\U0001F600", u"%F0%9F%98%80"},
        {u"\x01\x7F", u"%01%7F"},
        {std::u16string_view(u"a\0b", 3), u"a%00b"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U(S(c.text)->stringByAddingPercentEscapes(kZStringEncodingUTF8)), c.escaped);
        ZRef<ZMutableString> m = M(c.text);
        EXPECT_EQ(m->addPercentEscapes(), kZOK);
        EXPECT_EQ(U(m.get()), c.escaped);
    }
    // Unpaired surrogates have no UTF-8 form and are dropped.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, u'c', 0xD83D};
    EXPECT_EQ(U(S(std::u16string_view(lone, 6))->stringByAddingPercentEscapes(0)), u"abc");
}

TEST(ZStringEscapeTest, ReplacingEscapesDecodesUTF8) {
    struct Case {
        std::u16string_view escaped, text;
        int32_t result;
    } cases[] = {
        {u"a+b%2fc", u"a b/c", kZOK},
        {u"%C3%A9", u"\u00E9", kZOK},                 // one character, not two
        {u"%c3%a9t%C3%A9", u"\u00E9t\u00E9", kZOK},
        {u"%F0%9F%98%80", u"\U0001F600", kZOK},
        {u"%E9", u"\u00E9", kZOK},                    // not UTF-8: the byte itself
        {u"%C3", u"\u00C3", kZOK},
        {u"%C3x%A9", u"\u00C3x\u00A9", kZOK},         // text between escapes ends the run
        {u"%ED%A0%80", u"\u00ED\u00A0\u0080", kZOK},  // an encoded surrogate is no character
        {u"%C0%80", u"\u00C0\u0080", kZOK},           // nor an overlong form
        {u"%zz%4g", u"%zz%4g", kZOK},                 // "%" without hex digits is text
        {u"%4", u"%4", kZErrFail},
        {u"a%E2%82%AC%", u"a\u20AC%", kZErrFail},
        {u"%%41", u"%A", kZOK},
        {std::u16string_view(u"%00", 3), std::u16string_view(u"\0", 1), kZOK},
        {u"", u"", kZOK},
    };
    for (const Case& c : cases) {
        std::string name(c.escaped.begin(), c.escaped.end());
        ZRef<ZMutableString> m = M(c.escaped);
        EXPECT_EQ(m->replacePercentEscapes(), c.result) << name;
        EXPECT_EQ(U(m.get()), c.text) << name;
        EXPECT_EQ(U(S(c.escaped)->stringByReplacingPercentEscapes(kZStringEncodingUTF8)), c.text) << name;
    }
}

TEST(ZStringEscapeTest, EscapingRoundTrips) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        int n = static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i) {
            switch (random() % 4) {
                case 0: text.push_back(static_cast<char16_t>(0x20 + random() % 0x5F)); break;
                case 1: text.push_back(static_cast<char16_t>(0x80 + random() % 0x780)); break;
                case 2: text.push_back(static_cast<char16_t>(0xE000 + random() % 0x2000)); break;
                default: {
                    uint32_t cp = 0x10000 + random() % 0x100000;
                    text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                    text.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
                }
            }
        }
        ZRef<ZString> escaped = S(text)->stringByAddingPercentEscapes(kZStringEncodingUTF8);
        EXPECT_EQ(U(escaped->stringByReplacingPercentEscapes(kZStringEncodingUTF8)), text) << hexOfUnits(text);
    }
}

// Python's urllib.parse is the peer: quote_plus with our unreserved set, and
// unquote_plus whose UTF-8 decoding falls back to Latin-1 byte by byte.
TEST(ZStringEscapeTest, AgreesWithPythonUrllib) {
    if (!ZRunPeerCommand("/usr/bin/python3 -c pass").ok)
        GTEST_SKIP() << "/usr/bin/python3 is not available";
    std::mt19937 random(11);
    std::vector<std::u16string> texts = {u"a b&c", u"\u00E9\u20AC\U0001F600", u"x=1;y=[2]{3}\"<>\\^`@$"};
    std::u16string ascii;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        ascii.push_back(c);
    texts.push_back(ascii);
    std::vector<std::u16string> escapedTexts;
    const char* pieces[] = {"%C3", "%A9", "%E2", "%82", "%AC", "%F0", "%9F", "%98", "%80", "%ED", "%A0", "%FF",
                            "%41", "%2b", "+",   "a",   "%",   "%4",  "%zz", "\xC3\xA9", "%C0", "%F4", "%90"};
    for (int round = 0; round < 100; ++round) {
        std::string s;
        int n = static_cast<int>(random() % 10);
        for (int i = 0; i < n; ++i)
            s += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        ZRef<ZString> str = ZString::stringWithUTF8String(s.c_str());
        ASSERT_NE(str, nullptr);
        escapedTexts.push_back(U(str));
    }

    std::string input;
    for (const std::u16string& t : texts)
        input += "q " + hexOfBytes(S(t)->UTF8String()) + "\n";
    for (const std::u16string& t : escapedTexts)
        input += "u " + hexOfBytes(S(t)->UTF8String()) + "\n";
    std::string file = ZWriteTemporaryFile(input);
    ASSERT_FALSE(file.empty());
    const char* script =
        "import codecs, sys, urllib.parse as p\n"
        "codecs.register_error('latin1', lambda e: (e.object[e.start:e.start+1].decode('latin-1'), e.start+1))\n"
        "for line in open(sys.argv[1]):\n"
        "    kind, _, data = line.rstrip('\\n').partition(' ')\n"
        "    s = bytes.fromhex(data).decode('utf-8')\n"
        "    if kind == 'q': print(p.quote_plus(s, safe=\"!'()*,|~\").encode('utf-16-le').hex())\n"
        "    else: print(p.unquote_plus(s, errors='latin1').encode('utf-16-le').hex())\n";
    std::string scriptFile = ZWriteTemporaryFile(script);
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + scriptFile + " " + file);
    remove(file.c_str());
    remove(scriptFile.c_str());
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), texts.size() + escapedTexts.size());
    size_t line = 0;
    for (const std::u16string& t : texts)
        EXPECT_EQ(hexOfUnits(U(S(t)->stringByAddingPercentEscapes(kZStringEncodingUTF8))), lines[line++]);
    for (const std::u16string& t : escapedTexts)
        EXPECT_EQ(hexOfUnits(U(S(t)->stringByReplacingPercentEscapes(kZStringEncodingUTF8))), lines[line++])
            << S(t)->UTF8String();
}

}  // namespace
