#include "ArborMedia/Capture/ZImageHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"

namespace {

// A BGRX image whose pixel (x, y) is a distinct value.
std::vector<uint32_t> patternImage(int64_t width, int64_t height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y * width + x)] = 0xff000000u | static_cast<uint32_t>(x << 12 | y);
    return pixels;
}

uint32_t pixelAt(const ZMediaSampleBuffer& buffer, int64_t width, int64_t x, int64_t y) {
    uint32_t value;
    std::memcpy(&value, buffer.bytes() + (y * width + x) * 4, 4);
    return value;
}

}  // namespace

TEST(ZImageHelperTest, ScaleRectTruncatesEachProduct) {
    struct Case {
        ZIntRect rect;
        ZIntSize outSize, srcSize;
        ZIntRect expected;
    };
    const Case cases[] = {
        {{0, 0, 8, 8}, {1920, 1080}, {1920, 1080}, {0, 0, 8, 8}},
        {{100, 50, 30, 20}, {1280, 720}, {1920, 1080}, {66, 33, 20, 13}},
        {{-3, -3, 3, 3}, {1, 1}, {2, 2}, {-1, -1, 1, 1}},  // toward zero
        {{5, 5, 5, 5}, {10, 10}, {0, 10}, {0, 0, 0, 0}},   // no width to divide by
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZImageHelper::scaleRect(c.rect, c.outSize, c.srcSize), c.expected);
}

TEST(ZImageHelperTest, SameSizeGivesANewBufferWithTheSamePixels) {
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    const std::vector<uint32_t> source = patternImage(64, 40);
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.data());
    ZRef<ZMediaSampleBuffer> frame =
        ZImageHelper::scaleFrame(pool.get(), bytes, {64, 40}, {0, 0, 64, 40}, {64, 40});
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->bytes(), bytes);
    ASSERT_EQ(frame->length(), 64u * 40 * 4);
    EXPECT_EQ(std::memcmp(frame->bytes(), bytes, frame->length()), 0);

    // A part of the image from its own origin, with padded source rows.
    std::vector<uint32_t> padded(70 * 40);
    for (int64_t y = 0; y < 40; ++y)
        std::memcpy(&padded[static_cast<size_t>(y * 70)], &source[static_cast<size_t>(y * 64)], 64 * 4);
    ZRef<ZMediaSampleBuffer> part = ZImageHelper::scaleFrame(
        pool.get(), reinterpret_cast<const uint8_t*>(padded.data()), {64, 40}, {10, 5, 20, 30}, {20, 30}, 70 * 4);
    ASSERT_TRUE(part);
    for (int64_t y = 0; y < 30; ++y)
        for (int64_t x = 0; x < 20; ++x)
            ASSERT_EQ(pixelAt(*part, 20, x, y), source[static_cast<size_t>((y + 5) * 64 + x + 10)]) << x << "," << y;
}

TEST(ZImageHelperTest, HalvingSolidBlocksKeepsTheirColours) {
    // 2 x 2 blocks of one colour each: the bilinear average of any block is
    // its colour.
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    std::vector<uint32_t> source(16 * 8);
    for (int64_t y = 0; y < 8; ++y)
        for (int64_t x = 0; x < 16; ++x)
            source[static_cast<size_t>(y * 16 + x)] = 0xff000000u | static_cast<uint32_t>((x / 2) * 20 << 8 | (y / 2) * 40);
    ZRef<ZMediaSampleBuffer> half = ZImageHelper::scaleFrame(
        pool.get(), reinterpret_cast<const uint8_t*>(source.data()), {16, 8}, {0, 0, 16, 8}, {8, 4});
    ASSERT_TRUE(half);
    ASSERT_EQ(half->length(), 8u * 4 * 4);
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 8; ++x)
            EXPECT_EQ(pixelAt(*half, 8, x, y), 0xff000000u | static_cast<uint32_t>(x * 20 << 8 | y * 40));
}

TEST(ZImageHelperTest, UnusableGeometryGivesNoFrame) {
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    const std::vector<uint32_t> source = patternImage(16, 16);
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.data());
    struct Case {
        const char* what;
        ZIntSize full;
        ZIntRect rect;
        ZIntSize out;
        int64_t bytesPerRow;
    };
    const Case cases[] = {
        {"empty source rectangle", {16, 16}, {0, 0, 0, 0}, {16, 16}, 0},
        {"empty output", {16, 16}, {0, 0, 16, 16}, {0, 0}, 0},
        {"negative output", {16, 16}, {0, 0, 16, 16}, {-4, 4}, 0},
        {"rows shorter than the width", {16, 16}, {0, 0, 16, 16}, {16, 16}, 60},
        {"output past 16 bits", {16, 16}, {0, 0, 16, 16}, {40000, 1}, 0},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ZImageHelper::scaleFrame(pool.get(), bytes, c.full, c.rect, c.out, c.bytesPerRow)) << c.what;
    EXPECT_FALSE(ZImageHelper::scaleFrame(nullptr, bytes, {16, 16}, {0, 0, 16, 16}, {16, 16}));
}

TEST(ZImageHelperTest, CopyRectMovesRowsBetweenStrides) {
    const std::vector<uint32_t> source = patternImage(10, 6);
    std::vector<uint32_t> target(5 * 4, 0);
    ZImageHelper::copyRect(reinterpret_cast<const uint8_t*>(source.data()), reinterpret_cast<uint8_t*>(target.data()),
                           10 * 4, 5 * 4, {3, 1, 3, 2}, {1, 2});
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 5; ++x) {
            const bool isCopied = x >= 1 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(target[static_cast<size_t>(y * 5 + x)],
                      isCopied ? source[static_cast<size_t>((y - 1) * 10 + x + 2)] : 0u)
                << x << "," << y;
        }
}
