#include "ArborFoundation/Common/ZByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ArborFoundation/Common/ZMin.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct VarintCase {
    int64_t value;
    Bytes bytes;
};

// The wire bytes of the protocol's integers.
const VarintCase kVarints[] = {
    {0, {0x00}},
    {-1, {0x01}},
    {1, {0x02}},
    {63, {0x7E}},
    {-64, {0x7F}},
    {64, {0x80, 0x01}},
    {-65, {0x81, 0x01}},
    {300, {0xD8, 0x04}},
    {-300, {0xD7, 0x04}},
    {2147483647, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
    {4294967295, {0xFE, 0xFF, 0xFF, 0xFF, 0x1F}},
    {INT64_C(4611686018427387904), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
    {INT64_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    {INT64_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
};

TEST(ZByteBuffer, VarintTableBothWays) {
    for (const VarintCase& c : kVarints) {
        SCOPED_TRACE(c.value);
        uint8_t encoded[kZVarintMaxLength];
        uint64_t n = ZVarintEncode(c.value, encoded);
        EXPECT_EQ(Bytes(encoded, encoded + n), c.bytes);

        // Decoded with a byte of the next field after it: only the varint is
        // consumed.
        Bytes input = c.bytes;
        input.push_back(0x55);
        ZByteBuffer buffer(input.data(), input.size());
        int64_t value = 12345;
        ASSERT_EQ(buffer.readVarint(&value), kZOK);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(buffer.position(), c.bytes.size());
        EXPECT_EQ(ZVarintLength(input.data(), input.size()), static_cast<int64_t>(c.bytes.size()));
    }
}

TEST(ZByteBuffer, ZigZagIsExactForEveryBitPattern) {
    for (int shift = 0; shift < 64; ++shift) {
        for (int64_t delta : {-1, 0, 1}) {
            int64_t v = static_cast<int64_t>((uint64_t{1} << shift) + static_cast<uint64_t>(delta));
            for (int64_t x : {v, static_cast<int64_t>(0 - static_cast<uint64_t>(v)), ~v}) {
                EXPECT_EQ(ZZigZagDecode(ZZigZagEncode(x)), x);
                uint8_t encoded[kZVarintMaxLength];
                uint64_t n = ZVarintEncode(x, encoded);
                ZByteBuffer buffer(encoded, n);
                int64_t back = 0;
                ASSERT_EQ(buffer.readVarint(&back), kZOK);
                EXPECT_EQ(back, x);
                EXPECT_EQ(buffer.remaining(), 0u);
            }
        }
    }
}

TEST(ZByteBuffer, MalformedVarintsFailAndConsumeNothing) {
    struct Case {
        const char* name;
        Bytes bytes;
        ZResult expected;
        int64_t varintLength;  // what ZVarintLength answers for the bytes
    };
    const Case cases[] = {
        {"empty", {}, kZErrInsufficientData, -1},
        {"no last byte", {0x80, 0x80}, kZErrInsufficientData, -1},
        {"nine continuing bytes", Bytes(9, 0xFF), kZErrInsufficientData, -1},
        {"eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kZErrOverflow,
         kZErrOverflow},
        {"endless", Bytes(64, 0x80), kZErrOverflow, kZErrOverflow},
        {"tenth byte beyond bit 63", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, kZErrOverflow, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZByteBuffer buffer(c.bytes.data(), c.bytes.size());
        int64_t value = 77;
        EXPECT_EQ(buffer.readVarint(&value), c.expected);
        EXPECT_EQ(value, 77);
        EXPECT_EQ(buffer.position(), 0u);
        EXPECT_EQ(ZVarintLength(c.bytes.data(), c.bytes.size()), c.varintLength);
    }
    // Reading at the end of a buffer that had bytes.
    const uint8_t one[] = {0x02};
    ZByteBuffer buffer(one, 1);
    ASSERT_EQ(buffer.readVarint(nullptr), kZOK);
    EXPECT_EQ(buffer.readVarint(nullptr), kZErrInsufficientData);
    EXPECT_EQ(buffer.position(), 1u);
}

TEST(ZByteBuffer, RangeCheckedReadersConsumeButKeepTheOutput) {
    struct Case {
        Bytes bytes;
        ZResult as32;
        uint32_t value32;
        ZResult asUnsigned;
        uint64_t valueUnsigned;
    };
    const Case cases[] = {
        {{0x01}, kZErrOverflow, 0, kZErrOverflow, 0},  // -1
        {{0xFE, 0xFF, 0xFF, 0xFF, 0x1F}, kZOK, 4294967295u, kZOK, 4294967295u},
        {{0x80, 0x80, 0x80, 0x80, 0x20}, kZErrOverflow, 0, kZOK, 4294967296u},  // 2^32
        {{0x0A}, kZOK, 5, kZOK, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        ZByteBuffer a(c.bytes.data(), c.bytes.size());
        uint32_t v32 = 0xDEAD;
        EXPECT_EQ(a.readVarint32(&v32), c.as32);
        EXPECT_EQ(v32, c.as32 == kZOK ? c.value32 : 0xDEAD);
        EXPECT_EQ(a.position(), c.bytes.size());

        ZByteBuffer b(c.bytes.data(), c.bytes.size());
        uint64_t v64 = 0xBEEF;
        EXPECT_EQ(b.readUnsignedVarint(&v64), c.asUnsigned);
        EXPECT_EQ(v64, c.asUnsigned == kZOK ? c.valueUnsigned : 0xBEEF);
        EXPECT_EQ(b.position(), c.bytes.size());
    }
    const uint8_t minusOne[] = {0x01};
    ZByteBuffer raw(minusOne, 1);
    uint64_t pattern = 0;
    ASSERT_EQ(raw.readVarintUnchecked(&pattern), kZOK);
    EXPECT_EQ(pattern, UINT64_MAX);
}

TEST(ZByteBuffer, FixedWidthReadsCheckTheRemainder) {
    const uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB};
    ZByteBuffer buffer(bytes, sizeof bytes);
    int32_t v = 0;
    ASSERT_EQ(buffer.readInt32(&v), kZOK);
    EXPECT_EQ(v, 0x12345678);
    ASSERT_EQ(buffer.readInt32(&v), kZOK);
    EXPECT_EQ(v, -1);
    v = 9;
    EXPECT_EQ(buffer.readInt32(&v), kZErrInsufficientData);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(buffer.position(), 8u);

    uint8_t out[3] = {1, 1, 1};
    EXPECT_EQ(buffer.readBytes(out, 3), kZErrInsufficientData);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(buffer.position(), 8u);
    // A length near 2^64 must not wrap around the remaining count.
    EXPECT_EQ(buffer.readBytes(out, UINT64_MAX), kZErrInsufficientData);
    EXPECT_EQ(buffer.skip(UINT64_MAX), kZErrInsufficientData);
    ASSERT_EQ(buffer.readBytes(out, 2), kZOK);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xBB);
    EXPECT_EQ(buffer.remaining(), 0u);
    EXPECT_EQ(buffer.readBytes(nullptr, 0), kZOK);

    ZByteBuffer none(nullptr, 10);  // no bytes: nothing to read whatever the length
    EXPECT_EQ(none.length(), 0u);
    EXPECT_EQ(none.readInt32(&v), kZErrInsufficientData);
}

TEST(ZByteBuffer, MinimumHelpers) {
    EXPECT_EQ(ZMinInt64(-5, 3), -5);
    EXPECT_EQ(ZMinInt64(INT64_MAX, INT64_MIN), INT64_MIN);
    EXPECT_EQ(ZMinUInt64(UINT64_MAX, 7), 7u);
}

}  // namespace
