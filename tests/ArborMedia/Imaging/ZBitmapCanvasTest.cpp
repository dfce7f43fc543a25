#include "ArborMedia/Imaging/ZBitmapCanvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZAttributedString.h"
#include "ArborMedia/Geometry/ZMatrix4.h"
#include "ArborMedia/Imaging/MBitmapReadOnly.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZColor.h"
#include "ArborMedia/Imaging/ZRecordingBitmap.h"
#include "ArborMedia/Imaging/ZTestFont.h"
#include "Support/ZTestStrings.h"

namespace {

// A bitmap of the format and size with every byte (slack included) set.
ZRef<ZBitmapGeneric> makeBitmap(ZBitmapFormat format, int64_t width, int64_t height, uint8_t fill = 0) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(format);
    bitmap->setSize(ZMakeIntSize(width, height));
    memset(bitmap->data(), fill, static_cast<size_t>(bitmap->dataSize()));
    return bitmap;
}
uint32_t pixel32(ZBitmap* bitmap, int64_t x, int64_t y) {
    uint32_t v;
    memcpy(&v, bitmap->rowAddress(y) + 4 * x, 4);
    return v;
}
uint16_t pixel16(ZBitmap* bitmap, int64_t x, int64_t y) {
    uint16_t v;
    memcpy(&v, bitmap->rowAddress(y) + 2 * x, 2);
    return v;
}
// The pixel as a word of its own size.
uint32_t pixelAt(ZBitmap* bitmap, int64_t x, int64_t y) {
    return bitmap->bytesPerPixel() == 2 ? pixel16(bitmap, x, y) : pixel32(bitmap, x, y);
}
// The rows of the bitmap as words, "." for the value untouched.
std::string picture(ZBitmap* bitmap, uint32_t untouched) {
    std::string rows;
    for (int64_t y = 0; y < bitmap->size().height; ++y) {
        for (int64_t x = 0; x < bitmap->size().width; ++x)
            rows += pixelAt(bitmap, x, y) == untouched ? '.' : '#';
        rows += '\n';
    }
    return rows;
}

const ZBitmapFormat kFormats[] = {kZBitmapFormatRGBA32, kZBitmapFormatRGB555, kZBitmapFormatBGRA32,
                                  kZBitmapFormatRGB565};

TEST(ZBitmapCanvasTest, ClipRectIntersects) {
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(makeBitmap(kZBitmapFormatRGBA32, 100, 100).get());
    struct Case {
        ZIntRect in, out;
    };
    const int64_t big = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {{-5, 0, 10, 10}, {0, 0, 5, 10}},
        {{150, 0, 10, 10}, {100, 0, 0, 10}},  // wholly right of the bitmap: nothing
        {{95, 95, 10, 10}, {95, 95, 5, 5}},
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{0, 0, 100, 100}, {0, 0, 100, 100}},
        {{10, 10, -3, 5}, {10, 10, 0, 5}},
        {{-big, -big, big, big}, {0, 0, 0, 0}},
        {{big, big, big, big}, {100, 100, 0, 0}},
        {{-50, -50, big, big}, {0, 0, 100, 100}},
    };
    for (const Case& c : cases) {
        ZIntRect rect = c.in;
        canvas->clipRect(rect);
        EXPECT_EQ(rect, c.out) << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
    }
}

TEST(ZBitmapCanvasTest, FillsStoreTheColourInTheBitmapFormat) {
    struct Case {
        ZBitmapFormat format;
        uint32_t red;       // opaque red (255, 0, 0, 255) as stored
        uint32_t rgb332;    // 0xC5: r 5, g 0, b 3
        uint32_t rgb555;    // 0x7FFF given as an RGB555 word
        uint32_t rgb565;    // 0xFFFF given as an RGB565 word
        uint32_t pixel;     // 0x11223344 given as a raw pixel
    };
    const Case cases[] = {
        {kZBitmapFormatRGBA32, 0xFF0000FF, 0xFFC000A0, 0xFFF8F8F8, 0xFFFFFFFF, 0x11223344},
        {kZBitmapFormatBGRA32, 0xFFFF0000, 0xFFA000C0, 0xFFF8F8F8, 0xFFFFFFFF, 0x11223344},
        // 16-bit: 332 gives R5 = r << 2, B5 = b << 3; 16-bit words are
        // stored as they are whichever format; a raw pixel is a colour.
        {kZBitmapFormatRGB555, 0x7C00, 0x5018, 0x7FFF, 0xFFFF, 0x20C4},
        {kZBitmapFormatRGB565, 0xF800, 0xA018, 0x7FFF, 0xFFFF, 0x4184},
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = makeBitmap(c.format, 8, 8);
        ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
        canvas->fillRectWithColor(0xFF0000FF, ZMakeIntRect(0, 0, 2, 1));
        canvas->fillRectWithBGRAColor(0xFFFF0000, ZMakeIntRect(2, 0, 1, 1));
        canvas->fillRectWithRGB332Color(0xC5, ZMakeIntRect(0, 1, 1, 1));
        canvas->fillRectWithRGB555Color(0x7FFF, ZMakeIntRect(0, 2, 1, 1));
        canvas->fillRectWithRGB565Color(0xFFFF, ZMakeIntRect(0, 3, 1, 1));
        canvas->fillRectWithPixel(0x11223344, ZMakeIntRect(0, 4, 1, 1));
        const char* name = ZBitmapFormatName(c.format);
        EXPECT_EQ(pixelAt(bitmap.get(), 0, 0), c.red) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 1, 0), c.red) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 2, 0), c.red) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 3, 0), 0u) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 0, 1), c.rgb332) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 0, 2), c.rgb555) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 0, 3), c.rgb565) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 0, 4), c.pixel) << name;
        canvas->clearWithColor(ZColor::colorWithRGBA(255, 0, 0, 255).get());
        EXPECT_EQ(picture(bitmap.get(), c.red), "........\n........\n........\n........\n"
                                                "........\n........\n........\n........\n");
    }
}

TEST(ZBitmapCanvasTest, FillsTouchOnlyTheClippedRect) {
    struct Case {
        ZIntRect rect;
        const char* picture;  // 6 x 3, RGB565
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, "#.....\n......\n......\n"},
        {{1, 0, 4, 1}, ".####.\n......\n......\n"},  // odd start, even middle, odd end
        {{-5, 1, 7, 1}, "......\n##....\n......\n"},
        {{4, 2, 100, 100}, "......\n......\n....##\n"},
        {{150, 0, 10, 10}, "......\n......\n......\n"},  // outside: nothing at all
        {{-20, -20, 5, 5}, "......\n......\n......\n"},
        {{2, 0, -1, 3}, "......\n......\n......\n"},
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = makeBitmap(kZBitmapFormatRGB565, 6, 3);
        ZBitmapCanvas::canvasWithBitmap(bitmap.get())->fillRectWithRGB565Color(0x1234, c.rect);
        EXPECT_EQ(picture(bitmap.get(), 0), c.picture) << c.rect.x << "," << c.rect.y;
        // Nothing beyond the visible pixels changed (row padding included).
        for (int64_t i = 6 * 2; i < bitmap->bytesPerRow(); ++i)
            EXPECT_EQ(bitmap->data()[i], 0);
    }
}

TEST(ZBitmapCanvasTest, PixelBlocksConvertBetweenFormats) {
    // BGRA bytes 10, 20, 30, 40 as stored by each format.
    const uint8_t bgra[4] = {10, 20, 30, 40};
    const uint8_t rgba[4] = {30, 20, 10, 40};
    const uint32_t fromBGRA[] = {0x280A141E, 0x0C41, 0x281E140A, 0x18A1};  // RGBA32, 555, BGRA32, 565
    const uint32_t fromRGBA[] = {0x280A141E, 0x0C41, 0x281E140A, 0x18A1};
    const uint16_t white565 = 0xFFFF, white555 = 0x7FFF;
    const uint32_t from565[] = {0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF};  // 16-bit words copied as they are
    const uint32_t from555[] = {0xFFF8F8F8, 0x7FFF, 0xFFF8F8F8, 0x7FFF};
    for (size_t f = 0; f < std::size(kFormats); ++f) {
        ZRef<ZBitmapGeneric> bitmap = makeBitmap(kFormats[f], 4, 2);
        ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
        canvas->drawBGRA32Pixels(bgra, {1, 1}, 4, {0, 0});
        canvas->drawRGBA32Pixels(rgba, {1, 1}, 4, {1, 0});
        canvas->drawRGB565Pixels(reinterpret_cast<const uint8_t*>(&white565), {1, 1}, 2, {2, 0});
        canvas->drawRGB555Pixels(reinterpret_cast<const uint8_t*>(&white555), {1, 1}, 2, {3, 0});
        canvas->drawNativePixels32(rgba, {1, 1}, 4, {0, 1});
        const char* name = ZBitmapFormatName(kFormats[f]);
        EXPECT_EQ(pixelAt(bitmap.get(), 0, 0), fromBGRA[f]) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 1, 0), fromRGBA[f]) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 2, 0), from565[f]) << name;
        EXPECT_EQ(pixelAt(bitmap.get(), 3, 0), from555[f]) << name;
        // Native words go into either 32-bit format unchanged.
        const uint32_t native = bitmap->bytesPerPixel() == 4 ? 0x280A141E : fromRGBA[f];
        EXPECT_EQ(pixelAt(bitmap.get(), 0, 1), native) << name;
    }
    // RGB565 replicates its bits; RGB555 does not.
    ZRef<ZBitmapGeneric> bitmap = makeBitmap(kZBitmapFormatRGBA32, 2, 1);
    const uint16_t words[2] = {0x8410, 0x4210};  // 565: 16, 32, 16; 555: 16, 16, 16
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
    canvas->drawRGB565Pixels(reinterpret_cast<const uint8_t*>(words), {1, 1}, 2, {0, 0});
    canvas->drawRGB555Pixels(reinterpret_cast<const uint8_t*>(words + 1), {1, 1}, 2, {1, 0});
    EXPECT_EQ(pixel32(bitmap.get(), 0, 0), 0xFF848284u);
    EXPECT_EQ(pixel32(bitmap.get(), 1, 0), 0xFF808080u);
}

TEST(ZBitmapCanvasTest, SmallSourceEncodings) {
    struct Case {
        ZBitmapFormat format;
        uint32_t gray[3];    // of 0x12, 0x30: n = 1, 2, 3
        uint32_t rgb332;     // of 0xC5
        uint32_t rgb24;      // of bytes 1, 2, 3
    };
    const Case cases[] = {
        {kZBitmapFormatRGBA32, {0xFF101010, 0xFF202020, 0xFF303030}, 0xFFC000A0, 0xFF030201},
        {kZBitmapFormatBGRA32, {0xFF101010, 0xFF202020, 0xFF303030}, 0xFFA000C0, 0xFF030201},
        {kZBitmapFormatRGB555, {0x0842, 0x1084, 0x18C6}, 0x5018, 0},       // channels 2n
        {kZBitmapFormatRGB565, {0x1082, 0x2104, 0x3186}, 0xA018, 0},       // green 4n
    };
    const uint8_t gray[2] = {0x12, 0x30};
    const uint8_t rgb332 = 0xC5;
    const uint8_t rgb24[3] = {1, 2, 3};
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = makeBitmap(c.format, 3, 2);
        ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
        canvas->drawGray4Pixels(gray, {3, 1}, 2, {0, 0});
        canvas->drawRGB332Pixels(&rgb332, {1, 1}, 1, {0, 1});
        canvas->drawRGB24Pixels(rgb24, {1, 1}, 3, {1, 1});
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixelAt(bitmap.get(), x, 0), c.gray[x]) << ZBitmapFormatName(c.format) << " " << x;
        EXPECT_EQ(pixelAt(bitmap.get(), 0, 1), c.rgb332) << ZBitmapFormatName(c.format);
        EXPECT_EQ(pixelAt(bitmap.get(), 1, 1), c.rgb24) << ZBitmapFormatName(c.format);  // 16-bit untouched
    }
}

TEST(ZBitmapCanvasTest, MonoAndMaskedPixels) {
    ZRef<ZBitmapGeneric> bitmap = makeBitmap(kZBitmapFormatRGBA32, 10, 2, 0x11);
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
    const uint32_t untouched = 0x11111111;
    // Most significant bit first; rows start on a byte (stride 2).
    const uint8_t bits[4] = {0xA0, 0x40, 0x01, 0x80};
    canvas->drawMonoPixels(bits, {10, 2}, 2, {0, 0}, 0xFFFFFFFF, 0xFF000000, /*isOpaque=*/false);
    EXPECT_EQ(picture(bitmap.get(), untouched), "#.#......#\n.......##.\n");
    EXPECT_EQ(pixel32(bitmap.get(), 0, 0), 0xFFFFFFFFu);
    canvas->drawMonoPixels(bits, {10, 2}, 2, {0, 0}, 0xFFFFFFFF, 0xFF000000, /*isOpaque=*/true);
    EXPECT_EQ(pixel32(bitmap.get(), 1, 0), 0xFF000000u);

    // LSB first, bit y * width + x from a start that moves by the stride.
    ZRef<ZBitmapGeneric> small = makeBitmap(kZBitmapFormatRGB565, 3, 2, 0x11);
    const uint8_t lsb[2] = {0x21, 0x00};  // row 0: bits 0..2 of byte 0; row 1: bits 3..5 of byte 1
    const uint8_t lsbRow1[2] = {0x00, 0x20};
    ZRef<ZBitmapCanvas> smallCanvas = ZBitmapCanvas::canvasWithBitmap(small.get());
    smallCanvas->drawMonoPixelsLSB(lsb, uint16_t{0xAAAA}, uint16_t{0x5555}, {3, 1}, 1, {0, 0});
    smallCanvas->drawMonoPixelsLSB(lsbRow1, uint16_t{0xAAAA}, uint16_t{0x5555}, {3, 2}, 1, {0, 0});
    EXPECT_EQ(pixel16(small.get(), 0, 0), 0x5555);
    EXPECT_EQ(pixel16(small.get(), 2, 1), 0xAAAA);  // bit 5 of byte 1
    EXPECT_EQ(pixel16(small.get(), 0, 1), 0x5555);
    // The 32-bit form leaves 16-bit bitmaps alone.
    smallCanvas->drawMonoPixelsLSB(lsb, uint32_t{0}, uint32_t{0}, {3, 1}, 1, {0, 0});
    EXPECT_EQ(pixel16(small.get(), 0, 0), 0x5555);

    // Masked: each set bit takes the next packed source pixel.
    ZRef<ZBitmapGeneric> target = makeBitmap(kZBitmapFormatBGRA32, 4, 1, 0x11);
    const uint8_t mask = 0x0A;  // pixels 1 and 3
    const uint32_t sources[2] = {0x01020304, 0x05060708};
    int64_t count = -1;
    ZBitmapCanvas::canvasWithBitmap(target.get())
        ->drawMaskedRGBA32Pixels(&mask, reinterpret_cast<const uint8_t*>(sources), {4, 1}, 1, {0, 0}, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(picture(target.get(), untouched), ".#.#\n");
    EXPECT_EQ(pixel32(target.get(), 3, 0), 0x05060708u);  // 32-bit: stored as it is
    const uint8_t sources332[2] = {0xC5, 0x07};
    ZBitmapCanvas::canvasWithBitmap(target.get())->drawMaskedRGB332Pixels(&mask, sources332, {4, 1}, 1, {0, 0},
                                                                          &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pixel32(target.get(), 1, 0), 0xFFA000C0u);
    EXPECT_EQ(pixel32(target.get(), 3, 0), 0xFFE00000u);  // red 7 << 5, in BGRA order
}

TEST(ZBitmapCanvasTest, DrawBitmapCopiesOrScales) {
    struct Case {
        ZBitmapFormat format;
        std::vector<uint32_t> source;  // pixel words
        ZIntSize sourceSize;
        ZIntSize targetSize;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        // 2 x 1 to 3 x 1: the middle column mixes half and half, truncated.
        {kZBitmapFormatRGBA32, {0x00000000, 0xFFFFFFFF}, {2, 1}, {3, 1}, {0x00000000, 0x7F7F7F7F, 0xFFFFFFFF}},
        // 1 x 2 to 1 x 3: the middle row mixes vertically.
        {kZBitmapFormatBGRA32, {0x00000000, 0xFF0000FF}, {1, 2}, {1, 3}, {0x00000000, 0x7F00007F, 0xFF0000FF}},
        // 2 x 2 to 3 x 3: the centre from all four.
        {kZBitmapFormatRGBA32, {0x00, 0xFF, 0xFF, 0x00}, {2, 2}, {3, 3},
         {0x00, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0xFF, 0x7F, 0x00}},
        // Weights off the half: 4 x 1 to 3 x 1 (step 1.5) and 1 x 3 to 1 x 4
        // (weights 170/256 and 85/256).
        {kZBitmapFormatRGBA32, {0, 100, 200, 255}, {4, 1}, {3, 1}, {0, 150, 255}},
        {kZBitmapFormatRGBA32, {0, 100, 200}, {1, 3}, {1, 4}, {0, 66, 133, 200}},
        // Each pass truncates: the centre row mixes the mixed rows.
        {kZBitmapFormatBGRA32, {10, 20, 30, 255}, {2, 2}, {3, 3}, {10, 15, 20, 20, 78, 137, 30, 142, 255}},
        // A 1 x 1 destination takes the top-left pixel.
        {kZBitmapFormatRGBA32, {0x01, 0x02, 0x03, 0x04}, {2, 2}, {1, 1}, {0x01}},
        // 16-bit: each mix cut back to 5 or 6 bits.
        {kZBitmapFormatRGB565, {0x0000, 0xFFFF}, {2, 1}, {3, 1}, {0x0000, 0x7BEF, 0xFFFF}},
        {kZBitmapFormatRGB555, {0x0000, 0x7FFF}, {2, 1}, {3, 1}, {0x0000, 0x3DEF, 0x7FFF}},
        // Equal sizes copy.
        {kZBitmapFormatRGB565, {0x1234, 0x5678}, {2, 1}, {2, 1}, {0x1234, 0x5678}},
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> source = makeBitmap(c.format, c.sourceSize.width, c.sourceSize.height);
        for (int64_t i = 0; i < c.sourceSize.width * c.sourceSize.height; ++i) {
            uint8_t* p = source->rowAddress(i / c.sourceSize.width) + source->bytesPerPixel() * (i % c.sourceSize.width);
            memcpy(p, &c.source[static_cast<size_t>(i)], static_cast<size_t>(source->bytesPerPixel()));
        }
        ZRef<ZBitmapGeneric> target = makeBitmap(c.format, c.targetSize.width, c.targetSize.height, 0xEE);
        ZBitmapCanvas::canvasWithBitmap(target.get())
            ->drawBitmap(source.get(), ZMakeIntRect(0, 0, c.sourceSize.width, c.sourceSize.height),
                         ZMakeIntRect(0, 0, c.targetSize.width, c.targetSize.height));
        for (int64_t i = 0; i < c.targetSize.width * c.targetSize.height; ++i)
            EXPECT_EQ(pixelAt(target.get(), i % c.targetSize.width, i / c.targetSize.width),
                      c.expected[static_cast<size_t>(i)])
                << ZBitmapFormatName(c.format) << " pixel " << i;
    }

    // Between formats: equal sizes convert, different sizes draw nothing.
    ZRef<ZBitmapGeneric> rgba = makeBitmap(kZBitmapFormatRGBA32, 2, 1);
    const uint32_t words[2] = {0x04030201, 0x08070605};
    memcpy(rgba->data(), words, sizeof words);
    ZRef<ZBitmapGeneric> bgra = makeBitmap(kZBitmapFormatBGRA32, 3, 1, 0xEE);
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bgra.get());
    canvas->drawBitmap(rgba.get(), ZMakeIntRect(0, 0, 2, 1), ZMakeIntRect(0, 0, 3, 1));
    EXPECT_EQ(picture(bgra.get(), 0xEEEEEEEE), "...\n");
    canvas->drawBitmap(rgba.get(), ZMakeIntRect(1, 0, 1, 1), ZMakeIntRect(2, 0, 1, 1));
    EXPECT_EQ(pixel32(bgra.get(), 2, 0), 0x08050607u);
    canvas->drawBitmapAt(rgba.get(), ZMakeIntPoint(0, 0));
    EXPECT_EQ(pixel32(bgra.get(), 0, 0), 0x04010203u);
    // Rects reaching outside either bitmap draw nothing.
    for (auto [from, to] : {std::pair{ZMakeIntRect(1, 0, 2, 1), ZMakeIntRect(0, 0, 2, 1)},
                            std::pair{ZMakeIntRect(0, 0, 2, 1), ZMakeIntRect(2, 0, 2, 1)},
                            std::pair{ZMakeIntRect(0, 0, 2, 1), ZMakeIntRect(-1, 0, 3, 1)}}) {
        ZRef<ZBitmapGeneric> fresh = makeBitmap(kZBitmapFormatRGBA32, 3, 1, 0xEE);
        ZBitmapCanvas::canvasWithBitmap(fresh.get())->drawBitmap(rgba.get(), from, to);
        EXPECT_EQ(picture(fresh.get(), 0xEEEEEEEE), "...\n");
    }
    canvas->drawBitmapAt(rgba.get(), ZMakeIntPoint(2, 0));  // would end past the right edge
    EXPECT_EQ(pixel32(bgra.get(), 2, 0), 0x08050607u);
}

TEST(ZBitmapCanvasTest, DrawBitmapStretchedKeepsCapsAndRepeatsTheBand) {
    // 4 x 4 source whose pixel byte 0 names its column and row (16 * y + x).
    ZRef<ZBitmapGeneric> source = makeBitmap(kZBitmapFormatRGBA32, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            source->rowAddress(y)[4 * x] = static_cast<uint8_t>(16 * y + x);
    ZRef<ZBitmapGeneric> target = makeBitmap(kZBitmapFormatRGBA32, 8, 8, 0xEE);
    ZBitmapCanvas::canvasWithBitmap(target.get())->drawBitmapStretched(source.get(), ZMakeRect(0.25, 0.25, 0.5, 0.5));
    // Caps 1, tile 2 x 2, band (1, 1, 4, 4). Columns: 0, then 1 2 1 2, then
    // 3 (4 and 5 lie outside the source). Rows: 0, 2 (boundary), 2 1 2, 2
    // (boundary), 3, then 4 lies outside.
    const int columns[8] = {0, 1, 2, 1, 2, 3, -1, -1};
    const int rows[8] = {0, 2, 2, 1, 2, 2, 3, -1};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t got = target->rowAddress(y)[4 * x];
            const int expected = columns[x] < 0 || rows[y] < 0 ? 0xEE : 16 * rows[y] + columns[x];
            EXPECT_EQ(got, expected) << x << "," << y;
        }
    // NaN and huge fractions neither crash nor write outside.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (ZRect fractions : {ZMakeRect(nan, 1e300, -1e300, nan), ZMakeRect(-1e300, -1e300, 1e300, 1e300),
                            ZMakeRect(1e300, -1e300, -1e300, 1e300)})
        ZBitmapCanvas::canvasWithBitmap(target.get())->drawBitmapStretched(source.get(), fractions);

    // A narrower source fills the copied bytes and makes the last one opaque.
    ZRef<ZBitmapGeneric> narrow = makeBitmap(kZBitmapFormatRGB565, 1, 1, 0x12);
    ZRef<ZBitmapGeneric> wide = makeBitmap(kZBitmapFormatRGBA32, 1, 1, 0xEE);
    ZBitmapCanvas::canvasWithBitmap(wide.get())->drawBitmapStretched(narrow.get(), ZMakeRect(1, 1, 0, 0));
    EXPECT_EQ(pixel32(wide.get(), 0, 0), 0xFFEE1212u);
}

TEST(ZBitmapCanvasTest, BlendBitmap) {
    struct Case {
        uint32_t source;
        bool isPremultiplied;
        uint32_t expected;  // over a destination of 0x80808080
    };
    const Case cases[] = {
        {0x00FFFFFF, false, 0x80808080},  // straight alpha 0: unchanged
        {0xFF102030, false, 0xFF102030},  // alpha 255: replaced
        {0x80FF0000, false, 0x80BF3F3F},  // half: s * a + d * (1 - a), truncated; alpha blended too
        {0x80400000, true, 0xBF7F3F3F},   // premultiplied: s + d * (1 - a)
        {0xFFFFFFFF, true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> source = makeBitmap(kZBitmapFormatRGBA32, 1, 1);
        memcpy(source->data(), &c.source, 4);
        ZRef<ZBitmapGeneric> target = makeBitmap(kZBitmapFormatRGBA32, 2, 2, 0x80);
        ZBitmapCanvas::canvasWithBitmap(target.get())->blendBitmap(source.get(), {1, 1}, c.isPremultiplied);
        EXPECT_EQ(pixel32(target.get(), 1, 1), c.expected) << std::hex << c.source;
        EXPECT_EQ(pixel32(target.get(), 0, 0), 0x80808080u);
    }
    // Shortened at the edges; a point outside draws nothing.
    ZRef<ZBitmapGeneric> source = makeBitmap(kZBitmapFormatRGBA32, 3, 3, 0xFF);
    for (auto [point, expected] : {std::pair{ZMakeIntPoint(2, 1), "....\n..##\n..##\n"},
                                   std::pair{ZMakeIntPoint(-1, 0), "....\n....\n....\n"},
                                   std::pair{ZMakeIntPoint(4, 0), "....\n....\n....\n"},
                                   std::pair{ZMakeIntPoint(0, 3), "....\n....\n....\n"}}) {
        ZRef<ZBitmapGeneric> target = makeBitmap(kZBitmapFormatRGBA32, 4, 3, 0x80);
        ZBitmapCanvas::canvasWithBitmap(target.get())->blendBitmap(source.get(), point, /*isPremultiplied=*/false);
        EXPECT_EQ(picture(target.get(), 0x80808080), expected) << point.x << "," << point.y;
    }
}

TEST(ZBitmapCanvasTest, CopiesWithinTheBitmap) {
    // Each pixel holds its own coordinates, so a moved block shows where it
    // came from.
    ZRef<ZBitmapGeneric> bitmap = makeBitmap(kZBitmapFormatRGBA32, 16, 16);
    auto mark = [](int x, int y) { return static_cast<uint32_t>(y << 8 | x); };
    auto reset = [&] {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint32_t v = mark(x, y);
                memcpy(bitmap->rowAddress(y) + 4 * x, &v, 4);
            }
    };
    struct Case {
        ZIntRect source;
        ZIntPoint destination;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 5}},  // down, overlapping: bottom-up
        {{0, 5, 10, 10}, {0, 0}},  // up, overlapping
        {{0, 0, 10, 3}, {3, 0}},   // right within the same rows
        {{4, 4, 8, 8}, {0, 0}},
    };
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
    for (const Case& c : cases) {
        reset();
        canvas->copyRect(c.source, c.destination);
        for (int64_t y = 0; y < c.source.height; ++y)
            for (int64_t x = 0; x < c.source.width; ++x)
                ASSERT_EQ(pixel32(bitmap.get(), c.destination.x + x, c.destination.y + y),
                          mark(static_cast<int>(c.source.x + x), static_cast<int>(c.source.y + y)))
                    << c.source.x << "," << c.source.y << " -> " << c.destination.x << "," << c.destination.y;
    }
    reset();
    canvas->copyBlock8x8({8, 8}, {0, 0});
    EXPECT_EQ(pixel32(bitmap.get(), 7, 7), mark(15, 15));
    EXPECT_EQ(pixel32(bitmap.get(), 8, 8), mark(8, 8));
    // Blocks reaching outside are not copied.
    canvas->copyBlock8x8({9, 0}, {0, 0});
    canvas->copyRect({0, 0, 4, 4}, {14, 14});
    EXPECT_EQ(pixel32(bitmap.get(), 0, 0), mark(8, 8));
    EXPECT_EQ(pixel32(bitmap.get(), 15, 15), mark(15, 15));
}

TEST(ZBitmapCanvasTest, ReadBackAndAlphaMask) {
    ZRef<ZBitmapGeneric> bgra = makeBitmap(kZBitmapFormatBGRA32, 4, 4);
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bgra.get());
    const uint8_t pixel[4] = {10, 20, 30, 40};
    canvas->drawBGRA32Pixels(pixel, {1, 1}, 4, {1, 2});
    uint32_t word = 0;
    canvas->readRGBA32Pixels(ZMakeIntRect(1, 2, 1, 1), reinterpret_cast<uint8_t*>(&word), 4);
    EXPECT_EQ(word, 0x281E140Au);  // 32-bit bitmaps copy as they are
    uint16_t half = 0;
    canvas->readRGB565Pixels(ZMakeIntRect(1, 2, 1, 1), reinterpret_cast<uint8_t*>(&half), 2);
    EXPECT_EQ(half, 0x18A1);
    canvas->readRGB555Pixels(ZMakeIntRect(1, 2, 1, 1), reinterpret_cast<uint8_t*>(&half), 2);
    EXPECT_EQ(half, 0x0C41);

    ZRef<ZBitmapGeneric> rgb565 = makeBitmap(kZBitmapFormatRGB565, 2, 1);
    const uint16_t words[2] = {0xFFFF, 0x18A1};
    memcpy(rgb565->data(), words, 4);
    ZRef<ZBitmapCanvas> canvas565 = ZBitmapCanvas::canvasWithBitmap(rgb565.get());
    uint32_t out[2] = {};
    canvas565->readBGRA32Pixels(ZMakeIntRect(0, 0, 2, 1), reinterpret_cast<uint8_t*>(out), 8);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFF181408u);  // R 3 -> 24, G 5 -> 20, B 1 -> 8, replicated
    canvas565->readRGBA32Pixels(ZMakeIntRect(1, 0, 1, 1), reinterpret_cast<uint8_t*>(out), 4);
    EXPECT_EQ(out[0], 0xFF081418u);
    canvas565->readRGB555Pixels(ZMakeIntRect(1, 0, 1, 1), reinterpret_cast<uint8_t*>(&half), 2);
    EXPECT_EQ(half, 0x18A1);  // 16-bit words copied as they are
    // Reads reaching outside the bitmap leave the buffer alone.
    out[0] = 7;
    canvas565->readRGBA32Pixels(ZMakeIntRect(1, 0, 2, 1), reinterpret_cast<uint8_t*>(out), 8);
    EXPECT_EQ(out[0], 7u);

    ZRef<ZBitmapGeneric> part = canvas->bitmapWithRect(ZMakeIntRect(1, 2, 2, 2));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->format(), kZBitmapFormatBGRA32);
    EXPECT_EQ(part->size(), ZMakeIntSize(2, 2));
    EXPECT_EQ(pixel32(part.get(), 0, 0), 0x281E140Au);
    EXPECT_FALSE(canvas->bitmapWithRect(ZMakeIntRect(3, 3, 2, 2)));

    // Alpha from a mask, most significant bit first; colour bytes kept.
    const uint8_t mask[4] = {0x90, 0, 0x60, 0};  // rows of 2 bytes
    canvas->applyMonoAlphaMask(mask, 2, {4, 2});
    EXPECT_EQ(bgra->rowAddress(0)[3], 255);
    EXPECT_EQ(bgra->rowAddress(0)[7], 0);
    EXPECT_EQ(bgra->rowAddress(0)[15], 255);
    EXPECT_EQ(bgra->rowAddress(1)[7], 255);
    EXPECT_EQ(bgra->rowAddress(1)[3], 0);
}

// A bitmap whose pixels may only be replaced whole; it records each
// replacement and refuses direct writes by checking its own bytes after.
class ZReadOnlyBitmap : public ZBitmapGeneric, public MBitmapReadOnly {
public:
    static ZRef<ZReadOnlyBitmap> bitmap() { return ZRef<ZReadOnlyBitmap>(new ZReadOnlyBitmap()); }
    void* conformsTo(ZClassName name) override {
        if (name == MBitmapReadOnly::kClassName)
            return static_cast<MBitmapReadOnly*>(this);
        return ZBitmapGeneric::conformsTo(name);
    }
    void replacePixels(const uint8_t* bytes, ZIntSize size, int64_t bytesPerRow) override {
        replaced.assign(bytes, bytes + size.height * bytesPerRow);
    }
    std::vector<uint8_t> replaced;

protected:
    ZReadOnlyBitmap() : ZBitmapGeneric(kZBitmapFormatRGBA32) {}
};

TEST(ZBitmapCanvasTest, ReadOnlyBitmapsAreDrawnThroughACopy) {
    ZRef<ZReadOnlyBitmap> bitmap = ZReadOnlyBitmap::bitmap();
    bitmap->setSize(ZMakeIntSize(2, 1));
    memset(bitmap->data(), 0, static_cast<size_t>(bitmap->dataSize()));
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
    canvas->fillRectWithColor(0x11223344, ZMakeIntRect(1, 0, 1, 1));
    EXPECT_EQ(pixel32(bitmap.get(), 1, 0), 0u);  // not written in place
    ASSERT_EQ(bitmap->replaced.size(), 32u);
    uint32_t replaced[2];
    memcpy(replaced, bitmap->replaced.data(), 8);
    EXPECT_EQ(replaced[0], 0u);
    EXPECT_EQ(replaced[1], 0x11223344u);
    const uint32_t source = 0x55667788;
    canvas->drawRGBA32Pixels(reinterpret_cast<const uint8_t*>(&source), {1, 1}, 4, {0, 0});
    memcpy(replaced, bitmap->replaced.data(), 8);
    EXPECT_EQ(replaced[0], 0x55667788u);
}

TEST(ZBitmapCanvasTest, ForwardsToTheBitmapsDrawing) {
    ZRef<ZRecordingBitmap> bitmap = ZRecordingBitmap::bitmap();
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
    ZRef<ZTestFont> font = ZTestFont::font("Sans", 10, /*hasFixedAdvance=*/false);
    ZRef<ZString> text = ZTestString("hi");
    const double dash[2] = {4, 2};
    const double positions[2] = {0.25, 1};
    ZRef<ZArray> colours = ZArray::arrayWithObjects({ZColor::blackColor().get(), ZColor::whiteColor().get()});
    double a = 0, b = 0, c = 0;
    std::vector<double> advances;

    canvas->setFillColor(ZColor::colorWithRGBA(1, 2, 3, 4).get());
    canvas->setStrokeColor(ZColor::whiteColor().get());
    canvas->setTextColor(ZColor::blackColor().get());
    canvas->setAntialiased(true);
    canvas->setLineWidth(2.5);
    canvas->setLineDash(dash, 2);
    canvas->setLineDash(nullptr, 0);
    canvas->setTransform(ZMatrix4::scalingAndTranslation(2, 2, 1, 7, 0, 0));
    canvas->fillAndStrokeCircle({1, 2}, 3);
    canvas->fillCircle({1, 2}, 3);
    canvas->strokeCircle({1, 2}, 3);
    canvas->strokeLine({1, 2}, {3, 4});
    canvas->strokeArc({1, 2}, 3, 0.5, 1.5, true);
    canvas->fillAndStrokeRect({1, 2, 3, 4});
    canvas->fillRect({1, 2, 3, 4});
    canvas->strokeRect({1, 2, 3, 4});
    canvas->fillRoundedRect({1, 2, 3, 4}, 5);
    canvas->strokeRoundedRect({1, 2, 3, 4}, 5);
    canvas->moveTo({1, 2});
    canvas->addLineTo({3, 4});
    canvas->addCircle({1, 2}, 3);
    canvas->addRect({1, 2, 3, 4});
    canvas->addRoundedRect({1, 2, 3, 4}, 5);
    canvas->addArc({1, 2}, 3, 0.5, 1.5, false);
    canvas->closePath();
    canvas->fillPath();
    canvas->fillPathWithGradient({0, 0}, {1, 1}, colours.get(), positions);
    canvas->strokePath();
    canvas->resetPath();
    canvas->drawTextInRect(text.get(), font.get(), 1, 2, {1, 2, 3, 4});
    canvas->drawTextAtPoint(text.get(), font.get(), {5, 6});
    const ZSize measured = canvas->measureText(text.get(), font.get());
    canvas->measureText(text.get(), font.get(), 3, {50, 60});
    const ZRect bounds = canvas->textBounds(text.get(), font.get());
    canvas->characterAdvances(text.get(), font.get(), advances);
    canvas->glyphMetrics(u'A', font.get(), a, b, c);

    EXPECT_EQ(bitmap->log,
              "setFillColor #01020304\n"
              "setStrokeColor #ffffffff\n"
              "setTextColor #000000ff\n"
              "setAntialiased 1\n"
              "setLineWidth 2.5\n"
              "setLineDash 4 2\n"
              "setLineDash -1 0\n"
              "setTransform 2 7\n"
              "fillAndStrokeCircle 1 2 3\n"
              "fillCircle 1 2 3\n"
              "strokeCircle 1 2 3\n"
              "strokeLine 1 2 3 4\n"
              "strokeArc 1 2 3 0.5 1.5 1\n"
              "fillAndStrokeRect 1,2,3,4\n"
              "fillRect 1,2,3,4\n"
              "strokeRect 1,2,3,4\n"
              "fillRoundedRect 1,2,3,4 5\n"
              "strokeRoundedRect 1,2,3,4 5\n"
              "moveTo 1 2\n"
              "addLineTo 3 4\n"
              "addCircle 1 2 3\n"
              "addRect 1,2,3,4\n"
              "addRoundedRect 1,2,3,4 5\n"
              "addArc 1 2 3 0.5 1.5 0\n"
              "closePath\n"
              "fillPath\n"
              "fillPathWithGradient 0 0 1 1 2 0.25\n"
              "strokePath\n"
              "resetPath\n"
              "drawTextInRect hi Sans 1 2 1,2,3,4\n"
              "drawTextAtPoint hi Sans 5 6\n"
              "measureText hi 0 1e+06 1e+06\n"
              "measureText hi 3 50 60\n"
              "textBounds hi\n"
              "characterAdvances hi\n"
              "glyphMetrics 65\n");
    EXPECT_EQ(measured.width, 20);
    EXPECT_EQ(bounds.width, 3);
    EXPECT_EQ(advances.size(), 2u);
    EXPECT_EQ(c, 3);

    // Without the interface nothing is forwarded and the answers are zero.
    ZRef<ZBitmapCanvas> plain = ZBitmapCanvas::canvasWithBitmap(makeBitmap(kZBitmapFormatRGBA32, 1, 1).get());
    EXPECT_EQ(plain->measureText(text.get(), font.get()).width, 0);
    EXPECT_EQ(plain->textBounds(text.get(), font.get()).height, 0);
    plain->fillRect({0, 0, 1, 1});
    advances.clear();
    plain->characterAdvances(text.get(), font.get(), advances);
    EXPECT_TRUE(advances.empty());
    // A canvas without a bitmap draws nothing at all.
    ZRef<ZBitmapCanvas> empty = ZBitmapCanvas::canvas();
    empty->fillRectWithColor(0xFFFFFFFF, ZMakeIntRect(0, 0, 1, 1));
    empty->drawRGBA32Pixels(reinterpret_cast<const uint8_t*>(&a), {1, 1}, 4, {0, 0});
    EXPECT_FALSE(empty->bitmapWithRect(ZMakeIntRect(0, 0, 1, 1)));
}

TEST(ZBitmapCanvasTest, DrawsAttributedStringsRunByRun) {
    ZRef<ZRecordingBitmap> bitmap = ZRecordingBitmap::bitmap();
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(bitmap.get());
    ZRef<ZMutableAttributedString> string = ZMutableAttributedString::attributedStringWithString(
        ZTestString("abcdefgh").get());
    ZRef<ZString> fontKey = ZTestString("NSFont");
    ZRef<ZString> foregroundKey = ZTestString("CTForegroundColor");
    ZRef<ZString> backgroundKey = ZTestString("CTBackgroundColor");
    // Size 10: ascent 8, descent 2; advances 10.25 a character.
    ZRef<ZTestFont> font = ZTestFont::font("Sans", 10, /*hasFixedAdvance=*/false);
    // Fixed advance: 6 a character, line height 18.
    ZRef<ZTestFont> fixed = ZTestFont::font("Mono", 12, /*hasFixedAdvance=*/true);
    // "ab": font, both colours.
    string->addAttribute(fontKey.get(), font.get(), ZMakeRange(0, 2));
    string->addAttribute(foregroundKey.get(), ZColor::whiteColor().get(), ZMakeRange(0, 2));
    string->addAttribute(backgroundKey.get(), ZColor::blackColor().get(), ZMakeRange(0, 2));
    // "cd": colours without a font: skipped, x stays.
    string->addAttribute(foregroundKey.get(), ZColor::clearColor().get(), ZMakeRange(2, 2));
    // "efg": fixed advance, background only (no glyphs).
    string->addAttribute(fontKey.get(), fixed.get(), ZMakeRange(4, 3));
    string->addAttribute(backgroundKey.get(), ZColor::colorWithRGBA(1, 2, 3, 4).get(), ZMakeRange(4, 3));
    // "h": a font, a foreground that is not a colour.
    string->addAttribute(fontKey.get(), font.get(), ZMakeRange(7, 1));
    string->addAttribute(foregroundKey.get(), ZTestString("red").get(), ZMakeRange(7, 1));

    canvas->drawAttributedString(string.get(), ZMakePoint(100.5, 50));
    EXPECT_EQ(bitmap->log,
              // run 1: width 20.5, height round(8 + 2 * 2) = 12; box
              // (round 100.5, round(50 - ceil 8), ceil 20.5, 12).
              "characterAdvances ab\n"
              "setFillColor #000000ff\n"
              "fillRect 101,42,21,12\n"
              "setTextColor #ffffffff\n"
              "drawTextAtPoint ab Sans 100.5 50\n"
              // run 3 at x 121: width 3 * 6 = 18, height 18; ascent 9.6.
              "setFillColor #01020304\n"
              "fillRect 121,40,18,18\n"
              // run 4 at x 139: width 10.25, nothing drawn.
              "characterAdvances h\n");

    // Without the drawing interface nothing happens.
    ZRef<ZBitmapCanvas> plain = ZBitmapCanvas::canvasWithBitmap(makeBitmap(kZBitmapFormatRGBA32, 1, 1).get());
    plain->drawAttributedString(string.get(), ZMakePoint(0, 0));
}

}  // namespace
