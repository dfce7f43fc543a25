#include "ArborMedia/Input/ZCursorImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ArborMedia/Imaging/ZBitmapGeneric.h"

namespace {

// The bitmap as rows of characters: '.' transparent, '#' opaque black,
// 'o' opaque white, '?' anything else.
std::vector<std::string> picture(const ZBitmap* bitmap) {
    std::vector<std::string> rows;
    for (int64_t y = 0; y < bitmap->size().height; ++y) {
        std::string row;
        const uint8_t* p = bitmap->rowAddress(y);
        for (int64_t x = 0; x < bitmap->size().width; ++x, p += 4) {
            if (p[3] == 0 && p[0] == 0 && p[1] == 0 && p[2] == 0)
                row += '.';
            else if (p[3] == 255 && p[0] == 0 && p[1] == 0 && p[2] == 0)
                row += '#';
            else if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255)
                row += 'o';
            else
                row += '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ZCursorImageTest, ScalesRoundDownToHalves) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double scale, rounded;
    } cases[] = {{1.0, 1.0},   {1.25, 1.0}, {1.499995, 1.0 + static_cast<float>(0.499995)}, {1.4999, 1.0}, {1.500011, 1.5}, {1.5, 1.5}, {1.75, 1.5},
                 {2.0, 2.0},   {168 / 96.0, 1.5}, {144 / 96.0, 1.5}, {120 / 96.0, 1.0}, {192 / 96.0, 2.0},
                 {0.0, 1.0},   {-3.0, 1.0}, {nan, 1.0}, {std::numeric_limits<double>::infinity(), 1.0}};
    for (const auto& c : cases)
        EXPECT_EQ(ZCursorImage::roundedScale(c.scale), c.rounded) << c.scale;
}

TEST(ZCursorImageTest, MonochromeMasks) {
    // 10 pixels wide (two bytes a row, the second half used), 2 high.
    const struct {
        const char* what;
        std::vector<uint8_t> mask;  // AND rows, then XOR rows
        std::vector<std::string> expected;
    } cases[] = {
        {"arrow: black, white and an inverted pixel dropped",
         {0x00, 0x7F, 0xFF, 0xFF,    // AND: row 0 opaque but for column 9
          0x80, 0x40, 0x00, 0x00},   // XOR: pixel 0 white, pixel 9 inverting; row 1 AND 1 everywhere
         {"o########.", ".........."}},
        {"caret: inverting pixels only become black",
         {0xFF, 0xFF, 0xFF, 0xFF,
          0x81, 0x40, 0x00, 0x40},
         {"#......#.#", ".........#"}},
    };
    for (const auto& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = ZCursorImage::bitmapFromMonochromeMask(c.mask.data(), c.mask.size(), 2, {10, 2});
        ASSERT_TRUE(bitmap) << c.what;
        EXPECT_EQ(picture(bitmap.get()), c.expected) << c.what;
    }
    // 20 wide: every one of the 20 columns is converted (3 bytes a row).
    std::vector<uint8_t> wide(3 * 2, 0x00);
    wide[3] = 0xFF;
    wide[4] = 0xFF;
    wide[5] = 0xF0;  // XOR: all 20 columns white
    ZRef<ZBitmapGeneric> bitmap = ZCursorImage::bitmapFromMonochromeMask(wide.data(), wide.size(), 3, {20, 1});
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(picture(bitmap.get()), std::vector<std::string>{std::string(20, 'o')});
}

TEST(ZCursorImageTest, MasksThatDoNotFitAreRefused) {
    std::vector<uint8_t> mask(8, 0);
    const struct {
        uint64_t length;
        int64_t bytesPerRow;
        ZIntSize size;
    } cases[] = {
        {8, 2, {10, 3}},            // 3 rows need 12 bytes
        {8, 1, {10, 2}},            // a row too short for 10 columns
        {8, 2, {0, 2}},   {8, 2, {10, 0}}, {8, 2, {-1, 2}},
        {8, INT64_MAX, {10, 2}},    // a stride that would overflow
        {UINT64_MAX, INT64_MAX, {1024, 1024}},
        {8, 2, {5000, 1}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ZCursorImage::bitmapFromMonochromeMask(mask.data(), c.length, c.bytesPerRow, c.size))
            << c.length << " " << c.bytesPerRow << " " << c.size.width << "x" << c.size.height;
    EXPECT_FALSE(ZCursorImage::bitmapFromMonochromeMask(nullptr, 8, 2, {10, 2}));
}

TEST(ZCursorImageTest, PremultipliedWordsConvertPerElement) {
    // Upper bits of a 64-bit element are not part of the pixel.
    const unsigned long pixels[] = {
        0xFF102030ul, 0x80402000ul, 0x00000000ul,
        static_cast<unsigned long>(~0ul & ~0xFFFFFFFFul) | 0x40404040ul,
    };
    ZRef<ZBitmapGeneric> bitmap = ZCursorImage::bitmapFromPremultipliedARGB(pixels, 4, {2, 2});
    ASSERT_TRUE(bitmap);
    const uint8_t* row0 = bitmap->rowAddress(0);
    const uint8_t* row1 = bitmap->rowAddress(1);
    EXPECT_EQ(std::vector<uint8_t>(row0, row0 + 8), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x80, 0x40, 0x00, 0x80}));
    EXPECT_EQ(std::vector<uint8_t>(row1, row1 + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x40}));
    EXPECT_FALSE(ZCursorImage::bitmapFromPremultipliedARGB(pixels, 3, {2, 2}));
    EXPECT_TRUE(ZCursorImage::isTransparent(ZCursorImage::bitmapFromPremultipliedARGB(pixels + 2, 1, {1, 1}).get()));
    EXPECT_FALSE(ZCursorImage::isTransparent(bitmap.get()));
}

TEST(ZCursorImageTest, OnlyFourByteFormatsCanBeTransparent) {
    ZRef<ZBitmapGeneric> clear = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    clear->setSize({3, 3});
    for (int64_t y = 0; y < 3; ++y)
        for (int i = 0; i < 12; ++i)
            clear->rowAddress(y)[i] = (i % 4 == 3) ? 0 : 0x77;
    EXPECT_TRUE(ZCursorImage::isTransparent(clear.get()));
    clear->rowAddress(2)[11] = 1;
    EXPECT_FALSE(ZCursorImage::isTransparent(clear.get()));
    ZRef<ZBitmapGeneric> sixteen = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGB565);
    sixteen->setSize({2, 2});
    EXPECT_FALSE(ZCursorImage::isTransparent(sixteen.get()));
    EXPECT_FALSE(ZCursorImage::isTransparent(nullptr));
}

}  // namespace
