#include "ArborMedia/Imaging/ZBitmapGeneric.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ZBitmapGenericTest, SetSizeAllocatesPaddedRowsAndSlack) {
    struct Case {
        ZBitmapFormat format;
        ZIntSize size;
        int32_t bytesPerPixel;
        int64_t bytesPerRow;
        int64_t dataSize;
    };
    const Case cases[] = {
        {kZBitmapFormatRGB565, {100, 30}, 2, 208, 8320},  // 104-pixel rows, 32 + 8 rows
        {kZBitmapFormatRGBA32, {1, 1}, 4, 32, 512},       // 8-pixel rows, 8 + 8 rows
        {kZBitmapFormatBGRA32, {16, 8}, 4, 64, 1024},
        {kZBitmapFormatRGB555, {9, 9}, 2, 32, 768},
        {42, {3, 3}, 4, 32, 512},  // unknown codes count 4 bytes per pixel
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(c.format);
        ASSERT_TRUE(bitmap);
        bitmap->setSize(c.size);
        EXPECT_EQ(bitmap->size(), c.size);
        EXPECT_EQ(bitmap->bytesPerPixel(), c.bytesPerPixel);
        EXPECT_EQ(bitmap->bytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(bitmap->dataSize(), c.dataSize);
        ASSERT_NE(bitmap->data(), nullptr);
        EXPECT_EQ(bitmap->rowAddress(c.size.height - 1), bitmap->data() + (c.size.height - 1) * c.bytesPerRow);
        // The whole buffer is ours to write (the sanitizer checks the bounds).
        bitmap->data()[bitmap->dataSize() - 1] = 1;
    }
}

TEST(ZBitmapGenericTest, ResizingKeepsOrReplacesTheBuffer) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    EXPECT_EQ(bitmap->dataSize(), -1);
    bitmap->setSize(ZMakeIntSize(0, 0));  // already 0 x 0: nothing happens
    EXPECT_EQ(bitmap->dataSize(), -1);
    EXPECT_EQ(bitmap->data(), nullptr);
    EXPECT_EQ(bitmap->rowAddress(3), nullptr);

    bitmap->setSize(ZMakeIntSize(10, 10));
    uint8_t* buffer = bitmap->data();
    buffer[0] = 77;
    bitmap->setSize(ZMakeIntSize(10, 10));
    EXPECT_EQ(bitmap->data(), buffer);
    EXPECT_EQ(bitmap->data()[0], 77);

    bitmap->setSize(ZMakeIntSize(20, 5));
    EXPECT_EQ(bitmap->bytesPerRow(), 96);
    EXPECT_EQ(bitmap->dataSize(), 96 * 16);

    // Sizes no buffer can have leave none, without overflow.
    for (ZIntSize size : {ZMakeIntSize(-1, 5), ZMakeIntSize(INT64_MAX, 2), ZMakeIntSize(INT64_MAX / 8, INT64_MAX / 8)}) {
        bitmap->setSize(size);
        EXPECT_EQ(bitmap->size(), size);
        EXPECT_EQ(bitmap->data(), nullptr);
    }
}

TEST(ZBitmapGenericTest, AnswersItsClassNames) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGB565);
    EXPECT_STREQ(bitmap->className(), "ZBitmapGeneric");
    EXPECT_EQ(bitmap->format(), kZBitmapFormatRGB565);
    EXPECT_EQ(ZConformsTo<ZBitmap>(bitmap), static_cast<ZBitmap*>(bitmap.get()));
    EXPECT_EQ(ZConformsTo<ZBitmapGeneric>(bitmap), bitmap.get());
}

}  // namespace
