#include "ArborFoundation/Text/ZUnicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Support/ZDebugCapture.h"

namespace {

std::string bytesOf(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string hexOfUnits(const std::u16string& units) {
    std::string bytes;
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return hexOf(bytes);
}

struct DecodeCase {
    std::string bytes;
    bool isOK;
    std::u16string units;      // when isOK
    std::string message;       // when not
    bool isMessageBeforeDump;  // when not
};

TEST(ZUnicodeTest, UTF8ToUTF16DecodesAndReportsEachFailure) {
    const DecodeCase cases[] = {
        {"", true, u"", "", false},
        {"abc", true, u"abc", "", false},
        {bytesOf({0xC3, 0xA9}), true, u"\u00E9", "", false},
        {bytesOf({0xE2, 0x82, 0xAC}), true, u"\u20AC", "", false},
        {bytesOf({0xF0, 0x9F, 0x98, 0x80}), true, u"\xD83D\xDE00", "", false},
        {bytesOf({0xF4, 0x8F, 0xBF, 0xBF}), true, u"\xDBFF\xDFFF", "", false},
        // Overlong forms are accepted, two-, three- and four-byte.
        {bytesOf({0xC0, 0x80}), true, std::u16string(1, u'\0'), "", false},
        {bytesOf({0xE0, 0x81, 0x81}), true, u"A", "", false},
        {bytesOf({0xF0, 0x80, 0x81, 0x81}), true, u"A", "", false},
        // Surrogates and values beyond Unicode.
        {bytesOf({0xED, 0xA0, 0x80}), false, u"", "conv utf8 fail surrogate1", false},
        {bytesOf({0xF0, 0x8D, 0xA0, 0x80}), false, u"", "utf8 fail surrogate1", false},
        {bytesOf({0xF4, 0x90, 0x80, 0x80}), false, u"", "utf8 fail surrogate1", false},
        // Broken sequences.
        {bytesOf({0xC3}), false, u"", "conv utf8 fail1", true},
        {bytesOf({0xC3, 0x41}), false, u"", "conv utf8 fail1", true},
        {bytesOf({0xE2, 0x82}), false, u"", "conv utf8 fail2", false},
        {bytesOf({0xE2, 0x82, 0x41}), false, u"", "conv utf8 fail2", false},
        {bytesOf({0xF0, 0x9F, 0x98}), false, u"", "conv utf8 fail2", false},
        {bytesOf({0x80}), false, u"", "conv utf8 fail3", false},
        {bytesOf({0x41, 0xBF}), false, u"", "conv utf8 fail3", false},
        {bytesOf({0xF8, 0x80, 0x80, 0x80, 0x80}), false, u"", "conv utf8 fail3", false},
        {bytesOf({0xFF}), false, u"", "conv utf8 fail3", false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(hexOf(c.bytes));
        ZDebugCapture capture;
        std::vector<ZChar> out(c.bytes.size() + 1, 0xFFFF);
        uint64_t units = 12345;
        bool isOK = ZUTF8ToUTF16(out.data(), c.bytes.data(), c.bytes.size(), &units);
        ASSERT_EQ(isOK, c.isOK);
        std::string printed = capture.text();
        if (c.isOK) {
            EXPECT_EQ(std::u16string(out.data(), units), c.units);
            EXPECT_EQ(printed, "");
            continue;
        }
        EXPECT_EQ(units, 12345u) << "the count is not stored on failure";
        size_t message = printed.find(" " + c.message + "\n");
        size_t dump = printed.find("0000  ");
        ASSERT_NE(message, std::string::npos) << printed;
        ASSERT_NE(dump, std::string::npos) << printed;
        EXPECT_EQ(message < dump, c.isMessageBeforeDump) << printed;
        EXPECT_EQ(capture.count("fail"), 1u) << printed;
    }
}

TEST(ZUnicodeTest, FailuresAreSilentBelowDebugLevelThree) {
    ZDebugCapture capture;
    ZDebugSetLevel(2);
    ZChar out[4];
    uint64_t units = 0;
    EXPECT_FALSE(ZUTF8ToUTF16(out, "\xC3", 1, &units));
    EXPECT_FALSE(ZUTF8ToUTF16(out, "\xED\xA0\x80", 3, &units));
    ZDebugSetLevel(3);
    EXPECT_EQ(capture.text(), "");
}

TEST(ZUnicodeTest, UTF8ToUTF32SkipsTheRangeTests) {
    struct Case {
        std::string bytes;
        bool isOK;
        std::vector<uint32_t> codePoints;
        const char* message;
    };
    const Case cases[] = {
        {bytesOf({0x41, 0xC3, 0xA9}), true, {0x41, 0xE9}, nullptr},
        {bytesOf({0xF0, 0x9F, 0x98, 0x80}), true, {0x1F600}, nullptr},
        {bytesOf({0xED, 0xA0, 0x80}), true, {0xD800}, nullptr},
        {bytesOf({0xF7, 0xBF, 0xBF, 0xBF}), true, {0x1FFFFF}, nullptr},
        {bytesOf({0xC3}), false, {}, "conv utf8 fail1"},
        {bytesOf({0xF0, 0x9F}), false, {}, "conv utf8 fail2"},
        {bytesOf({0x80}), false, {}, "conv utf8 fail3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexOf(c.bytes));
        ZDebugCapture capture;
        std::vector<uint32_t> out(c.bytes.size());
        uint64_t n = 0;
        ASSERT_EQ(ZUTF8ToUTF32(out.data(), c.bytes.data(), c.bytes.size(), &n), c.isOK);
        if (c.isOK) {
            out.resize(n);
            EXPECT_EQ(out, c.codePoints);
        } else {
            EXPECT_EQ(capture.count(std::string(" ") + c.message + "\n"), 1u) << capture.text();
        }
    }
}

TEST(ZUnicodeTest, SequenceLengthOfEveryLeadByte) {
    for (int b = 0; b < 256; ++b) {
        int expected = b < 0x80 ? 1 : b < 0xC0 ? -1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : -1;
        EXPECT_EQ(ZUTF8SequenceLength(static_cast<uint8_t>(b)), expected) << b;
    }
}

TEST(ZUnicodeTest, UTF8LengthInUTF16CountsUnitsOrReports) {
    struct Case {
        std::string bytes;
        int64_t units;
        const char* message;
    };
    const Case cases[] = {
        {"", 0, nullptr},
        {"abc", 3, nullptr},
        {bytesOf({0xC3, 0xA9, 0xE2, 0x82, 0xAC}), 2, nullptr},
        {bytesOf({0xF0, 0x9F, 0x98, 0x80}), 2, nullptr},
        // The check looks at shapes only; the decoder refuses surrogates.
        {bytesOf({0xED, 0xA0, 0x80}), 1, nullptr},
        {bytesOf({0x41, 0xC3}), -1, "len utf8 fail1"},
        {bytesOf({0xE2, 0x82}), -1, "len utf8 fail2"},
        {bytesOf({0xF0, 0x9F, 0x98, 0x41}), -1, "len utf8 fail2"},
        {bytesOf({0x80}), -1, "len utf8 fail3"},
        {bytesOf({0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}), -1, "len utf8 fail3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexOf(c.bytes));
        ZDebugCapture capture;
        EXPECT_EQ(ZUTF8LengthInUTF16(c.bytes.data(), c.bytes.size()), c.units);
        if (c.message) {
            std::string printed = capture.text();
            size_t message = printed.find(std::string(" ") + c.message + "\n");
            ASSERT_NE(message, std::string::npos) << printed;
            EXPECT_LT(message, printed.find("0000  ")) << "message, then the dump";
        } else {
            EXPECT_EQ(capture.text(), "");
        }
    }
}

TEST(ZUnicodeTest, UTF16ToUTF8EncodesAndStopsAtTheFailingUnit) {
    struct Case {
        std::u16string units;
        bool isUTF8;
        bool isOK;
        std::string bytes;  // written so far
        uint64_t index;     // units consumed, or the failing unit
    };
    const Case cases[] = {
        {u"", true, true, "", 0},
        {u"abc", false, true, "abc", 3},
        {u"\xD83D\xDE00", true, true, bytesOf({0xF0, 0x9F, 0x98, 0x80}), 2},
        {u"\xD800\xDC00", true, true, bytesOf({0xF0, 0x90, 0x80, 0x80}), 2},
        {u"\xD87E\xDC00", true, true, bytesOf({0xF0, 0xAF, 0xA0, 0x80}), 2},
        {u"\u00E9\u20AC\uFFFF", true, true, bytesOf({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBF}), 3},
        {std::u16string(1, u'\0'), true, true, std::string(1, '\0'), 1},
        {u"a\xDE00", true, false, "a", 1},          // lone low surrogate
        {u"ab\xD83D", true, false, "ab", 2},        // high surrogate at the end
        {u"\xD83D" u"a", true, false, "", 0},       // high surrogate without its pair
        {u"\xD83D\xD83D\xDE00", true, false, "", 0},
        {u"a\u00E9", false, false, "a", 1},         // the 7-bit writer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexOfUnits(c.units));
        ZDebugCapture capture;
        std::string out(c.units.size() * 3 + 1, '\x55');
        uint64_t index = 999;
        uint64_t written = 999;
        ASSERT_EQ(ZUTF16ToUTF8(out.data(), c.units.data(), c.units.size(), &index, &written, c.isUTF8), c.isOK);
        EXPECT_EQ(out.substr(0, written), c.bytes);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(capture.text(), "") << "the encoder prints nothing";
    }
}

// Runs Python 3 over lines of hex and returns its output lines.
std::vector<std::string> runPython(const std::string& script, const std::vector<std::string>& lines) {
    char path[] = "/tmp/zunicodetest-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    {
        std::ofstream f(path);
        for (const std::string& l : lines)
            f << l << "\n";
    }
    std::string command = "/usr/bin/python3 -c '" + script + "' " + path;
    std::vector<std::string> out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        while (fgets(buf, sizeof buf, p)) {
            std::string line(buf);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            out.push_back(line);
        }
        pclose(p);
    }
    unlink(path);
    return out;
}

// Random valid text: mostly ASCII, some two- and three-byte characters and
// characters outside the basic plane, never a surrogate code point.
std::u16string randomText(std::mt19937& rng) {
    std::u16string s;
    int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
        uint32_t kind = rng() % 4;
        uint32_t cp = kind == 0 ? rng() % 0x80
                      : kind == 1 ? 0x80 + rng() % (0x800 - 0x80)
                      : kind == 2 ? 0x800 + rng() % (0x10000 - 0x800)
                                  : 0x10000 + rng() % (0x110000 - 0x10000);
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp >= 0x10000) {
            s.push_back(static_cast<char16_t>(((cp - 0x10000) >> 10) + 0xD800));
            s.push_back(static_cast<char16_t>((cp & 0x3FF) | 0xDC00));
        } else {
            s.push_back(static_cast<char16_t>(cp));
        }
    }
    return s;
}

std::string encode(const std::u16string& units) {
    std::string out(units.size() * 3, '\0');
    uint64_t written = 0;
    if (!ZUTF16ToUTF8(out.data(), units.data(), units.size(), nullptr, &written, true))
        return "FAIL";
    out.resize(written);
    return out;
}

TEST(ZUnicodeTest, RandomValidTextAgreesWithPythonBothWays) {
    std::mt19937 rng(1234);
    std::vector<std::u16string> texts;
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
        texts.push_back(randomText(rng));
        lines.push_back(hexOfUnits(texts.back()));
    }
    // UTF-16LE in, UTF-8 out.
    std::vector<std::string> python = runPython(
        "import sys\n"
        "for l in open(sys.argv[1]):\n"
        "    print(bytes.fromhex(l.strip()).decode(\"utf-16-le\").encode(\"utf-8\").hex())\n",
        lines);
    if (python.empty())
        GTEST_SKIP() << "/usr/bin/python3 is not available";
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string utf8 = encode(texts[i]);
        ASSERT_EQ(hexOf(utf8), python[i]) << lines[i];
        std::vector<ZChar> back(utf8.size() + 1);
        uint64_t units = 0;
        ASSERT_TRUE(ZUTF8ToUTF16(back.data(), utf8.data(), utf8.size(), &units));
        EXPECT_EQ(std::u16string(back.data(), units), texts[i]);
    }
}

TEST(ZUnicodeTest, RandomBytesDecodeLikePythonExceptOverlongForms) {
    // Short random byte strings biased towards lead and continuation bytes.
    std::mt19937 rng(99);
    std::vector<std::string> inputs;
    std::vector<std::string> lines;
    const uint8_t pool[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                            0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF};
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        int n = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < n; ++k)
            s.push_back(static_cast<char>(pool[rng() % sizeof pool]));
        inputs.push_back(s);
        lines.push_back(hexOf(s));
    }
    std::vector<std::string> python = runPython(
        "import sys\n"
        "for l in open(sys.argv[1]):\n"
        "    try:\n"
        "        print(bytes.fromhex(l.strip()).decode(\"utf-8\").encode(\"utf-16-le\").hex())\n"
        "    except UnicodeDecodeError:\n"
        "        print(\"-\")\n",
        lines);
    if (python.empty())
        GTEST_SKIP() << "/usr/bin/python3 is not available";
    ASSERT_EQ(python.size(), inputs.size());
    ZDebugSetLevel(2);  // thousands of expected failures
    int acceptedByBoth = 0;
    int overlong = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::vector<ZChar> out(inputs[i].size() + 1);
        uint64_t units = 0;
        bool isOK = ZUTF8ToUTF16(out.data(), inputs[i].data(), inputs[i].size(), &units);
        std::u16string ours(out.data(), isOK ? units : 0);
        if (python[i] != "-") {
            // Whatever Python reads, we read the same.
            ASSERT_TRUE(isOK) << lines[i];
            EXPECT_EQ(hexOfUnits(ours), python[i]) << lines[i];
            ++acceptedByBoth;
        } else if (isOK) {
            // Python refuses, we accept: only overlong forms may do that, so
            // our text must not encode back to the same bytes.
            EXPECT_NE(encode(ours), inputs[i]) << lines[i];
            ++overlong;
        }
    }
    ZDebugSetLevel(3);
    EXPECT_GT(acceptedByBoth, 0);
    EXPECT_GT(overlong, 0);
}

}  // namespace
