#include "ArborMedia/Media/ZSampleInfoRects.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborMedia/Media/ZMediaTestCoding.h"
#include "Support/ZTestStrings.h"

namespace {

// A record with the given count and byte field.
std::vector<uint8_t> recordOf(int32_t count, size_t byteCount) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_TRUE(encoder->encodeInt32(count, 0).ok());
    std::vector<uint8_t> bytes(byteCount, 0);
    EXPECT_TRUE(encoder->encodeBytes(bytes.data(), bytes.size(), 1).ok());
    const auto* p = static_cast<const uint8_t*>(encoder->data()->bytes());
    return std::vector<uint8_t>(p, p + encoder->data()->length());
}

TEST(ZSampleInfoRectsTest, ThreeRectanglesRoundTripAs96Bytes) {
    ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::init();
    rects->rects() = {{0, 0, 8, 8}, {-16, 1LL << 40, 24, 8}, {1360, 0, 8, 16}};
    std::vector<uint8_t> bytes = ZTestEncode(*rects);
    ZRef<ZBinaryDecoder> decoder;
    ASSERT_TRUE(ZBinaryDecoder::createWithBytes(bytes.data(), bytes.size(), decoder).ok());
    int32_t count = 0;
    ASSERT_TRUE(decoder->decodeInt32(&count, 0, 0).ok());
    EXPECT_EQ(count, 3);
    uint64_t length = 0;
    ASSERT_TRUE(decoder->dataLength(&length, 1, 0).ok());
    EXPECT_EQ(length, 96u);
    ZRef<ZSampleInfoRects> decoded = ZSampleInfoRects::init();
    ASSERT_EQ(ZTestDecode(*decoded, bytes), kZOK);
    EXPECT_EQ(decoded->rects(), rects->rects());
    // The second rectangle's x is -16 as a little-endian int64.
    std::vector<uint8_t> second(bytes.end() - 64, bytes.end() - 56);
    EXPECT_EQ(second, std::vector<uint8_t>({0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ZTestText(rects->description()),
              "ZSampleInfoRects[0] 0:0 8:8\nZSampleInfoRects[1] -16:1099511627776 24:8\n"
              "ZSampleInfoRects[2] 1360:0 8:16\n");
}

TEST(ZSampleInfoRectsTest, DecodingChecksCountAndLength) {
    struct Case {
        int32_t count;
        size_t byteCount;
        ZResult result;
    };
    const Case cases[] = {
        {3, 96, kZOK},
        {3, 95, kZErrFail},
        {3, 97, kZErrFail},
        {0, 0, kZOK},
        {-1, 0, kZErrFail},
        {INT32_MIN, 0, kZErrFail},
        {INT32_MAX / 32 + 1, 0, kZErrOverflow},  // count x 32 past int32
        {INT32_MAX, 0, kZErrOverflow},
    };
    for (const Case& c : cases) {
        ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::init();
        rects->rects() = {{1, 2, 3, 4}};
        EXPECT_EQ(ZTestDecode(*rects, recordOf(c.count, c.byteCount)), c.result) << c.count << " " << c.byteCount;
        // A failure leaves the list alone.
        if (c.result.failed())
            EXPECT_EQ(rects->rects().size(), 1u);
        else
            EXPECT_EQ(rects->rects().size(), static_cast<size_t>(c.count));
    }
    // No count at all.
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ASSERT_TRUE(encoder->encodeBytes("", 0, 1).ok());
    const auto* p = static_cast<const uint8_t*>(encoder->data()->bytes());
    EXPECT_EQ(ZTestDecode(*ZSampleInfoRects::init(), std::vector<uint8_t>(p, p + encoder->data()->length())),
              kZErrNotFound);
}

TEST(ZSampleInfoRectsTest, TakesTheRegionsRectanglesInItsOrder) {
    ZRef<ZRegion> region = ZRegion::region();
    ASSERT_TRUE(region->unionRect({40, 8, 8, 8}).ok());
    ASSERT_TRUE(region->unionRect({0, 0, 16, 8}).ok());
    ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::initWithRegion(region.get());
    ASSERT_EQ(rects->rects().size(), region->rectCount());
    for (uint64_t i = 0; i < region->rectCount(); ++i)
        EXPECT_EQ(rects->rects()[i], region->rectAtIndex(i));
    EXPECT_FALSE(ZSampleInfoRects::initWithRegion(nullptr));
}

}  // namespace
