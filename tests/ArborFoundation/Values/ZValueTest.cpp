#include "ArborFoundation/Values/ZValue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZValue, FactoriesStoreTheRecordWithItsEncoding) {
    int anchor = 0;
    ZRange range = ZMakeRange(5, 7);
    ZPoint point = ZMakePoint(1.5, -2);
    ZSize size = ZMakeSize(3, 4);
    ZRect rect = ZMakeRect(1, 2, 3, 4);
    ZIntPoint intPoint = ZMakeIntPoint(-9, 1ll << 40);
    ZIntSize intSize = ZMakeIntSize(640, 480);
    ZIntRect intRect = ZMakeIntRect(1, -2, 3, 4);
    struct Case {
        ZRef<ZValue> value;
        const char* encoding;
        size_t size;
        const void* record;
    };
    const Case cases[] = {
        {ZValue::valueWithRange(range), "{ZRange=LL}", 16, &range},
        {ZValue::valueWithPoint(point), "{ZPoint=ff}", 16, &point},
        {ZValue::valueWithSize(size), "{ZSize=ff}", 16, &size},
        {ZValue::valueWithRect(rect), "{ZRect=ffff}", 32, &rect},
        {ZValue::valueWithIntPoint(intPoint), "{ZIntPoint=LL}", 16, &intPoint},
        {ZValue::valueWithIntSize(intSize), "{ZIntSize=LL}", 16, &intSize},
        {ZValue::valueWithIntRect(intRect), "{ZIntRect=LLLL}", 32, &intRect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        ASSERT_TRUE(c.value);
        EXPECT_STREQ(c.value->typeEncoding(), c.encoding);
        ASSERT_EQ(c.value->valueSize(), c.size);
        std::vector<uint8_t> stored(c.size);
        c.value->getValue(stored.data());
        EXPECT_EQ(std::memcmp(stored.data(), c.record, c.size), 0);
    }
    EXPECT_EQ(ZValue::valueWithRange(range)->rangeValue(), range);
    EXPECT_EQ(ZValue::valueWithPoint(point)->pointValue().y, -2);
    EXPECT_EQ(ZValue::valueWithSize(size)->sizeValue().height, 4);
    EXPECT_TRUE(ZRectEqualToRect(ZValue::valueWithRect(rect)->rectValue(), rect));
    EXPECT_EQ(ZValue::valueWithIntPoint(intPoint)->intPointValue(), intPoint);
    EXPECT_EQ(ZValue::valueWithIntSize(intSize)->intSizeValue(), intSize);
    EXPECT_EQ(ZValue::valueWithIntRect(intRect)->intRectValue(), intRect);

    ZRef<ZValue> pointer = ZValue::valueWithPointer(&anchor);
    EXPECT_STREQ(pointer->typeEncoding(), "^v");
    EXPECT_EQ(pointer->valueSize(), 8u);
    EXPECT_EQ(pointer->pointerValue(), &anchor);

    EXPECT_STREQ(ZRangeEncoding(), "{ZRange=LL}");
    EXPECT_STREQ(ZPointEncoding(), "{ZPoint=ff}");
    EXPECT_STREQ(ZSizeEncoding(), "{ZSize=ff}");
    EXPECT_STREQ(ZRectEncoding(), "{ZRect=ffff}");
    EXPECT_STREQ(ZIntPointEncoding(), "{ZIntPoint=LL}");
    EXPECT_STREQ(ZIntSizeEncoding(), "{ZIntSize=LL}");
    EXPECT_STREQ(ZIntRectEncoding(), "{ZIntRect=LLLL}");
}

TEST(ZValue, BytesAndEncodingAreNotCheckedAgainstEachOther) {
    const uint8_t bytes[3] = {1, 2, 3};
    ZRef<ZValue> value = ZValue::valueWithBytes(bytes, 3, "{ZRect=ffff}");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->valueSize(), 3u);
    // Reading more than was stored yields zeros beyond the stored bytes.
    ZRect rect = value->rectValue();
    EXPECT_EQ(rect.y, 0.0);
    EXPECT_EQ(rect.height, 0.0);
    EXPECT_FALSE(ZValue::valueWithBytes(nullptr, 4, "i"));
    EXPECT_FALSE(ZValue::valueWithBytes(bytes, 1, nullptr));
    ZRef<ZValue> empty = ZValue::valueWithBytes(nullptr, 0, "v");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->valueSize(), 0u);
    EXPECT_EQ(empty->hash(), 0u);
}

TEST(ZValue, SizeOfTypeEncoding) {
    struct Case {
        const char* encoding;
        int64_t size;
    };
    const Case cases[] = {
        {"B", 1}, {"C", 1}, {"c", 1}, {"S", 2}, {"s", 2}, {"I", 4}, {"i", 4}, {"l", 4}, {"f", 4},
        {"L", 8}, {"Q", 8}, {"q", 8}, {"d", 8}, {"*", 8}, {"v", 0}, {"^v", 8}, {"^{ZPoint=ff}", 8},
        {"^^i", 8}, {"{ZRange=LL}", 16}, {"{ZPoint=ff}", 8}, {"{ZRect=ffff}", 16}, {"{ZIntRect=LL}", 16},
        {"{ZIntRect=LLLL}", 32}, {"{_a1=c{In=sd}i}", 1 + 2 + 8 + 4}, {"{Empty=}", 0},
        // Malformed.
        {"{ZRange}", -1}, {"ii", -1}, {"", -1}, {"x", -1}, {"^", -1}, {"^x", -1}, {"{ZRange=LL", -1},
        {"{=i}", -1}, {"{9a=i}", -1}, {"{A=x}", -1}, {"{A=i}}", -1}, {"{A=^}", -1}, {nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding ? c.encoding : "null");
        EXPECT_EQ(ZValue::sizeOfTypeEncoding(c.encoding), c.size);
    }
    // Deep nesting is refused rather than recursing without bound.
    std::string deep(100000, '^');
    deep += 'i';
    EXPECT_EQ(ZValue::sizeOfTypeEncoding(deep.c_str()), -1);
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "{A=";
    EXPECT_EQ(ZValue::sizeOfTypeEncoding(nested.c_str()), -1);
}

TEST(ZValue, ElementAndIdentifierCursorsMove) {
    const char* encoding = "{ZPoint=ff}i";
    const char* cursor = encoding;
    EXPECT_EQ(ZValue::sizeOfTypeElement(&cursor), 8);
    EXPECT_STREQ(cursor, "i");
    const char* name = "_Tag9=rest";
    EXPECT_TRUE(ZValue::skipTypeIdentifier(&name));
    EXPECT_STREQ(name, "=rest");
    const char* notName = "9abc";
    EXPECT_FALSE(ZValue::skipTypeIdentifier(&notName));
    EXPECT_STREQ(notName, "9abc");
}

TEST(ZValue, BytesOfTypeTakeTheSizeFromTheEncoding) {
    const int32_t pair[2] = {7, 8};
    ZRef<ZValue> value = ZValue::valueWithBytesOfType(pair, "{Pair=ii}");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->valueSize(), 8u);
    EXPECT_FALSE(ZValue::valueWithBytesOfType(pair, "{Pair}"));
}

TEST(ZValue, Descriptions) {
    int anchor = 0;
    char pointerText[64];
    std::snprintf(pointerText, sizeof pointerText, "<ZValue: ptr 0x%08llx>",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&anchor)));
    const uint8_t eight[8] = {};
    struct Case {
        ZRef<ZValue> value;
        std::string text;
    };
    const Case cases[] = {
        {ZValue::valueWithRange(ZMakeRange(5, 10)), "<ZValue: ZRange 5.10>"},
        {ZValue::valueWithRange(kZRangeNotFound), "<ZValue: ZRange 9223372036854775807.0>"},
        {ZValue::valueWithPoint(ZMakePoint(1.5, -2)), "<ZValue: ZPoint 1.500000.-2.000000>"},
        {ZValue::valueWithSize(ZMakeSize(3, 4)), "<ZValue: ZSize 3.000000.4.000000>"},
        {ZValue::valueWithRect(ZMakeRect(1, 2, 3, 4)), "<ZValue: ZRect 1.000000.2.000000 3.000000.4.000000>"},
        {ZValue::valueWithIntPoint(ZMakeIntPoint(-9, 8)), "<ZValue: ZIntPoint -9.8>"},
        {ZValue::valueWithIntSize(ZMakeIntSize(640, 480)), "<ZValue: ZIntSize 640.480>"},
        {ZValue::valueWithIntRect(ZMakeIntRect(1, -2, 3, 4)), "<ZValue: ZIntRect 1.-2 3.4>"},
        {ZValue::valueWithPointer(&anchor), pointerText},
        {ZValue::valueWithPointer(nullptr), "<ZValue: ptr 0x00000000>"},
        {ZValue::valueWithBytes(eight, 8, "{Foo=ii}"), "<ZValue: type {Foo=ii} size 8>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZTestText(c.value->description()), c.text);
    }
}

TEST(ZValue, EqualityComparesBytesAndEncoding) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const uint8_t other[4] = {1, 2, 3, 5};
    ZRef<ZValue> a = ZValue::valueWithBytes(bytes, 4, "i");
    EXPECT_TRUE(a->isEqual(ZValue::valueWithBytes(bytes, 4, "i").get()));
    EXPECT_FALSE(a->isEqual(ZValue::valueWithBytes(bytes, 4, "I").get()));
    EXPECT_FALSE(a->isEqual(ZValue::valueWithBytes(other, 4, "i").get()));
    EXPECT_FALSE(a->isEqual(ZValue::valueWithBytes(bytes, 3, "i").get()));
    EXPECT_FALSE(a->isEqual(ZNumber::numberWithInt(0x04030201).get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    // Same 16 bytes, different record types.
    EXPECT_FALSE(ZValue::valueWithRange(ZMakeRange(1, 2))->isEqual(ZValue::valueWithIntPoint(ZMakeIntPoint(1, 2)).get()));

    ZRef<ZObject> copy = a->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), static_cast<ZObject*>(a.get()));
    EXPECT_TRUE(a->isEqual(copy.get()));
    EXPECT_TRUE(copy->isEqual(a.get()));
    EXPECT_FALSE(a->mutableCopy());
    EXPECT_STREQ(a->className(), "ZValue");
    EXPECT_EQ(ZConformsTo<ZValue>(copy), ZConformsTo<ZValue>(copy.get()));
    EXPECT_NE(ZConformsTo<ZValue>(copy), nullptr);
}

TEST(ZValue, HashReadsLittleEndianWords) {
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 1);
    auto word = [&bytes](size_t index) {
        uint64_t w = 0;
        for (int k = 7; k >= 0; --k)
            w = (w << 8) | bytes[index * 8 + k];
        return w;
    };
    EXPECT_EQ(ZValue::valueWithBytes(bytes.data(), 0, "v")->hash(), 0u);
    EXPECT_EQ(ZValue::valueWithBytes(bytes.data(), 1, "c")->hash(), bytes[0]);
    EXPECT_EQ(ZValue::valueWithBytes(bytes.data(), 3, "x")->hash(),
              bytes[0] | (uint64_t{bytes[1]} << 8) | (uint64_t{bytes[2]} << 16));
    EXPECT_EQ(ZValue::valueWithBytes(bytes.data(), 8, "q")->hash(), 8 ^ word(0));
    EXPECT_EQ(ZValue::valueWithBytes(bytes.data(), 17, "x")->hash(), 17 ^ word(0) ^ word(1));
    uint64_t sixteen = 200;
    for (size_t i = 0; i < 16; ++i)
        sixteen ^= word(i);
    // Only the first sixteen words count.
    EXPECT_EQ(ZValue::valueWithBytes(bytes.data(), 200, "x")->hash(), sixteen);
}

}  // namespace
