#include "ArborModules/BinaryCoder/ZBitStreamReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(ZBitStreamReader, ReadsMostSignificantBitFirstAndStopsAtTheEnd) {
    const uint8_t a1[] = {0xA1};
    ZBitStreamReader reader(a1, 1);
    uint8_t v = 0;
    ASSERT_EQ(reader.peekBits8(3, &v), kZOK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(reader.bitsLeft(), 8);
    ASSERT_EQ(reader.readBits8(3, &v), kZOK);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(reader.readBits8(5, &v), kZOK);
    EXPECT_EQ(v, 1);
    v = 42;
    EXPECT_EQ(reader.readBits8(1, &v), kZErrInsufficientData);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(reader.bytePosition(), 1);
    EXPECT_EQ(reader.remainingBytes(), 0);
}

TEST(ZBitStreamReader, ReadsThatReachPastTheEndChangeNothing) {
    const uint8_t bytes[] = {0xAB, 0xCD, 0xEF};
    struct Case {
        int32_t skip;   // bits consumed first
        int32_t n;      // bits then asked for
        ZResult expected;
        uint64_t value;
    };
    const Case cases[] = {
        {0, 24, kZOK, 0xABCDEF}, {0, 25, kZErrInsufficientData, 0}, {4, 20, kZOK, 0xBCDEF},
        {4, 21, kZErrInsufficientData, 0}, {20, 4, kZOK, 0xF}, {23, 1, kZOK, 1}, {23, 2, kZErrInsufficientData, 0},
        {0, 0, kZErrFail, 0}, {0, -1, kZErrFail, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.skip << "+" << c.n);
        ZBitStreamReader reader(bytes, 3);
        ASSERT_EQ(reader.skipBits(c.skip), kZOK);
        int64_t position = reader.bytePosition();
        int32_t bitsLeft = reader.bitsLeft();
        uint64_t value = 99;
        EXPECT_EQ(reader.readBits64(c.n, &value), c.expected);
        EXPECT_EQ(value, c.expected == kZOK ? c.value : 99);
        if (c.expected != kZOK) {
            EXPECT_EQ(reader.bytePosition(), position);
            EXPECT_EQ(reader.bitsLeft(), bitsLeft);
        }
    }
    ZBitStreamReader reader(bytes, 3);
    uint8_t narrow = 0;
    EXPECT_EQ(reader.readBits8(9, &narrow), kZErrFail);  // more than the width
    uint16_t sixteen = 0;
    ASSERT_EQ(reader.readBits16(16, &sixteen), kZOK);
    EXPECT_EQ(sixteen, 0xABCD);
}

TEST(ZBitStreamReader, ByteAccessAndSkips) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    ZBitStreamReader reader(bytes, 5);
    uint8_t b = 0;
    ASSERT_EQ(reader.readBits8(4, &b), kZOK);
    // readByte takes the byte at the byte position, whatever the bit offset.
    ASSERT_EQ(reader.readByte(&b), kZOK);
    EXPECT_EQ(b, 0x12);
    EXPECT_EQ(reader.bitsLeft(), 4);
    reader.init(bytes, 5);

    uint8_t two[2] = {};
    ASSERT_EQ(reader.peekAlignedBytes(two, 2), kZOK);
    EXPECT_EQ(reader.bytePosition(), 0);
    ASSERT_EQ(reader.readAlignedBytes(two, 2), kZOK);
    EXPECT_EQ(two[1], 0x34);
    EXPECT_EQ(reader.currentPointer(), bytes + 2);
    EXPECT_EQ(reader.readAlignedBytes(two, 4), kZErrInsufficientData);
    EXPECT_EQ(reader.peekAlignedBytes(two, -1), kZErrInvalidArguments);
    EXPECT_EQ(reader.bytePosition(), 2);

    uint8_t three[3] = {};
    ASSERT_EQ(reader.readBytes(three, 2), kZOK);
    EXPECT_EQ(three[0], 0x56);
    EXPECT_EQ(three[1], 0x78);
    EXPECT_EQ(reader.readBytes(three, 2), kZErrInsufficientData);  // the first byte is read, the second fails
    EXPECT_EQ(three[0], 0x9A);
    EXPECT_EQ(reader.remainingBytes(), 0);
    EXPECT_EQ(reader.readByte(&b), kZErrInsufficientData);

    reader.init(bytes, 5);
    ASSERT_EQ(reader.skipBits(13), kZOK);
    EXPECT_EQ(reader.bytePosition(), 1);
    EXPECT_EQ(reader.bitsLeft(), 3);
    ASSERT_EQ(reader.skipBits(3), kZOK);  // the byte is used up: on to the next
    EXPECT_EQ(reader.bytePosition(), 2);
    EXPECT_EQ(reader.bitsLeft(), 8);
    EXPECT_EQ(reader.skipBits(-8), kZErrInvalidArguments);
    ASSERT_EQ(reader.skipBytes(3), kZOK);
    EXPECT_EQ(reader.skipBytes(1), kZErrInsufficientData);
    EXPECT_EQ(reader.skipBytes(-1), kZErrInvalidArguments);
    EXPECT_EQ(reader.bytePosition(), 5);

    // A skip that reaches the end rests there; nothing can be read after it.
    reader.init(bytes, 5);
    EXPECT_EQ(reader.skipBits(INT64_MAX), kZErrInsufficientData);
    EXPECT_EQ(reader.bytePosition(), 5);
    EXPECT_EQ(reader.remainingBytes(), 0);
    EXPECT_EQ(reader.readBits8(1, &b), kZErrInsufficientData);

    ZBitStreamReader empty(nullptr, 10);
    EXPECT_EQ(empty.remainingBytes(), 0);
    EXPECT_EQ(empty.readBits8(1, &b), kZErrInsufficientData);
    EXPECT_EQ(empty.readByte(&b), kZErrInsufficientData);
}

}  // namespace
