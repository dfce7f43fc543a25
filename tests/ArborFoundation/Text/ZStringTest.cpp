#include "ArborFoundation/Text/ZString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZMutableStringPosix.h"
#include "ArborFoundation/Text/ZStringCache.h"
#include "Support/ZDebugCapture.h"

namespace {

ZRef<ZString> S(std::u16string_view text) { return ZString::stringWithCharacters(text.data(), text.size()); }
ZRef<ZMutableString> M(std::u16string_view text) {
    return ZMutableString::stringWithCharacters(text.data(), text.size());
}
std::u16string U(const ZString* s) { return s ? std::u16string(s->characters(), s->length()) : u"<null>"; }
std::u16string U(const ZRef<ZString>& s) { return U(s.get()); }
std::u16string U(const ZRef<ZMutableString>& s) { return U(s.get()); }
std::string hexOf(const void* p, size_t n) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02X", static_cast<const uint8_t*>(p)[i]);
        out += buf;
    }
    return out;
}
ZMutableStringPosix* posix(const ZRef<ZString>& s) { return ZConformsTo<ZMutableStringPosix>(s); }

// ---- Class, identity, equality, hash ----

TEST(ZStringTest, EveryInstanceAnswersAllThreeClassNames) {
    for (ZRef<ZString> s : {ZString::string(), ZRef<ZString>(ZMutableString::string())}) {
        EXPECT_STREQ(s->className(), "ZMutableStringPosix");
        EXPECT_EQ(s->className(), ZMutableStringPosix::kClassName);
        EXPECT_NE(ZConformsTo<ZMutableStringPosix>(s), nullptr);
        EXPECT_NE(ZConformsTo<ZMutableString>(s), nullptr);
        EXPECT_EQ(ZConformsTo<ZString>(s), s.get());
        EXPECT_EQ(ZConformsTo<ZObject>(s), s.get());
    }
}

TEST(ZStringTest, EqualityIsUnitByUnitAcrossMutability) {
    ZRef<ZString> a = S(u"abc");
    EXPECT_TRUE(a->isEqual(M(u"abc").get()));
    EXPECT_FALSE(a->isEqual(S(u"ABC").get()));
    EXPECT_FALSE(a->isEqual(S(u"abcd").get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    ZRef<ZData> notAString = ZData::dataWithBytes("abc", 3);
    EXPECT_FALSE(a->isEqual(notAString.get()));
    EXPECT_TRUE(ZStringsEqual(nullptr, nullptr));
    EXPECT_FALSE(ZStringsEqual(a.get(), nullptr));
    EXPECT_FALSE(ZStringsEqual(nullptr, a.get()));
    EXPECT_TRUE(ZStringsEqual(S(u"").get(), ZString::string().get()));
    // Text that differs only after a zero unit is not equal.
    EXPECT_FALSE(S(std::u16string(u"a\0b", 3))->isEqual(S(std::u16string(u"a\0c", 3)).get()));
}

TEST(ZStringTest, HashIsDjb2OverTheUnits) {
    EXPECT_EQ(ZString::string()->hash(), 5381u);
    EXPECT_EQ(S(u"a")->hash(), 177670u);
    uint64_t h = 5381;
    for (char16_t u : std::u16string(u"h\u00E9llo\xD83D\xDE00"))
        h = h * 33 + u;
    EXPECT_EQ(S(u"h\u00E9llo\xD83D\xDE00")->hash(), h);
    EXPECT_EQ(M(u"same")->hash(), S(u"same")->hash());
}

TEST(ZStringTest, DescriptionIsTheStringAndCopiesAreNew) {
    ZRef<ZMutableString> m = M(u"text");
    ZRef<ZString> d = m->description();
    EXPECT_EQ(d.get(), m.get());
    ZRef<ZObject> c = m->copy();
    ZRef<ZObject> mc = S(u"text")->mutableCopy();
    EXPECT_NE(c.get(), m.get());
    EXPECT_TRUE(m->isEqual(c.get()));
    EXPECT_TRUE(m->isEqual(mc.get()));
    EXPECT_FALSE(ZConformsTo<ZMutableStringPosix>(c)->isGrowable());
    EXPECT_TRUE(ZConformsTo<ZMutableStringPosix>(mc)->isGrowable());
}

// ---- Capacity ----

TEST(ZStringTest, CapacityFollowsTheGrowthRule) {
    EXPECT_EQ(posix(ZString::string())->capacity(), 16u);
    EXPECT_EQ(posix(ZMutableString::string())->capacity(), 16u);
    EXPECT_EQ(posix(S(u"abc"))->capacity(), 4u);
    EXPECT_EQ(posix(S(u""))->capacity(), 1u);
    struct Case {
        uint64_t units;
        uint64_t capacity;
    };
    for (Case c : {Case{0, 8}, Case{3, 8}, Case{7, 8}, Case{8, 16}, Case{15, 16}, Case{16, 32}, Case{100, 128}}) {
        std::u16string text(c.units, u'x');
        EXPECT_EQ(posix(M(text))->capacity(), c.capacity) << c.units;
    }
    // Growing a growable string goes by powers of two and never shrinks.
    ZRef<ZMutableString> m = ZMutableString::string();
    std::vector<uint64_t> seen;
    for (int i = 0; i < 40; ++i) {
        m->appendCharacter(u'a');
        uint64_t cap = posix(m)->capacity();
        if (seen.empty() || seen.back() != cap)
            seen.push_back(cap);
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{16, 32, 64}));
    m->deleteAllCharacters();
    EXPECT_EQ(posix(m)->capacity(), 64u);
    // A string without the growable flag grows to exactly what it needs.
    ZRef<ZString> fixed = S(u"ab");
    ZMutableString* edit = ZConformsTo<ZMutableString>(fixed);
    edit->appendString(S(u"cde").get());
    EXPECT_EQ(posix(fixed)->capacity(), 6u);
    EXPECT_EQ(U(fixed), u"abcde");
}

// ---- Reading bytes ----

TEST(ZStringTest, ReadingBytesFollowsTheEncodingTable) {
    struct Case {
        std::string bytes;
        ZStringEncoding encoding;
        bool isOK;
        std::u16string units;
    };
    const Case cases[] = {
        {"", 0x12345, true, u""},  // no bytes: empty whatever the encoding
        {"h\xC3\xA9", kZStringEncodingUTF8, true, u"h\u00E9"},
        {"h\xC3\xA9", kZStringEncodingASCII, true, u"h\u00E9"},  // read as UTF-8
        {"\xF0\x9F\x98\x80", kZStringEncodingUTF8, true, u"\xD83D\xDE00"},
        {"\xC0\x80", kZStringEncodingUTF8, true, std::u16string(1, u'\0')},
        {"\xED\xA0\x80", kZStringEncodingUTF8, false, u""},
        {"\xC3", kZStringEncodingUTF8, false, u""},
        {std::string("a\0b\0", 4), kZStringEncodingUTF16, true, u"ab"},
        {std::string("a\0b\0c", 5), kZStringEncodingUTF16LE, true, u"ab"},  // odd byte dropped
        {std::string("\0a\x20\xAC", 4), kZStringEncodingUTF16BE, true, u"a\u20AC"},
        {std::string("\x00\xF6\x01\x00", 4), kZStringEncodingUTF32LE, true, u"\uF600"},
        {std::string("A\0\0\0B\0\0\0C", 9), kZStringEncodingUTF32LE, true, u"AB"},
        {"abc", 2, false, u""},  // unknown encoding
    };
    ZDebugCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(hexOf(c.bytes.data(), c.bytes.size()) + " enc " + std::to_string(c.encoding));
        ZRef<ZString> s = ZString::stringWithBytes(c.bytes.data(), c.bytes.size(), c.encoding);
        ZRef<ZMutableString> m = ZMutableString::stringWithBytes(c.bytes.data(), c.bytes.size(), c.encoding);
        ZRef<ZData> data = ZData::dataWithBytes(c.bytes.data(), c.bytes.size());
        ZRef<ZString> d = ZString::stringWithData(data.get(), c.encoding);
        ASSERT_EQ(s.isNull(), !c.isOK);
        ASSERT_EQ(m.isNull(), !c.isOK);
        ASSERT_EQ(d.isNull(), !c.isOK);
        if (c.isOK) {
            EXPECT_EQ(U(s), c.units);
            EXPECT_EQ(U(m), c.units);
            EXPECT_EQ(U(d), c.units);
            EXPECT_FALSE(posix(s)->isGrowable());
            EXPECT_TRUE(posix(m)->isGrowable());
            EXPECT_EQ(s->characters()[s->length()], 0);
        }
    }
}

TEST(ZStringTest, CStringFactories) {
    EXPECT_EQ(U(ZString::stringWithUTF8String("caf\xC3\xA9")), u"caf\u00E9");
    EXPECT_EQ(U(ZString::stringWithUTF8("abc", kZStringEncodingASCII)), u"abc");
    EXPECT_EQ(U(ZMutableString::stringWithUTF8("abc", kZStringEncodingUTF8)), u"abc");
    EXPECT_EQ(U(ZString::stringWithWideChars(u"wide")), u"wide");
    EXPECT_EQ(U(ZMutableString::stringWithString(S(u"copy").get())), u"copy");
    EXPECT_EQ(U(ZMutableString::stringWithString(nullptr)), u"");
    EXPECT_TRUE(ZString::stringWithUTF8String(nullptr).isNull());
    EXPECT_TRUE(ZString::stringWithWideChars(nullptr).isNull());
    ZDebugCapture capture;
    EXPECT_TRUE(ZString::stringWithUTF8String("\x80").isNull());
    EXPECT_EQ(capture.count(" conv utf8 fail3\n"), 1u);
}

// ---- Writing ----

TEST(ZStringTest, DataUsingEncodingFollowsTheTable) {
    struct Case {
        std::u16string units;
        ZStringEncoding encoding;
        bool isOK;
        std::string hex;
    };
    const Case cases[] = {
        {u"", kZStringEncodingUTF8, true, ""},
        {u"a\u00E9\xD83D\xDE00", kZStringEncodingUTF8, true, "61C3A9F09F9880"},
        {u"abc", kZStringEncodingASCII, true, "616263"},
        {u"a\u00E9", kZStringEncodingASCII, false, ""},
        {u"\xDE00", kZStringEncodingUTF8, false, ""},
        {u"a\u20AC", kZStringEncodingUTF16BE, true, "006120AC"},
        {u"a\u20AC", kZStringEncodingUTF16LE, true, "6100AC20"},
        {u"a", kZStringEncodingUTF16, false, ""},
        {u"a", kZStringEncodingUTF32LE, false, ""},
        {u"a", 7, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding));
        ZRef<ZData> d = S(c.units)->dataUsingEncoding(c.encoding);
        ASSERT_EQ(d.isNull(), !c.isOK);
        if (c.isOK) {
            EXPECT_EQ(hexOf(d->bytes(), d->length()), c.hex);
        }
    }
}

TEST(ZStringTest, CStringUsingEncodingFollowsTheTable) {
    struct Case {
        std::u16string units;
        ZStringEncoding encoding;
        const char* expected;  // null: fails
    };
    const Case cases[] = {
        {u"abc", kZStringEncodingUTF8, "abc"},
        {u"\u00E9", kZStringEncodingUTF8, "\xC3\xA9"},
        {u"\u00E9", kZStringEncodingASCII, nullptr},
        {u"\u00E9", kZStringEncodingUTF16, nullptr},
        {u"\u00E9", kZStringEncodingUTF16BE, nullptr},
        {u"\u00E9", kZStringEncodingUTF32LE, nullptr},
        {u"\u00E9", 99, nullptr},  // unknown: 7-bit
        {u"ab", 99, "ab"},
        {u"", kZStringEncodingASCII, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding));
        ZRef<ZString> s = S(c.units);
        const char* p = s->cStringUsingEncoding(c.encoding);
        if (!c.expected)
            EXPECT_EQ(p, nullptr);
        else
            EXPECT_STREQ(p, c.expected);
    }
    ZRef<ZString> s = S(u"ab");
    EXPECT_EQ(static_cast<const void*>(s->cStringUsingEncoding(kZStringEncodingUTF16LE)),
              static_cast<const void*>(s->characters()));
}

TEST(ZStringTest, TheCachedEightBitFormIsReusedUntilAChange) {
    ZRef<ZMutableString> s = M(u"caf\u00E9");
    const char* utf8 = s->UTF8String();
    ASSERT_STREQ(utf8, "caf\xC3\xA9");
    // Whatever encoding is asked for afterwards, the cached block answers.
    EXPECT_EQ(s->cStringUsingEncoding(kZStringEncodingASCII), utf8);
    EXPECT_EQ(s->UTF8String(), utf8);
    // After a change it is made again, in the encoding asked for.
    s->appendCharacter(u'!');
    EXPECT_EQ(s->cStringUsingEncoding(kZStringEncodingASCII), nullptr);
    EXPECT_STREQ(s->UTF8String(), "caf\xC3\xA9!");
    EXPECT_TRUE(s->uppercase().ok());
    EXPECT_STREQ(s->UTF8String(), "CAF\xC3\x89!");
    s->setString(S(u"x").get());
    EXPECT_STREQ(s->UTF8String(), "x");
}

TEST(ZStringTest, ImmutableStringsGiveOneEightBitFormToManyThreads) {
    ZRef<ZString> s = S(u"shared \u00E9 text");
    std::vector<const char*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = s->UTF8String(); });
    for (std::thread& t : threads)
        t.join();
    for (const char* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_STREQ(seen[0], "shared \xC3\xA9 text");
}

TEST(ZStringTest, CompareCStringIsBytewiseUnsigned) {
    struct Case {
        std::u16string units;
        const char* other;
        ZStringEncoding encoding;
        int expected;
    };
    const Case cases[] = {
        {u"abc", "abc", kZStringEncodingUTF8, 0},   {u"abc", "abd", kZStringEncodingUTF8, -1},
        {u"abc", "ab", kZStringEncodingUTF8, 1},    {u"ab", "abc", kZStringEncodingUTF8, -1},
        {u"\u00E9", "z", kZStringEncodingUTF8, 1},  // 0xC3 > 'z' as unsigned
        {u"", "", kZStringEncodingUTF8, 0},         {u"a", nullptr, kZStringEncodingUTF8, 1},
        // A receiver that cannot be written in the encoding sorts last.
        {u"\u00E9", "\xFF", kZStringEncodingASCII, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(c.units)->compareCString(c.other, c.encoding), c.expected)
            << std::string(c.other ? c.other : "(null)");
}

// ---- Literal cache ----

TEST(ZStringTest, ConstantIsOneObjectPerLiteralAddress) {
    static const char kLiteral[] = "a literal";
    static const char kSameText[] = "a literal";
    ZRef<ZString> a = ZString::constant(kLiteral);
    ZRef<ZString> b = ZString::constant(kLiteral);
    ZRef<ZString> c = ZString::constant(kSameText);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_TRUE(a->isEqual(c.get()));
    EXPECT_EQ(U(a), u"a literal");
    // The cache keeps its own reference.
    EXPECT_EQ(a->retainCount(), 3);
}

TEST(ZStringTest, ConstantTableStaysSortedAfterInsertsInAnyOrder) {
    static char s_literals[64][8];
    std::vector<int> order(64);
    for (int i = 0; i < 64; ++i) {
        snprintf(s_literals[i], sizeof s_literals[i], "L%d", i);
        order[static_cast<size_t>(i)] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    uint64_t before = ZStringCache::shared().count();
    std::vector<ZString*> first(64);
    for (int i : order)
        first[static_cast<size_t>(i)] = ZString::constant(s_literals[i]).get();
    EXPECT_EQ(ZStringCache::shared().count(), before + 64);
    EXPECT_TRUE(ZStringCache::shared().isSorted());
    for (int i = 0; i < 64; ++i) {
        ZRef<ZString> again = ZString::constant(s_literals[i]);
        EXPECT_EQ(again.get(), first[static_cast<size_t>(i)]);
        EXPECT_STREQ(again->UTF8String(), s_literals[i]);
    }
    EXPECT_EQ(ZStringCache::shared().count(), before + 64);
}

TEST(ZStringTest, ConstantFromManyThreadsGivesOneObject) {
    static const char kRaced[] = "raced literal";
    std::vector<ZString*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 100; ++k)
                seen[i] = ZString::constant(kRaced).get();
        });
    for (std::thread& t : threads)
        t.join();
    for (ZString* p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST(ZStringTest, ConstantOfBadUTF8KeepsTheBytesAsLatin1) {
    static const char kBad[] = "bad \xE9";
    ZRef<ZString> s = ZString::constant(kBad);
    ASSERT_FALSE(s.isNull());
    EXPECT_EQ(U(s), u"bad \u00E9");
    EXPECT_EQ(ZString::constant(kBad).get(), s.get());
    EXPECT_EQ(U(ZString::constant(nullptr)), u"");
}

// ---- Searching and comparing ----

TEST(ZStringTest, RangeOfStringInRange) {
    struct Case {
        std::u16string text;
        std::u16string target;
        ZStringCompareOptions options;
        ZRange range;
        ZRange expected;
    };
    const ZRange all{0, 1000};
    const Case cases[] = {
        {u"hello world", u"o", 0, all, {4, 1}},
        {u"hello world", u"o", kZBackwardsSearch, all, {7, 1}},
        {u"hello world", u"world", 0, all, {6, 5}},
        {u"hello world", u"WORLD", 0, all, kZRangeNotFound},
        {u"hello world", u"WORLD", kZCaseInsensitiveSearch, all, {6, 5}},
        {u"hello world", u"O", kZCaseInsensitiveSearch | kZBackwardsSearch, all, {7, 1}},
        {u"h\u00E9llo", u"\u00C9", kZCaseInsensitiveSearch, all, {1, 1}},
        {u"hello world", u"o", 0, {5, 6}, {7, 1}},
        {u"hello world", u"o", kZBackwardsSearch, {0, 7}, {4, 1}},
        {u"hello world", u"world", 0, {6, 4}, kZRangeNotFound},  // range shorter than the target
        {u"hello", u"", 0, {2, 3}, {2, 0}},                      // empty target: start of the range
        {u"hello", u"hello!", 0, all, kZRangeNotFound},
        {u"aaa", u"aa", kZBackwardsSearch, all, {1, 2}},
        {u"x\xD83D\xDE00y", u"\xD83D\xDE00", 0, all, {1, 2}},
        {u"options 2 and 8", u"AND", 2 | 8 | kZCaseInsensitiveSearch, all, {10, 3}},  // other bits ignored
    };
    for (const Case& c : cases) {
        ZRange r = S(c.text)->rangeOfStringInRange(S(c.target).get(), c.options, c.range);
        EXPECT_EQ(r, c.expected) << std::string(c.text.begin(), c.text.end()) << " / "
                                 << std::string(c.target.begin(), c.target.end()) << " -> " << r.location;
    }
    ZRef<ZString> s = S(u"abcabc");
    EXPECT_EQ(s->rangeOfString(S(u"c").get()), (ZRange{2, 1}));
    EXPECT_EQ(s->rangeOfStringWithOptions(S(u"C").get(), kZCaseInsensitiveSearch | kZBackwardsSearch),
              (ZRange{5, 1}));
    EXPECT_EQ(s->rangeOfString(nullptr), kZRangeNotFound);
}

TEST(ZStringTest, PrefixAndSuffix) {
    ZRef<ZString> s = S(u"prefix-body-suffix");
    EXPECT_TRUE(s->hasPrefix(S(u"pre").get()));
    EXPECT_TRUE(s->hasPrefix(s.get()));
    EXPECT_FALSE(s->hasPrefix(S(u"PRE").get()));
    EXPECT_FALSE(s->hasPrefix(S(u"").get()));
    EXPECT_FALSE(s->hasPrefix(nullptr));
    EXPECT_FALSE(S(u"ab")->hasPrefix(S(u"abc").get()));
    EXPECT_TRUE(s->hasSuffix(S(u"suffix").get()));
    EXPECT_FALSE(s->hasSuffix(S(u"Suffix").get()));
    EXPECT_FALSE(s->hasSuffix(S(u"").get()));
    EXPECT_FALSE(s->hasSuffix(nullptr));
    EXPECT_FALSE(S(u"bc")->hasSuffix(S(u"abc").get()));
}

TEST(ZStringTest, CompareMapsToMinusOneZeroOne) {
    struct Case {
        std::u16string a;
        std::u16string b;
        ZStringCompareOptions options;
        int expected;
    };
    const Case cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"abc", u"abd", 0, -1},
        {u"abd", u"abc", 0, 1},
        {u"ab", u"abc", 0, -1},  // shorter is smaller
        {u"abc", u"ab", 0, 1},
        {u"", u"", 0, 0},
        {u"", u"a", 0, -1},
        {u"ABC", u"abc", 0, -1},
        {u"ABC", u"abc", kZCaseInsensitiveSearch, 0},
        {u"\u00C9t\u00E9", u"\u00E9T\u00C9", kZCaseInsensitiveSearch, 0},
        {u"ABD", u"abc", kZCaseInsensitiveSearch, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(c.a)->compareWithOptions(S(c.b).get(), c.options), c.expected)
            << std::string(c.a.begin(), c.a.end()) << " vs " << std::string(c.b.begin(), c.b.end());
        EXPECT_EQ(S(c.b)->compareWithOptions(S(c.a).get(), c.options), -c.expected);
    }
    EXPECT_EQ(S(u"b")->compare(S(u"a").get()), 1);
    // compareInRange compares exactly the range, clipped to the string.
    ZRef<ZString> s = S(u"xxabcxx");
    EXPECT_EQ(s->compareInRange(S(u"abc").get(), 0, {2, 3}), 0);
    EXPECT_EQ(s->compareInRange(S(u"ABC").get(), kZCaseInsensitiveSearch, {2, 3}), 0);
    EXPECT_EQ(s->compareInRange(S(u"abc").get(), 0, {2, 2}), -1);
    EXPECT_EQ(s->compareInRange(S(u"xx").get(), 0, {5, 100}), 0);
    EXPECT_EQ(s->compareInRange(S(u"").get(), 0, {50, 1}), 0);
}

// ---- Numbers ----

TEST(ZStringTest, ParseLongLongReadsFromTheEnd) {
    struct Case {
        const char16_t* text;
        int base;
        int32_t result;
        int64_t value;
    };
    const Case cases[] = {
        {u"42", 10, 0, 42},
        {u" -42 ", 10, 0, -42},
        {u"\t+7\r\n", 10, 0, 7},
        {u"4 2", 10, -1, 0},
        {u"42x", 10, -1, 0},
        {u"x42", 10, -1, 0},
        {u"0x1A", 16, -1, 0},
        {u"1A", 16, 0, 26},
        {u"ff", 16, 0, 255},
        {u"zz", 36, 0, 35 * 36 + 35},
        {u"19", 8, 0, 9 + 8},  // 0-9 are digits in every base
        {u"- 4", 10, -1, 0},   // the sign must touch the digits
        {u"-", 10, -1, 0},
        {u"+-4", 10, -1, 0},
        {u"", 10, -1, 0},
        {u"   ", 10, -1, 0},
        {u"9223372036854775807", 10, 0, INT64_MAX},
        {u"-9223372036854775808", 10, 0, INT64_MIN},
        // Beyond 64 bits is an overflow, never a wrapped value; 64-bit
        // patterns (as unsigned hex) still read, and leading zeros are free.
        {u"18446744073709551617", 10, -4, 0},
        {u"99999999999999999999999", 10, -4, 0},
        {u"-18446744073709551617", 10, -4, 0},
        {u"10000000000000000", 16, -4, 0},
        {u"FFFFFFFFFFFFFFFF", 16, 0, -1},
        {u"00000000000000000000000000042", 10, 0, 42},
    };
    for (const Case& c : cases) {
        int64_t v = 0;
        ZResult r = S(c.text)->parseLongLong(&v, c.base);
        EXPECT_EQ(r.code(), c.result) << std::u16string(c.text).size();
        if (r.ok()) {
            EXPECT_EQ(v, c.value);
            int64_t w = 0;
            EXPECT_TRUE(S(c.text)->parseInteger(&w, c.base).ok());
            EXPECT_EQ(w, c.value);
        }
    }
    EXPECT_EQ(S(u" 12 ")->longLongValue(), 12);
    EXPECT_EQ(S(u"12a")->longLongValue(), 0);
    EXPECT_EQ(S(u"-5")->integerValue(), -5);
    EXPECT_TRUE(S(u"5")->parseLongLong(nullptr, 10).ok());
}

TEST(ZStringTest, ParseIntRejectsValuesOutside32Bits) {
    int32_t v = 99;
    EXPECT_EQ(S(u"2147483648")->parseInt(&v, 10).code(), kZErrOverflow);
    EXPECT_EQ(v, 99);
    EXPECT_EQ(S(u"-2147483648")->parseInt(&v, 10).code(), kZOK);
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_EQ(S(u"2147483647")->parseInt(&v, 10).code(), kZOK);
    EXPECT_EQ(v, INT32_MAX);
    EXPECT_EQ(S(u"-2147483649")->parseInt(&v, 10).code(), kZErrOverflow);
    EXPECT_EQ(S(u"abc")->parseInt(&v, 10).code(), kZErrFail);
    EXPECT_EQ(S(u"2147483648")->intValue(), 0);
    EXPECT_EQ(S(u" -17")->intValue(), -17);
}

TEST(ZStringTest, ParseDoubleAgreesWithTheCLibrary) {
    const char* inputs[] = {"1.5", "  -2.25e3 trailing", "1e", "abc", "", "   ", "inf", "nan", "0x1p4",
                            ".5", "5.", "+.e1", "1,5", "1e400"};
    for (const char* text : inputs) {
        double expected = 0;
        bool isExpectedOK = sscanf(text, "%lf", &expected) == 1;
        double v = -1;
        ZResult r = ZString::stringWithUTF8String(text)->parseDouble(&v);
        EXPECT_EQ(r.ok(), isExpectedOK) << text;
        if (isExpectedOK && r.ok()) {
            if (expected != expected)
                EXPECT_NE(v, v) << text;
            else
                EXPECT_EQ(v, expected) << text;
        }
    }
    EXPECT_EQ(S(u"\xDE00" u"1")->parseDouble(nullptr).code(), kZErrFail);  // cannot be encoded
    EXPECT_EQ(S(u"2.5")->doubleValue(), 2.5);
    EXPECT_EQ(S(u"x")->doubleValue(), 0.0);
}

// ---- Derived strings and edits ----

TEST(ZStringTest, SubstringsAndAppending) {
    ZRef<ZString> s = S(u"hello world");
    EXPECT_EQ(U(s->substringWithRange({6, 5})), u"world");
    EXPECT_EQ(U(s->substringFromIndex(6)), u"world");
    EXPECT_EQ(U(s->substringToIndex(5)), u"hello");
    EXPECT_EQ(U(s->substringFromIndex(11)), u"");
    EXPECT_EQ(s->characterAtIndex(4), u'o');
    EXPECT_EQ(U(s->stringByAppendingString(S(u"!").get())), u"hello world!");
    EXPECT_EQ(U(s->stringByAppendingString(nullptr)), u"hello world");
    ZRef<ZString> joined = S(u"")->stringByAppendingString(S(u"").get());
    EXPECT_EQ(joined->length(), 0u);
    EXPECT_EQ(joined->characters()[0], 0);
}

TEST(ZStringTest, TrimmingRemovesOnlyTheFourWhitespaceUnits) {
    struct Case {
        std::u16string text;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"\t a b \r\n", u"a b"},
        {u" \t\r\n ", u""},
        {u"", u""},
        {u"abc", u"abc"},
        {u"\u00A0x\u00A0", u"\u00A0x\u00A0"},  // no-break space is not whitespace here
        {u"\v x \f", u"\v x \f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U(S(c.text)->stringByTrimmingWhitespace()), c.expected);
        ZRef<ZMutableString> m = M(c.text);
        m->trimWhitespace();
        EXPECT_EQ(U(m), c.expected);
    }
}

TEST(ZStringTest, CaseMappingCoversNonASCIILetters) {
    EXPECT_EQ(U(S(u"Hello \u00E9\u0436 \xD83D\xDE00 1")->uppercaseString()), u"HELLO \u00C9\u0416 \xD83D\xDE00 1");
    EXPECT_EQ(U(S(u"HeLLO \u00C9\u0416")->lowercaseString()), u"hello \u00E9\u0436");
    ZRef<ZString> upper = S(u"abc")->uppercaseString();
    EXPECT_FALSE(posix(upper)->isGrowable());
    ZRef<ZMutableString> m = M(u"MiXeD");
    EXPECT_EQ(m->lowercase().code(), kZOK);
    EXPECT_EQ(U(m), u"mixed");
    EXPECT_EQ(m->uppercase().code(), kZOK);
    EXPECT_EQ(U(m), u"MIXED");
}

TEST(ZStringTest, ReplacingOccurrences) {
    struct Case {
        std::u16string text;
        std::u16string target;
        std::u16string replacement;
        ZStringCompareOptions options;
        ZRange range;
        uint64_t count;
        std::u16string expected;
    };
    const ZRange all{0, 1000};
    const Case cases[] = {
        {u"a.b.c", u".", u"::", 0, all, 2, u"a::b::c"},
        {u"a..b", u"..", u"", 0, all, 1, u"ab"},
        {u"aaaa", u"aa", u"b", 0, all, 2, u"bb"},
        {u"aaa", u"a", u"aa", 0, all, 3, u"aaaaaa"},  // no rescanning of the inserted text
        {u"Ab ab AB", u"ab", u"x", kZCaseInsensitiveSearch, all, 3, u"x x x"},
        {u"ab ab ab", u"ab", u"x", 0, {3, 5}, 2, u"ab x x"},
        {u"ab ab ab", u"ab", u"xyz", 0, {0, 4}, 1, u"xyz ab ab"},
        // Backwards: the last match, then nothing is left after it.
        {u"ab ab ab", u"ab", u"x", kZBackwardsSearch, all, 1, u"ab ab x"},
        {u"abc", u"z", u"y", 0, all, 0, u"abc"},
        {u"abc", u"", u"y", 0, all, 0, u"abc"},  // an empty target replaces nothing
        {u"", u"a", u"b", 0, all, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        ZRef<ZMutableString> m = M(c.text);
        EXPECT_EQ(m->replaceOccurrencesInRange(S(c.target).get(), S(c.replacement).get(), c.options, c.range),
                  c.count);
        EXPECT_EQ(U(m), c.expected);
        EXPECT_EQ(U(S(c.text)->stringByReplacingOccurrencesInRange(S(c.target).get(), S(c.replacement).get(),
                                                                   c.options, c.range)),
                  c.expected);
    }
    EXPECT_EQ(U(S(u"1-2-3")->stringByReplacingOccurrences(S(u"-").get(), S(u"+").get())), u"1+2+3");
    ZRef<ZMutableString> m = M(u"x-x");
    EXPECT_EQ(m->replaceOccurrences(S(u"X").get(), S(u"y").get(), kZCaseInsensitiveSearch), 2u);
    EXPECT_EQ(U(m), u"y-y");
    EXPECT_EQ(m->replaceOccurrences(nullptr, S(u"y").get(), 0), 0u);
    EXPECT_EQ(m->replaceOccurrences(S(u"-").get(), nullptr, 0), 1u);
    EXPECT_EQ(U(m), u"yy");
    // The string itself as target and as replacement.
    ZRef<ZMutableString> self = M(u"ab");
    EXPECT_EQ(self->replaceOccurrences(self.get(), self.get(), 0), 1u);
    EXPECT_EQ(U(self), u"ab");
}

TEST(ZStringTest, RangeEdits) {
    ZRef<ZMutableString> m = M(u"hello world");
    m->replaceCharactersInRange({0, 5}, S(u"goodbye").get());
    EXPECT_EQ(U(m), u"goodbye world");
    m->deleteCharactersInRange({7, 6});
    EXPECT_EQ(U(m), u"goodbye");
    m->insertString(S(u", ").get(), 4);
    EXPECT_EQ(U(m), u"good, bye");
    m->insertString(S(u"!").get(), m->length());
    EXPECT_EQ(U(m), u"good, bye!");
    m->appendStringRange(S(u"0123456").get(), {2, 3});
    EXPECT_EQ(U(m), u"good, bye!234");
    m->appendCString("\xC3\xA9", kZStringEncodingUTF8);
    m->appendCString(reinterpret_cast<const char*>(u"\u20AC"), kZStringEncodingUTF16);
    EXPECT_EQ(U(m), u"good, bye!234\u00E9\u20AC");
    m->appendCharacters(u"zz", 0);
    m->appendString(nullptr);
    EXPECT_EQ(U(m), u"good, bye!234\u00E9\u20AC");
    m->setString(S(u"new").get());
    EXPECT_EQ(U(m), u"new");
    // Replacing with the string's own text, which the edit moves.
    m->replaceCharactersInRange({1, 1}, m.get());
    EXPECT_EQ(U(m), u"nneww");
    m->deleteAllCharacters();
    EXPECT_EQ(U(m), u"");
    EXPECT_EQ(m->characters()[0], 0);
    EXPECT_EQ(U(S(u"abcdef")->stringByReplacingCharactersInRange({1, 4}, S(u"-").get())), u"a-f");
}

TEST(ZStringTest, AppendCStringKeepsTheOldTextOnMalformedInput) {
    struct Case {
        const char* bytes;
        const char* message;  // null: nothing printed
    };
    const Case cases[] = {
        {"ok\xC3", " len utf8 fail1\n"},
        {"\xE2\x82", " len utf8 fail2\n"},
        {"\x80", " len utf8 fail3\n"},
        // Shaped right, refused by the decoder: an encoded surrogate.
        {"\xED\xA0\x80", " conv utf8 fail surrogate1\n"},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ZDebugCapture capture;
        ZRef<ZMutableString> m = M(u"keep");
        m->UTF8String();
        m->appendCString(c.bytes, kZStringEncodingUTF8);
        EXPECT_EQ(U(m), u"keep");
        EXPECT_EQ(m->characters()[4], 0);
        EXPECT_STREQ(m->UTF8String(), "keep");
        if (c.message)
            EXPECT_EQ(capture.count(c.message), 1u) << capture.text();
        else
            EXPECT_EQ(capture.text(), "");
    }
}

std::vector<std::u16string> piecesOf(const ZArray* array) {
    std::vector<std::u16string> out;
    for (uint64_t i = 0; array && i < array->count(); ++i)
        out.push_back(U(ZConformsTo<ZString>(array->objectAtIndexUnretained(i))));
    return out;
}

TEST(ZStringTest, SplittingKeepsEmptyPiecesButNoTrailingOne) {
    struct Case {
        std::u16string text;
        std::u16string separator;
        std::vector<std::u16string> pieces;
    };
    const Case cases[] = {
        {u"a,,b,", u",", {u"a", u"", u"b"}},
        {u",a", u",", {u"", u"a"}},
        {u",", u",", {u""}},
        {u"abc", u",", {u"abc"}},
        {u"", u",", {}},
        {u"a::b::", u"::", {u"a", u"b"}},
        {u"aXbxc", u"x", {u"aXb", u"c"}},  // case matters
        // An empty separator gives the whole string as the one piece.
        {u"abc", u"", {u"abc"}},
        {u"", u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        ZRef<ZArray> pieces = S(c.text)->componentsSeparatedByString(S(c.separator).get());
        ASSERT_FALSE(pieces.isNull());
        EXPECT_EQ(piecesOf(pieces.get()), c.pieces);
    }
    EXPECT_EQ(piecesOf(S(u"a,b")->componentsSeparatedByString(nullptr).get()), std::vector<std::u16string>{u"a,b"});
}

// Random edits against std::u16string doing the same, so that moves, growth
// and terminators are checked over many shapes.
TEST(ZStringTest, RandomEditsMatchAPlainStringModel) {
    std::mt19937 rng(2024);
    auto randomText = [&rng](size_t maxLength) {
        std::u16string t(rng() % (maxLength + 1), u'a');
        for (char16_t& u : t)
            u = static_cast<char16_t>(u'a' + rng() % 3);
        return t;
    };
    ZRef<ZMutableString> m = ZMutableString::string();
    std::u16string model;
    for (int step = 0; step < 3000; ++step) {
        uint64_t n = model.size();
        uint64_t at = n ? rng() % (n + 1) : 0;
        uint64_t len = (n - at) ? rng() % (n - at + 1) : 0;
        std::u16string text = randomText(6);
        switch (rng() % 6) {
            case 0:
                m->appendString(S(text).get());
                model += text;
                break;
            case 1:
                m->insertString(S(text).get(), at);
                model.insert(at, text);
                break;
            case 2:
                m->deleteCharactersInRange({at, len});
                model.erase(at, len);
                break;
            case 3:
                m->replaceCharactersInRange({at, len}, S(text).get());
                model.replace(at, len, text);
                break;
            case 4: {
                std::u16string target = randomText(2);
                uint64_t count = m->replaceOccurrences(S(target).get(), S(text).get(), 0);
                uint64_t expected = 0;
                if (!target.empty()) {
                    for (size_t p = model.find(target); p != std::u16string::npos;
                         p = model.find(target, p + text.size())) {
                        model.replace(p, target.size(), text);
                        ++expected;
                    }
                }
                ASSERT_EQ(count, expected);
                break;
            }
            default:
                if (model.size() > 200) {
                    m->deleteAllCharacters();
                    model.clear();
                }
                break;
        }
        ASSERT_EQ(U(m), model) << "step " << step;
        ASSERT_EQ(m->characters()[m->length()], 0);
        ASSERT_GE(posix(m)->capacity(), m->length() + 1);
    }
}

TEST(ZStringTest, OutOfRangeEditsAreClippedNotFatal) {
    ZRef<ZMutableString> m = M(u"abc");
    m->deleteCharactersInRange({2, 100});
    EXPECT_EQ(U(m), u"ab");
    m->insertString(S(u"z").get(), 100);
    EXPECT_EQ(U(m), u"abz");
    EXPECT_EQ(U(m->substringWithRange({1, 100})), u"bz");
    EXPECT_EQ(U(m->substringWithRange({100, 2})), u"");
}

}  // namespace
