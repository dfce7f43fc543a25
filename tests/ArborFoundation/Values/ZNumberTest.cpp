#include "ArborFoundation/Values/ZNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ZNumber, IntegerFactoriesPickTheNarrowestCode) {
    struct Case {
        const char* name;
        std::function<ZRef<ZNumber>()> make;
        ZNumberType type;
        uint64_t pattern;  // unsignedLongLongValue
    };
    const Case cases[] = {
        {"int 10", [] { return ZNumber::numberWithInt(10); }, ZNumberTypeInt32, 10},
        {"int -1", [] { return ZNumber::numberWithInt(-1); }, ZNumberTypeInt32, ~0ull},
        {"int min", [] { return ZNumber::numberWithInt(INT32_MIN); }, ZNumberTypeInt32, 0xFFFFFFFF80000000ull},
        {"uint 0x7FFFFFFF", [] { return ZNumber::numberWithUnsignedInt(0x7FFFFFFF); }, ZNumberTypeInt32, 0x7FFFFFFF},
        {"uint 0x80000000", [] { return ZNumber::numberWithUnsignedInt(0x80000000u); }, ZNumberTypeUInt32, 0x80000000},
        {"uint max", [] { return ZNumber::numberWithUnsignedInt(0xFFFFFFFFu); }, ZNumberTypeUInt32, 0xFFFFFFFF},
        {"uchar 200", [] { return ZNumber::numberWithUnsignedChar(200); }, ZNumberTypeInt32, 200},
        {"ll 7", [] { return ZNumber::numberWithLongLong(7); }, ZNumberTypeInt32, 7},
        {"ll -2147483648", [] { return ZNumber::numberWithLongLong(-2147483648ll); }, ZNumberTypeInt32,
         0xFFFFFFFF80000000ull},
        {"ll -2147483649", [] { return ZNumber::numberWithLongLong(-2147483649ll); }, ZNumberTypeInt64,
         0xFFFFFFFF7FFFFFFFull},
        {"ll 0x7FFFFFFF", [] { return ZNumber::numberWithLongLong(0x7FFFFFFF); }, ZNumberTypeInt32, 0x7FFFFFFF},
        {"ll 0x80000000", [] { return ZNumber::numberWithLongLong(0x80000000ll); }, ZNumberTypeInt64, 0x80000000},
        {"integer -5", [] { return ZNumber::numberWithInteger(-5); }, ZNumberTypeInt32, ~0ull - 4},
        {"ull 7", [] { return ZNumber::numberWithUnsignedLongLong(7); }, ZNumberTypeInt32, 7},
        {"ull 0x7FFFFFFF", [] { return ZNumber::numberWithUnsignedLongLong(0x7FFFFFFF); }, ZNumberTypeInt32,
         0x7FFFFFFF},
        {"ull 0x80000000", [] { return ZNumber::numberWithUnsignedLongLong(0x80000000); }, ZNumberTypeUInt32,
         0x80000000},
        {"ull 0xFFFFFFFE", [] { return ZNumber::numberWithUnsignedLongLong(0xFFFFFFFE); }, ZNumberTypeUInt32,
         0xFFFFFFFE},
        {"ull 0xFFFFFFFF", [] { return ZNumber::numberWithUnsignedLongLong(0xFFFFFFFF); }, ZNumberTypeUInt64,
         0xFFFFFFFF},
        {"ull max", [] { return ZNumber::numberWithUnsignedLongLong(~0ull); }, ZNumberTypeUInt64, ~0ull},
        {"float", [] { return ZNumber::numberWithFloat(1.5f); }, ZNumberTypeFloat, 1},
        {"double", [] { return ZNumber::numberWithDouble(2.5); }, ZNumberTypeDouble, 2},
        {"bool", [] { return ZNumber::numberWithBool(true); }, ZNumberTypeBool, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZNumber> n = c.make();
        ASSERT_TRUE(n);
        EXPECT_EQ(n->numberType(), c.type);
        EXPECT_EQ(n->unsignedLongLongValue(), c.pattern);
    }
}

TEST(ZNumber, SharedNumbersAreTheTwelveSmallValues) {
    EXPECT_EQ(ZNumber::numberWithInt(5), ZNumber::numberWithInt(5));
    EXPECT_NE(ZNumber::numberWithInt(10), ZNumber::numberWithInt(10));
    EXPECT_NE(ZNumber::numberWithInt(-1), ZNumber::numberWithInt(-1));
    for (int32_t i = 0; i <= 9; ++i) {
        SCOPED_TRACE(i);
        ZRef<ZNumber> shared = ZNumber::numberWithInt(i);
        EXPECT_EQ(shared->numberType(), ZNumberTypeInt32);
        EXPECT_EQ(shared->intValue(), i);
        EXPECT_EQ(ZNumber::numberWithUnsignedInt(i), shared);
        EXPECT_EQ(ZNumber::numberWithUnsignedChar(static_cast<uint8_t>(i)), shared);
        EXPECT_EQ(ZNumber::numberWithLongLong(i), shared);
        EXPECT_EQ(ZNumber::numberWithInteger(i), shared);
        EXPECT_EQ(ZNumber::numberWithUnsignedLongLong(i), shared);
    }
    EXPECT_EQ(ZNumber::numberWithBool(true), ZNumber::trueNumber());
    EXPECT_EQ(ZNumber::numberWithBool(false), ZNumber::falseNumber());
    EXPECT_NE(ZNumber::trueNumber(), ZNumber::falseNumber());
    EXPECT_NE(ZNumber::falseNumber().get(), static_cast<ZNumber*>(ZNumber::numberWithInt(0).get()));
    EXPECT_EQ(ZNumber::trueNumber()->longLongValue(), 1);
    EXPECT_EQ(ZTestText(ZNumber::trueNumber()->stringValue()), "true");
    EXPECT_EQ(ZTestText(ZNumber::falseNumber()->stringValue()), "false");
    // Floating values are never shared.
    EXPECT_NE(ZNumber::numberWithDouble(1), ZNumber::numberWithDouble(1));
}

TEST(ZNumber, ReleasedSharedNumbersStayValidAndAreMadeAgain) {
    ZRef<ZNumber> three = ZNumber::numberWithInt(3);
    int32_t held = three->retainCount();
    ZNumber::releaseSharedNumbers();
    EXPECT_EQ(three->retainCount(), held - 1);
    EXPECT_EQ(three->intValue(), 3);
    ZRef<ZNumber> fresh = ZNumber::numberWithInt(3);
    EXPECT_NE(fresh, three);
    EXPECT_TRUE(fresh->isEqual(three.get()));
    EXPECT_EQ(ZNumber::numberWithInt(3), fresh);
    ZNumber::releaseSharedNumbers();
    ZNumber::releaseSharedNumbers();  // twice is harmless
}

TEST(ZNumber, SharedNumbersAreMadeOnceAcrossThreads) {
    ZNumber::releaseSharedNumbers();
    constexpr int kThreads = 8;
    std::vector<ZRef<ZNumber>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] { seen[i] = ZNumber::numberWithInt(4); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(seen[i], seen[0]);
}

TEST(ZNumber, BoolByteIsStoredUnchangedAndReadsAsOne) {
    ZRef<ZNumber> two = ZNumber::numberWithBoolByte(2);
    EXPECT_EQ(two->numberType(), ZNumberTypeBool);
    EXPECT_TRUE(two->boolValue());
    EXPECT_EQ(two->intValue(), 1);
    EXPECT_EQ(two->longLongValue(), 1);
    EXPECT_EQ(two->doubleValue(), 1.0);
    EXPECT_EQ(ZTestText(two->stringValue()), "true");
    EXPECT_TRUE(two->isEqual(ZNumber::trueNumber().get()));
    EXPECT_EQ(two->hash(), ZNumber::trueNumber()->hash());
}

TEST(ZNumber, ConversionsFollowTheStoredCode) {
    struct Case {
        const char* name;
        ZRef<ZNumber> n;
        bool b;
        int32_t i;
        uint32_t u;
        int64_t ll;
        uint64_t ull;
        float f;
        double d;
    };
    const Case cases[] = {
        {"false", ZNumber::falseNumber(), false, 0, 0, 0, 0, 0.0f, 0.0},
        {"int32 -1", ZNumber::numberWithInt(-1), true, -1, 0xFFFFFFFF, -1, ~0ull, -1.0f, -1.0},
        {"int32 16777217", ZNumber::numberWithInt(16777217), true, 16777217, 16777217, 16777217, 16777217,
         16777216.0f, 16777217.0},
        {"int64 0x123456789", ZNumber::numberWithLongLong(0x123456789ll), true, 0x23456789, 0x23456789,
         0x123456789ll, 0x123456789ull, 4886718345.0f, 4886718345.0},
        {"int64 -2^40", ZNumber::numberWithLongLong(-(1ll << 40)), true, 0, 0, -(1ll << 40),
         static_cast<uint64_t>(-(1ll << 40)), -1099511627776.0f, -1099511627776.0},
        {"int64 2^53+1", ZNumber::numberWithLongLong((1ll << 53) + 1), true, 1, 1, (1ll << 53) + 1,
         (1ull << 53) + 1, 9007199254740992.0f, 9007199254740992.0},
        {"float 0.5", ZNumber::numberWithFloat(0.5f), true, 0, 0, 0, 0, 0.5f, 0.5},
        {"float -3.75", ZNumber::numberWithFloat(-3.75f), true, -3, 0xFFFFFFFD, -3, ~0ull - 2, -3.75f, -3.75},
        {"double 0.25", ZNumber::numberWithDouble(0.25), true, 0, 0, 0, 0, 0.25f, 0.25},
        {"double -2.7", ZNumber::numberWithDouble(-2.7), true, -2, 0xFFFFFFFE, -2, ~0ull - 1, -2.7f, -2.7},
        {"double 9.3e18", ZNumber::numberWithDouble(9.3e18), true, INT32_MAX, 0xFFFFFFFF, INT64_MAX,
         9300000000000000000ull, 9.3e18f, 9.3e18},
        {"double 5e9", ZNumber::numberWithDouble(5e9), true, INT32_MAX, 0x2A05F200, 5000000000ll, 5000000000ull,
         5e9f, 5e9},
        {"uint32 0xFFFFFFFF", ZNumber::numberWithUnsignedInt(0xFFFFFFFFu), true, -1, 0xFFFFFFFF, 0xFFFFFFFFll,
         0xFFFFFFFFull, 4294967296.0f, 4294967295.0},
        {"uint64 max", ZNumber::numberWithUnsignedLongLong(~0ull), true, -1, 0xFFFFFFFF, -1, ~0ull,
         18446744073709551616.0f, 18446744073709551616.0},
        {"uint64 2^63", ZNumber::numberWithUnsignedLongLong(1ull << 63), true, 0, 0, INT64_MIN, 1ull << 63,
         9223372036854775808.0f, 9223372036854775808.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.n);
        EXPECT_EQ(c.n->boolValue(), c.b);
        EXPECT_EQ(c.n->intValue(), c.i);
        EXPECT_EQ(c.n->unsignedIntValue(), c.u);
        EXPECT_EQ(c.n->longLongValue(), c.ll);
        EXPECT_EQ(c.n->integerValue(), c.ll);
        EXPECT_EQ(c.n->unsignedLongLongValue(), c.ull);
        EXPECT_EQ(c.n->floatValue(), c.f);
        EXPECT_EQ(c.n->doubleValue(), c.d);
    }
}

TEST(ZNumber, FloatingValuesOutsideIntegerRangesSaturate) {
    struct Case {
        double value;
        int32_t i;
        int64_t ll;
        uint64_t ull;
    };
    const Case cases[] = {
        {kNaN, 0, 0, 0},
        {1e300, INT32_MAX, INT64_MAX, UINT64_MAX},
        {-1e300, INT32_MIN, INT64_MIN, static_cast<uint64_t>(INT64_MIN)},
        {18446744073709551616.0, INT32_MAX, INT64_MAX, UINT64_MAX},
        {18446744073709549568.0, INT32_MAX, INT64_MAX, 18446744073709549568ull},  // largest below 2^64
        {9223372036854775808.0, INT32_MAX, INT64_MAX, 1ull << 63},
        {-2147483648.9, INT32_MIN, -2147483648ll, static_cast<uint64_t>(-2147483648ll)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ZRef<ZNumber> n = ZNumber::numberWithDouble(c.value);
        EXPECT_EQ(n->intValue(), c.i);
        EXPECT_EQ(n->longLongValue(), c.ll);
        EXPECT_EQ(n->unsignedLongLongValue(), c.ull);
        EXPECT_EQ(n->unsignedIntValue(), static_cast<uint32_t>(c.ll));
    }
    EXPECT_FALSE(ZNumber::numberWithDouble(0.0)->boolValue());
    EXPECT_TRUE(ZNumber::numberWithDouble(kNaN)->boolValue());
}

// The unsigned 64-bit conversion must round correctly: checked against the
// halve-keep-the-dropped-bit method on random values with the top bit set.
TEST(ZNumber, UnsignedSixtyFourBitValuesRoundCorrectly) {
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        uint64_t value = random() | (1ull << 63);
        if (i % 2)
            value &= ~0x3FFull;  // also exercise values near ties
        uint64_t halved = (value >> 1) | (value & 1);
        double expectedDouble = static_cast<double>(static_cast<int64_t>(halved)) * 2.0;
        float expectedFloat = static_cast<float>(static_cast<int64_t>(halved)) * 2.0f;
        ZRef<ZNumber> n = ZNumber::numberWithUnsignedLongLong(value);
        ASSERT_EQ(n->doubleValue(), expectedDouble) << value;
        ASSERT_EQ(n->floatValue(), expectedFloat) << value;
    }
}

TEST(ZNumber, EqualityDependsOnTheKindOfCode) {
    struct Case {
        const char* name;
        ZRef<ZNumber> a;
        ZRef<ZNumber> b;
        bool equal;
    };
    const Case cases[] = {
        {"int32 1 / double 1.0", ZNumber::numberWithInt(1), ZNumber::numberWithDouble(1.0), false},
        {"true / int32 1", ZNumber::trueNumber(), ZNumber::numberWithInt(1), false},
        {"float 0.5 / double 0.5", ZNumber::numberWithFloat(0.5f), ZNumber::numberWithDouble(0.5), true},
        {"float 0.1 / double 0.1", ZNumber::numberWithFloat(0.1f), ZNumber::numberWithDouble(0.1), false},
        {"int32 -1 / uint64 max", ZNumber::numberWithInt(-1), ZNumber::numberWithUnsignedLongLong(~0ull), true},
        {"uint32 0x80000000 / int64 0x80000000", ZNumber::numberWithUnsignedInt(0x80000000u),
         ZNumber::numberWithLongLong(0x80000000ll), true},
        {"int32 10 / int32 10", ZNumber::numberWithInt(10), ZNumber::numberWithInt(10), true},
        {"int32 10 / int32 11", ZNumber::numberWithInt(10), ZNumber::numberWithInt(11), false},
        {"NaN / NaN", ZNumber::numberWithDouble(kNaN), ZNumber::numberWithDouble(kNaN), false},
        {"0.0 / -0.0", ZNumber::numberWithDouble(0.0), ZNumber::numberWithDouble(-0.0), true},
        {"false / false copy", ZNumber::falseNumber(), ZNumber::numberWithBoolByte(0), true},
        {"true / false", ZNumber::trueNumber(), ZNumber::falseNumber(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a->isEqual(c.b.get()), c.equal);
        EXPECT_EQ(c.b->isEqual(c.a.get()), c.equal);
        // Equal numbers must hash alike, or hash tables lose them.
        if (c.equal) {
            EXPECT_EQ(c.a->hash(), c.b->hash());
        }
    }
    ZRef<ZNumber> ten = ZNumber::numberWithInt(10);
    EXPECT_TRUE(ten->isEqual(ten.get()));
    EXPECT_FALSE(ten->isEqual(nullptr));
    EXPECT_FALSE(ten->isEqual(ZString::stringWithUTF8String("10").get()));
}

TEST(ZNumber, CompareOrdersNumerically) {
    struct Case {
        const char* name;
        ZRef<ZNumber> a;
        ZRef<ZNumber> b;
        int result;
    };
    const Case cases[] = {
        {"int32 1 / double 1.0", ZNumber::numberWithInt(1), ZNumber::numberWithDouble(1.0), 0},
        {"int64 max / int32 -1", ZNumber::numberWithLongLong(INT64_MAX), ZNumber::numberWithInt(-1), 1},
        {"uint64 2^63 / int32 0", ZNumber::numberWithUnsignedLongLong(1ull << 63), ZNumber::numberWithInt(0), -1},
        {"NaN / 1", ZNumber::numberWithDouble(kNaN), ZNumber::numberWithInt(1), 0},
        {"1 / NaN", ZNumber::numberWithInt(1), ZNumber::numberWithFloat(NAN), 0},
        {"int32 2 / float 2.5", ZNumber::numberWithInt(2), ZNumber::numberWithFloat(2.5f), -1},
        {"double 3.5 / uint32 3", ZNumber::numberWithDouble(3.5), ZNumber::numberWithUnsignedInt(3), 1},
        {"true / int32 1", ZNumber::trueNumber(), ZNumber::numberWithInt(1), 0},
        {"false / int32 1", ZNumber::falseNumber(), ZNumber::numberWithInt(1), -1},
        {"uint32 max / int32 -1", ZNumber::numberWithUnsignedInt(0xFFFFFFFFu), ZNumber::numberWithInt(-1), 1},
        {"int32 -5 / int32 -6", ZNumber::numberWithInt(-5), ZNumber::numberWithInt(-6), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a->compare(c.b.get()), c.result);
        EXPECT_EQ(c.b->compare(c.a.get()), -c.result);
    }
}

TEST(ZNumber, HashIsTheStoredValueWidened) {
    double half = 0.5;
    uint64_t halfPattern;
    std::memcpy(&halfPattern, &half, sizeof halfPattern);
    struct Case {
        const char* name;
        ZRef<ZNumber> n;
        uint64_t hash;
    };
    const Case cases[] = {
        {"false", ZNumber::falseNumber(), 0},
        {"true", ZNumber::trueNumber(), 1},
        {"int32 -1", ZNumber::numberWithInt(-1), ~0ull},
        {"int32 1000", ZNumber::numberWithInt(1000), 1000},
        {"uint32 0x80000000", ZNumber::numberWithUnsignedInt(0x80000000u), 0x80000000},
        {"int64 -2^40", ZNumber::numberWithLongLong(-(1ll << 40)), static_cast<uint64_t>(-(1ll << 40))},
        {"uint64 max", ZNumber::numberWithUnsignedLongLong(~0ull), ~0ull},
        {"double 0.5", ZNumber::numberWithDouble(0.5), halfPattern},
        {"float 0.5", ZNumber::numberWithFloat(0.5f), halfPattern},
        {"double -0.0", ZNumber::numberWithDouble(-0.0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.n->hash(), c.hash);
    }
}

TEST(ZNumber, StringValueUsesThePrintfFormOfTheCode) {
    struct Case {
        ZRef<ZNumber> n;
        const char* text;
    };
    const Case cases[] = {
        {ZNumber::trueNumber(), "true"},
        {ZNumber::falseNumber(), "false"},
        {ZNumber::numberWithInt(-42), "-42"},
        {ZNumber::numberWithLongLong(-(1ll << 40)), "-1099511627776"},
        {ZNumber::numberWithFloat(1.5f), "1.500000"},
        {ZNumber::numberWithDouble(1.5), "1.500000"},
        {ZNumber::numberWithDouble(-0.0000004), "-0.000000"},
        {ZNumber::numberWithDouble(1e20), "100000000000000000000.000000"},
        {ZNumber::numberWithUnsignedInt(4000000000u), "4000000000"},
        {ZNumber::numberWithUnsignedLongLong(~0ull), "18446744073709551615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZTestText(c.n->stringValue()), c.text);
        EXPECT_EQ(ZTestText(c.n->description()), c.text);
    }
    // The largest double prints in full.
    std::string largest = ZTestText(ZNumber::numberWithDouble(std::numeric_limits<double>::max())->stringValue());
    EXPECT_EQ(largest.size(), 309u + 7u);
}

TEST(ZNumber, CopyIsANewUnsharedEqualNumber) {
    const ZRef<ZNumber> originals[] = {ZNumber::trueNumber(), ZNumber::numberWithInt(7),
                                       ZNumber::numberWithUnsignedLongLong(~0ull), ZNumber::numberWithFloat(2.25f)};
    for (const ZRef<ZNumber>& original : originals) {
        for (ZRef<ZObject> copy : {original->copy(), original->mutableCopy()}) {
            ZNumber* number = ZConformsTo<ZNumber>(copy);
            ASSERT_NE(number, nullptr);
            EXPECT_NE(number, original.get());
            EXPECT_EQ(number->numberType(), original->numberType());
            EXPECT_TRUE(number->isEqual(original.get()));
            EXPECT_EQ(number->hash(), original->hash());
        }
    }
}

TEST(ZNumber, PredicatesAndName) {
    EXPECT_TRUE(ZNumber::numberWithInt(1)->isPositiveInt32OrUInt32());
    EXPECT_FALSE(ZNumber::numberWithInt(0)->isPositiveInt32OrUInt32());
    EXPECT_FALSE(ZNumber::numberWithInt(-3)->isPositiveInt32OrUInt32());
    EXPECT_TRUE(ZNumber::numberWithUnsignedInt(0x80000000u)->isPositiveInt32OrUInt32());
    EXPECT_FALSE(ZNumber::numberWithLongLong(1ll << 40)->isPositiveInt32OrUInt32());
    EXPECT_FALSE(ZNumber::trueNumber()->isPositiveInt32OrUInt32());

    for (ZNumberType type = ZNumberTypeBool; type <= ZNumberTypeUInt64; ++type) {
        SCOPED_TRACE(type);
        bool integer = type == 1 || type == 2 || type == 5 || type == 6;
        EXPECT_EQ(ZNumber::isIntegerType(type), integer);
        EXPECT_EQ(ZNumber::isFloatType(type), type == 3 || type == 4);
    }
    EXPECT_TRUE(ZNumber::numberWithInt(12)->isInt32());
    EXPECT_FALSE(ZNumber::numberWithUnsignedInt(0x80000000u)->isInt32());
    EXPECT_TRUE(ZNumber::numberWithUnsignedLongLong(~0ull)->isInteger());
    EXPECT_TRUE(ZNumber::numberWithFloat(1)->isFloat());
    EXPECT_FALSE(ZNumber::trueNumber()->isInteger());
    EXPECT_FALSE(ZNumber::trueNumber()->isFloat());

    ZRef<ZNumber> n = ZNumber::numberWithInt(11);
    EXPECT_STREQ(n->className(), "ZNumber");
    EXPECT_EQ(ZConformsTo<ZNumber>(n), n.get());
    EXPECT_NE(ZConformsTo<ZObject>(n), nullptr);
}

}  // namespace
