#include "ArborMedia/Imaging/ZBitmapGeneric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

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

namespace {

TEST(ZBitmapGenericTest, BitmapWithBytesCopiesOrWraps) {
    // 3 x 2 RGBA32 rows with a 16-byte stride (4 bytes of padding).
    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);

    ZRef<ZBitmapGeneric> copied =
        ZBitmapGeneric::bitmapWithBytes(kZBitmapFormatBGRA32, {3, 2}, 16, /*isFlipped=*/true, bytes, /*copy=*/true);
    ASSERT_TRUE(copied && copied->data());
    EXPECT_NE(copied->data(), bytes);
    EXPECT_TRUE(copied->isFlipped());
    EXPECT_EQ(copied->bytesPerRow(), 16);
    EXPECT_EQ(copied->dataSize(), 16 * (8 + 8));  // the caller's stride, slack rows below
    EXPECT_EQ(memcmp(copied->data(), bytes, 32), 0);
    copied->data()[copied->dataSize() - 1] = 0;  // the slack is ours (the sanitizer checks)

    ZRef<ZBitmapGeneric> wrapped =
        ZBitmapGeneric::bitmapWithBytes(kZBitmapFormatBGRA32, {3, 2}, 16, /*isFlipped=*/false, bytes, /*copy=*/false);
    EXPECT_EQ(wrapped->data(), bytes);
    EXPECT_EQ(wrapped->dataSize(), 32);
    EXPECT_FALSE(wrapped->isFlipped());
    // Resizing a wrapper leaves the caller's bytes and owns a new buffer.
    wrapped->setSize(ZMakeIntSize(4, 4));
    ASSERT_NE(wrapped->data(), nullptr);
    EXPECT_NE(wrapped->data(), bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[31], 32);

    // A deep copy keeps the layout and the flag and owns its pixels.
    ZRef<ZObject> object = copied->copy();
    ZBitmapGeneric* copy = ZConformsTo<ZBitmapGeneric>(object);
    ASSERT_TRUE(copy && copy->data());
    EXPECT_NE(copy->data(), copied->data());
    EXPECT_EQ(copy->format(), kZBitmapFormatBGRA32);
    EXPECT_EQ(copy->size(), ZMakeIntSize(3, 2));
    EXPECT_EQ(copy->bytesPerRow(), 16);
    EXPECT_TRUE(copy->isFlipped());
    EXPECT_EQ(memcmp(copy->data(), bytes, 32), 0);

    // Strides and sizes no buffer can have give no copy, without overflow.
    for (auto [size, stride] : {std::pair{ZMakeIntSize(3, 2), int64_t{-16}}, std::pair{ZMakeIntSize(3, -2), int64_t{16}},
                                std::pair{ZMakeIntSize(3, INT64_MAX / 2), int64_t{16}}}) {
        ZRef<ZBitmapGeneric> bitmap =
            ZBitmapGeneric::bitmapWithBytes(kZBitmapFormatRGBA32, size, stride, false, bytes, /*copy=*/true);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->data(), nullptr);
    }
}

TEST(ZBitmapGenericTest, SetSizeWithBytesPerRowAllocatesExactRows) {
    struct Case {
        ZBitmapFormat format;
        ZIntSize size;
        int64_t wished;
        int64_t bytesPerRow;
        int64_t dataSize;
    };
    const Case cases[] = {
        {kZBitmapFormatRGBA32, {10, 4}, 16, 40, 160},   // below width * 4: the packed stride
        {kZBitmapFormatRGBA32, {10, 4}, 64, 64, 256},   // wider strides are kept
        {kZBitmapFormatRGB565, {10, 3}, 0, 20, 60},
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(c.format);
        bitmap->setSizeWithBytesPerRow(c.size, c.wished);
        EXPECT_EQ(bitmap->bytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(bitmap->dataSize(), c.dataSize);
        ASSERT_NE(bitmap->data(), nullptr);
        bitmap->data()[c.dataSize - 1] = 1;
        // The same size and stride keep the buffer.
        uint8_t* buffer = bitmap->data();
        bitmap->setSizeWithBytesPerRow(c.size, c.bytesPerRow);
        EXPECT_EQ(bitmap->data(), buffer);
    }
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    bitmap->setSizeWithBytesPerRow(ZMakeIntSize(INT64_MAX / 2, 3), 0);
    EXPECT_EQ(bitmap->data(), nullptr);
}

}  // namespace
