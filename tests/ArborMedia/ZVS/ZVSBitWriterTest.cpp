#include "ArborMedia/ZVS/ZVSBitWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fields as a string of 0 and 1, highest bit first.
std::string bitsOf(const std::vector<std::pair<uint32_t, int32_t>>& fields) {
    std::string bits;
    for (auto [value, n] : fields)
        for (int32_t i = n - 1; i >= 0; --i)
            bits += (value >> i) & 1 ? '1' : '0';
    return bits;
}

std::string bytesAsBits(ZVSBitWriter& out) {
    std::string bits;
    for (uint64_t i = 0; i < out.byteLength(); ++i)
        for (int32_t b = 7; b >= 0; --b)
            bits += (out.bytes()[i] >> b) & 1 ? '1' : '0';
    return bits;
}

}  // namespace

TEST(ZVSBitWriterTest, PacksFieldsAcrossWordsAndDropsTheIncompleteByte) {
    const std::vector<std::vector<std::pair<uint32_t, int32_t>>> cases = {
        {},
        {{1, 1}},                                          // less than a byte: nothing complete
        {{0xAB, 8}},
        {{5, 3}, {0xFFFFFFFF, 32}, {0, 5}},                // a whole word across the accumulator's edge
        {{0x12345678, 32}, {0x9ABCDEF0, 32}},
        {{0x3FF, 10}, {0xF0F0F, 20}, {0x1, 2}, {0x7, 3}},  // bits above n are ignored below
        {{0xFFFFFFFF, 4}, {0, 0}, {0xFFFFFFFF, 1}, {2, 2}, {0xFFFF, 16}, {0x1234567, 27}},
    };
    for (const auto& fields : cases) {
        ZVSBitWriter out;
        uint64_t bitCount = 0;
        for (auto [value, n] : fields) {
            out.write(value, n);
            bitCount += static_cast<uint64_t>(n);
        }
        EXPECT_EQ(out.bitLength(), bitCount);
        const std::string want = bitsOf(fields);
        EXPECT_EQ(bytesAsBits(out), want.substr(0, want.size() / 8 * 8)) << want;
        EXPECT_TRUE(out.result().ok());
    }
}

TEST(ZVSBitWriterTest, GrowsPastItsFirstBufferAndStartsAgainWhenCleared) {
    ZVSBitWriter out;
    // 300,000 bytes written as 24-bit fields cross several doublings.
    for (uint32_t i = 0; i < 100000; ++i)
        out.write(i * 2654435761u, 24);
    ASSERT_EQ(out.byteLength(), 300000u);
    for (uint32_t i = 0; i < 100000; i += 9973) {
        const uint32_t v = i * 2654435761u & 0xFFFFFF;
        const uint8_t* p = out.bytes() + 3 * i;
        EXPECT_EQ((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2], v) << i;
    }
    out.clear();
    out.write(0x5A, 7);
    out.write(1, 1);
    ASSERT_EQ(out.byteLength(), 1u);
    EXPECT_EQ(out.bytes()[0], 0xB5);
}
