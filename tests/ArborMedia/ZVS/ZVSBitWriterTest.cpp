#include "ArborMedia/ZVS/ZVSBitWriter.h"

#include <gtest/gtest.h>

#include <cstring>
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

TEST(ZVSBitWriterTest, RunsWriteTheBitsOfPlainWritesAndHandTheStateBack) {
    // The same fields through the writer alone and through runs between
    // plain writes, each run in room reserved for it; the runs cross the
    // first buffer's end, so reserve has to grow it with bits pending.
    ZVSBitWriter plain, mixed;
    uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int32_t round = 0; round < 2000; ++round) {
        const int32_t n = static_cast<int32_t>(next() % 33);
        const uint32_t loose = next();
        plain.write(loose, n);
        mixed.write(loose, n);
        ASSERT_TRUE(mixed.reserve(1024));  // 50 times at most 95 bits
        ZVSBitWriter::Run run(mixed);
        for (int32_t i = 0; i < 50; ++i) {
            const int32_t m = static_cast<int32_t>(next() % 32);
            const uint32_t value = next();
            const uint32_t fitting = value & ((uint32_t{1} << m) - 1);
            plain.write(value, m);
            plain.write(fitting, m);
            plain.write(value, 32);
            run.write(value, m);
            run.writeFitting(fitting, m);
            run.write(value, 32);
        }
    }
    ASSERT_EQ(mixed.bitLength(), plain.bitLength());
    ASSERT_GT(plain.byteLength(), 64u * 1024);
    ASSERT_EQ(mixed.byteLength(), plain.byteLength());
    EXPECT_EQ(std::memcmp(mixed.bytes(), plain.bytes(), plain.byteLength()), 0);
    EXPECT_TRUE(mixed.result().ok());
}
