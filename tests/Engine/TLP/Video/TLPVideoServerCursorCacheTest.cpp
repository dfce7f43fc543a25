#include "Engine/TLP/Video/TLPVideoServerCursorCache.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"

using namespace TLPVideoTest;

namespace {

// "new <slot>" when the shape had to be added, "cached <slot>" when found.
std::string show(TLPVideoServerCursorCache& cache, ZBitmap* image, ZIntPoint hotspot) {
    const int64_t found = cache.indexOfCursor(image, hotspot);
    if (found != TLPVideoServerCursorCache::kNotFound)
        return "cached " + std::to_string(found);
    return "new " + std::to_string(cache.addCursor(image, hotspot));
}

}  // namespace

TEST(TLPVideoServerCursorCacheTest, TwoSlotsReplaceTheLeastRecentlyUsedShape) {
    ZRef<TLPVideoServerCursorCache> cache = TLPVideoServerCursorCache::cacheWithSize(2);
    ASSERT_TRUE(cache);
    ZRef<ZBitmap> s1 = filledBitmap(8, 8, 1);
    ZRef<ZBitmap> s2 = filledBitmap(8, 8, 2);
    ZRef<ZBitmap> s3 = filledBitmap(8, 8, 3);
    ZRef<ZBitmap> s1Copy = filledBitmap(8, 8, 1);
    const ZIntPoint hot{2, 3};
    const struct {
        ZBitmap* shape;
        ZIntPoint hotspot;
        const char* expected;
    } steps[] = {
        {s1.get(), hot, "new 0"},
        {s2.get(), hot, "new 1"},
        {s1Copy.get(), hot, "cached 0"},  // equal pixels are the same shape
        {s3.get(), hot, "new 1"},         // s2 was used longest ago
        {s2.get(), hot, "new 0"},
        {s2.get(), ZIntPoint{3, 2}, "new 1"},  // another hotspot, another shape
        {s2.get(), hot, "cached 0"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(show(*cache, step.shape, step.hotspot), step.expected);
}

TEST(TLPVideoServerCursorCacheTest, OnlyPositiveSizesMakeACache) {
    EXPECT_FALSE(TLPVideoServerCursorCache::cacheWithSize(0));
    EXPECT_FALSE(TLPVideoServerCursorCache::cacheWithSize(-3));
    ZRef<TLPVideoServerCursorCache> one = TLPVideoServerCursorCache::cacheWithSize(1);
    ASSERT_TRUE(one);
    ZRef<ZBitmap> a = filledBitmap(1, 1, 1);
    ZRef<ZBitmap> b = filledBitmap(1, 1, 2);
    EXPECT_EQ(show(*one, a.get(), ZIntPoint{}), "new 0");
    EXPECT_EQ(show(*one, b.get(), ZIntPoint{}), "new 0");
    EXPECT_EQ(show(*one, a.get(), ZIntPoint{}), "new 0");
}

TEST(TLPVideoServerCursorCacheTest, BitmapsCompareTheirPixelsNotTheirPadding) {
    // Rows of 3 pixels padded to 8: the padding differs, the pixels do not.
    auto padded = [](uint8_t pixel, uint8_t padding) {
        ZRef<ZBitmap> bitmap = filledBitmap(3, 2, padding);
        for (int64_t y = 0; y < 2; ++y)
            std::memset(bitmap->rowAddress(y), pixel, 12);
        return bitmap;
    };
    ZRef<ZBitmap> base = padded(7, 0);
    ZRef<ZBitmapGeneric> rgba = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    rgba->setSize(ZIntSize{3, 2});
    for (int64_t y = 0; y < 2; ++y)
        std::memset(rgba->rowAddress(y), 7, 12);
    ZRef<ZBitmap> lastPixel = padded(7, 0);
    lastPixel->rowAddress(1)[11] = 8;
    const struct {
        const char* name;
        ZRef<ZBitmap> other;
        bool isEqual;
    } cases[] = {
        {"other padding", padded(7, 0xee), true},
        {"other format", ZRef<ZBitmap>(rgba.get()), false},
        {"last byte", lastPixel, false},
        {"other size", filledBitmap(3, 3, 7), false},
        {"none", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TLPVideoServerCursorCache::isEqualBitmap(base.get(), c.other.get()), c.isEqual);
        EXPECT_EQ(TLPVideoServerCursorCache::isEqualBitmap(c.other.get(), base.get()), c.isEqual);
    }
    // Height 0: size and format decide.
    EXPECT_TRUE(TLPVideoServerCursorCache::isEqualBitmap(filledBitmap(4, 0, 1).get(), filledBitmap(4, 0, 2).get()));
    EXPECT_FALSE(TLPVideoServerCursorCache::isEqualBitmap(filledBitmap(4, 0, 1).get(), filledBitmap(5, 0, 1).get()));
}
