#include "ArborModules/BinaryCoder/ZBitStreamWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ArborModules/BinaryCoder/ZBitStreamReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes completed(const ZBitStreamWriter& writer) {
    return writer.bytes() ? Bytes(writer.bytes(), writer.bytes() + writer.byteLength()) : Bytes();
}

TEST(ZBitStreamWriter, PacksMostSignificantBitFirst) {
    ZRef<ZBitStreamWriter> writer = ZBitStreamWriter::create();
    ASSERT_EQ(writer->writeBits8(3, 5), kZOK);
    ASSERT_EQ(writer->writeBits8(5, 1), kZOK);
    EXPECT_EQ(completed(*writer), Bytes{0xA1});

    ASSERT_EQ(writer->writeBits16(12, 0xABC), kZOK);
    EXPECT_EQ(writer->byteLength(), 2u);  // the last 4 bits are pending
    EXPECT_EQ(writer->pendingBitCount(), 4);
    ASSERT_EQ(writer->writeZeroBits(4), kZOK);
    EXPECT_EQ(completed(*writer), (Bytes{0xA1, 0xAB, 0xC0}));

    // Only the low n bits of a value count; n of 0 or less writes nothing.
    ASSERT_EQ(writer->writeBits32(4, 0xFFFFFFF9u), kZOK);
    ASSERT_EQ(writer->writeBits8(0, 0xFF), kZOK);
    ASSERT_EQ(writer->writeBits8(-3, 0xFF), kZOK);
    ASSERT_EQ(writer->writeOnes(3), kZOK);
    ASSERT_EQ(writer->writeZeros(1), kZOK);
    EXPECT_EQ(completed(*writer), (Bytes{0xA1, 0xAB, 0xC0, 0x9E}));

    ASSERT_EQ(writer->writeBits64(64, 0x0123456789ABCDEFull), kZOK);
    const uint8_t two[] = {0xF0, 0x0F};
    ASSERT_EQ(writer->writeBits8(1, 1), kZOK);
    ASSERT_EQ(writer->writeBytes(two, 2), kZOK);
    ASSERT_EQ(writer->writeZeroBits(7 + 64 + 8), kZOK);  // beyond one 64-bit write
    EXPECT_EQ(completed(*writer), (Bytes{0xA1, 0xAB, 0xC0, 0x9E, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                        0xF8, 0x07, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(writer->pendingBitCount(), 0);
}

TEST(ZBitStreamWriter, AppendedBytesBypassThePendingBits) {
    ZRef<ZBitStreamWriter> writer = ZBitStreamWriter::create();
    ASSERT_EQ(writer->writeBits8(4, 0xA), kZOK);
    const uint8_t aligned[] = {1, 2};
    ASSERT_EQ(writer->appendByte(0x11), kZOK);
    ASSERT_EQ(writer->appendRepeatedByte(0x22, 3), kZOK);
    ASSERT_EQ(writer->appendAlignedBytes(aligned, 2), kZOK);
    ASSERT_EQ(writer->appendAlignedBytes(nullptr, 0), kZOK);
    EXPECT_EQ(writer->appendAlignedBytes(nullptr, 1), kZErrInvalidArguments);
    ASSERT_EQ(writer->writeBits8(4, 0x5), kZOK);
    EXPECT_EQ(completed(*writer), (Bytes{0x11, 0x22, 0x22, 0x22, 1, 2, 0xA5}));
}

TEST(ZBitStreamWriter, ReaderReadsBackWhatWasWritten) {
    std::mt19937_64 random(7);
    struct Item {
        int width;
        int32_t n;
        uint64_t value;
    };
    std::vector<Item> items;
    ZRef<ZBitStreamWriter> writer = ZBitStreamWriter::create();
    for (int i = 0; i < 2000; ++i) {
        static const int kWidths[] = {8, 16, 32, 64};
        int width = kWidths[random() % 4];
        auto n = static_cast<int32_t>(1 + random() % width);
        uint64_t value = random() & (n == 64 ? ~0ull : (1ull << n) - 1);
        items.push_back({width, n, value});
        switch (width) {
            case 8: ASSERT_EQ(writer->writeBits8(n, static_cast<uint8_t>(value)), kZOK); break;
            case 16: ASSERT_EQ(writer->writeBits16(n, static_cast<uint16_t>(value)), kZOK); break;
            case 32: ASSERT_EQ(writer->writeBits32(n, static_cast<uint32_t>(value)), kZOK); break;
            default: ASSERT_EQ(writer->writeBits64(n, value), kZOK); break;
        }
    }
    ASSERT_EQ(writer->writeZeroBits(7), kZOK);  // complete the last byte
    Bytes bytes = completed(*writer);
    ZBitStreamReader reader(bytes.data(), static_cast<int64_t>(bytes.size()));
    for (const Item& item : items) {
        uint64_t got = 0;
        switch (item.width) {
            case 8: {
                uint8_t v = 0;
                ASSERT_EQ(reader.readBits8(item.n, &v), kZOK);
                got = v;
                break;
            }
            case 16: {
                uint16_t v = 0;
                ASSERT_EQ(reader.readBits16(item.n, &v), kZOK);
                got = v;
                break;
            }
            case 32: {
                uint32_t v = 0;
                ASSERT_EQ(reader.readBits32(item.n, &v), kZOK);
                got = v;
                break;
            }
            default: ASSERT_EQ(reader.readBits64(item.n, &got), kZOK); break;
        }
        ASSERT_EQ(got, item.value);
    }
    EXPECT_EQ(reader.remainingBytes(), reader.bitsLeft() == 8 ? 0 : 1);
}

}  // namespace
