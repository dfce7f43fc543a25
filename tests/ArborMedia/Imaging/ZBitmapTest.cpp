#include "ArborMedia/Imaging/ZBitmap.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZBitmapTest, DescriptionNamesFormatSizeAndStride) {
    struct Case {
        ZBitmapFormat format;
        ZIntSize size;
        const char* expected;
    };
    const Case cases[] = {
        {kZBitmapFormatBGRA32, {640, 480}, "<ZBitmap BGRA32 640x480 2560>"},
        {kZBitmapFormatRGBA32, {1, 1}, "<ZBitmap RGBA32 1x1 32>"},
        {kZBitmapFormatRGB555, {9, 2}, "<ZBitmap RGB555 9x2 32>"},
        {kZBitmapFormatRGB565, {100, 30}, "<ZBitmap RGB565 100x30 208>"},
        {7, {8, 1}, "<ZBitmap  8x1 32>"},  // other codes have no name
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(c.format);
        bitmap->setSize(c.size);
        EXPECT_EQ(ZTestText(bitmap->description()), c.expected);
    }
}

TEST(ZBitmapTest, PlatformBitmapFallsBackToGeneric) {
    // No platform bitmap is registered here: a generic one of the format.
    ZRef<ZBitmap> bitmap = ZBitmap::platformBitmap(kZBitmapFormatRGB565, nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(ZConformsTo<ZBitmapGeneric>(bitmap));
    EXPECT_EQ(bitmap->format(), kZBitmapFormatRGB565);
    EXPECT_EQ(bitmap->dataSize(), -1);
    EXPECT_FALSE(bitmap->isFlipped());
}

TEST(ZBitmapTest, RoundUpToMultiples) {
    const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {104, 104}};
    for (auto [value, expected] : cases)
        EXPECT_EQ(ZRoundUp(value, 8), expected) << value;
}

}  // namespace
