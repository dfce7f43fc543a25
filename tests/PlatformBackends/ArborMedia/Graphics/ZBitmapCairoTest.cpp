#include "PlatformBackends/ArborMedia/Graphics/ZBitmapCairo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Geometry/ZMatrix4.h"
#include "ArborMedia/Imaging/ZColor.h"
#include "ArborMedia/Imaging/ZFont.h"

namespace {

struct Surface {
    ZRef<ZBitmap> bitmap;
    ZBitmapCairo* cairo = nullptr;
};

// A platform bitmap of the format and size, cleared to transparent black.
Surface makeSurface(ZBitmapFormat format, int width, int height) {
    Surface s;
    s.bitmap = ZBitmap::platformBitmap(format, nullptr);
    s.cairo = ZConformsTo<ZBitmapCairo>(s.bitmap);
    if (!s.cairo)
        return s;
    s.bitmap->setSize(ZMakeIntSize(width, height));
    s.bitmap->lockPixels();
    for (int y = 0; y < height; ++y)
        memset(s.bitmap->rowAddress(y), 0, static_cast<size_t>(width * s.bitmap->bytesPerPixel()));
    s.bitmap->unlockPixels();
    return s;
}

// Bytes B, G, R, A of a 32-bit pixel.
uint32_t pixel32(ZBitmap& b, int x, int y) {
    b.lockPixels();
    uint32_t v;
    memcpy(&v, b.rowAddress(y) + 4 * x, 4);
    b.unlockPixels();
    return v;
}

// Pixels whose alpha is not 0.
int inked(ZBitmap& b) {
    int n = 0;
    for (int y = 0; y < b.size().height; ++y)
        for (int x = 0; x < b.size().width; ++x)
            n += (pixel32(b, x, y) >> 24) != 0;
    return n;
}

ZRef<ZColor> rgba(int r, int g, int b, int a) { return ZColor::colorWithRGBA(r, g, b, a); }

TEST(ZBitmapCairoTest, PlatformBitmapStorageAndLocks) {
    struct Case {
        ZBitmapFormat format;
        int32_t bytesPerPixel;
    };
    for (Case c : {Case{kZBitmapFormatRGBA32, 4}, Case{kZBitmapFormatRGB555, 4}, Case{kZBitmapFormatBGRA32, 4},
                   Case{kZBitmapFormatRGB565, 2}, Case{9, 4}}) {
        Surface s = makeSurface(c.format, 10, 3);
        ASSERT_TRUE(s.cairo) << c.format;
        EXPECT_TRUE(ZConformsTo<MBitmapDrawing>(s.bitmap));
        EXPECT_EQ(s.bitmap->format(), c.format);
        EXPECT_EQ(s.bitmap->bytesPerPixel(), c.bytesPerPixel);
        EXPECT_GE(s.bitmap->bytesPerRow(), 10 * c.bytesPerPixel);
        EXPECT_EQ(s.bitmap->dataSize(), 30 * c.bytesPerPixel);
        ZRef<ZMutableData> packed = s.cairo->pixelData();
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->length(), static_cast<size_t>(30 * c.bytesPerPixel));
    }

    // Writes through rowAddress under nested locks survive drawing, and a
    // fill made while the caller holds one lock shows at once.
    Surface s = makeSurface(kZBitmapFormatBGRA32, 8, 8);
    s.bitmap->lockPixels();
    s.bitmap->lockPixels();
    const uint32_t blue = 0xFF0000FF;  // B, G, R, A = FF, 0, 0, FF
    memcpy(s.bitmap->rowAddress(7) + 4 * 7, &blue, 4);
    s.bitmap->unlockPixels();
    s.cairo->setFillColor(rgba(0, 255, 0, 255).get());
    s.cairo->fillRect(ZMakeRect(0, 0, 2, 2));
    uint32_t v;
    memcpy(&v, s.bitmap->rowAddress(0), 4);
    EXPECT_EQ(v, 0xFF00FF00u);
    s.bitmap->unlockPixels();
    EXPECT_EQ(pixel32(*s.bitmap, 7, 7), blue);
    ZRef<ZObject> copied = s.bitmap->copy();
    ZBitmap* copy = ZConformsTo<ZBitmap>(copied);
    ASSERT_TRUE(copy);
    EXPECT_EQ(pixel32(*copy, 7, 7), blue);
    EXPECT_EQ(pixel32(*copy, 1, 1), 0xFF00FF00u);

    // Sizes no surface can have leave no pixels.
    s.bitmap->setSize(ZMakeIntSize(-1, 4));
    EXPECT_EQ(s.bitmap->data(), nullptr);
    EXPECT_EQ(s.bitmap->dataSize(), -1);
    s.cairo->fillRect(ZMakeRect(0, 0, 2, 2));  // draws nothing, and does not fail
}

TEST(ZBitmapCairoTest, AliasedShapesHitExactPixelsPremultiplied) {
    Surface s = makeSurface(kZBitmapFormatBGRA32, 20, 20);
    s.cairo->setAntialiased(false);
    s.cairo->setFillColor(rgba(255, 0, 0, 128).get());
    s.cairo->fillRect(ZMakeRect(2, 3, 4, 5));
    EXPECT_EQ(inked(*s.bitmap), 20);
    EXPECT_EQ(pixel32(*s.bitmap, 2, 3), 0x80800000u);  // premultiplied red at half alpha
    EXPECT_EQ(pixel32(*s.bitmap, 5, 7), 0x80800000u);
    EXPECT_EQ(pixel32(*s.bitmap, 6, 7), 0u);

    // A one-pixel line along a pixel row's centre covers exactly that run.
    Surface line = makeSurface(kZBitmapFormatBGRA32, 20, 20);
    line.cairo->setAntialiased(false);
    line.cairo->setStrokeColor(rgba(0, 0, 255, 255).get());
    line.cairo->setLineWidth(1);
    line.cairo->strokeLine(ZMakePoint(2, 5.5), ZMakePoint(12, 5.5));
    EXPECT_EQ(inked(*line.bitmap), 10);
    EXPECT_EQ(pixel32(*line.bitmap, 2, 5), 0xFF0000FFu);
    EXPECT_EQ(pixel32(*line.bitmap, 11, 5), 0xFF0000FFu);

    // Dashes of 3 on, 2 off.
    Surface dashed = makeSurface(kZBitmapFormatBGRA32, 20, 4);
    dashed.cairo->setAntialiased(false);
    const double dashes[] = {3, 2};
    dashed.cairo->setLineDash(dashes, 2);
    dashed.cairo->strokeLine(ZMakePoint(0, 1.5), ZMakePoint(20, 1.5));
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(pixel32(*dashed.bitmap, x, 1) != 0, x % 5 < 3) << x;

    // The transform's translation is m[12], m[13].
    Surface moved = makeSurface(kZBitmapFormatBGRA32, 20, 20);
    moved.cairo->setAntialiased(false);
    ZMatrix4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
    m.m[12] = 10;
    m.m[13] = 5;
    moved.cairo->setTransform(m);
    moved.cairo->fillRect(ZMakeRect(0, 0, 2, 2));
    EXPECT_EQ(inked(*moved.bitmap), 4);
    EXPECT_EQ(pixel32(*moved.bitmap, 10, 5), 0xFF000000u);  // the default fill: opaque black
    EXPECT_EQ(pixel32(*moved.bitmap, 11, 6), 0xFF000000u);

    // 16-bit storage.
    Surface rgb565 = makeSurface(kZBitmapFormatRGB565, 4, 4);
    rgb565.cairo->setAntialiased(false);
    rgb565.cairo->setFillColor(rgba(255, 255, 255, 255).get());
    rgb565.cairo->fillRect(ZMakeRect(0, 0, 1, 1));
    rgb565.bitmap->lockPixels();
    EXPECT_EQ(rgb565.bitmap->rowAddress(0)[0], 0xFF);
    EXPECT_EQ(rgb565.bitmap->rowAddress(0)[1], 0xFF);
    EXPECT_EQ(rgb565.bitmap->rowAddress(0)[2], 0);
    rgb565.bitmap->unlockPixels();
}

TEST(ZBitmapCairoTest, PathsAndRoundedShapes) {
    // A path built around a shape drawn meanwhile keeps its points.
    Surface s = makeSurface(kZBitmapFormatBGRA32, 20, 20);
    s.cairo->setAntialiased(false);
    s.cairo->moveTo(ZMakePoint(2, 2));
    s.cairo->addLineTo(ZMakePoint(10, 2));
    s.cairo->fillRect(ZMakeRect(16, 16, 2, 2));
    s.cairo->addLineTo(ZMakePoint(10, 10));
    s.cairo->addLineTo(ZMakePoint(2, 10));
    s.cairo->closePath();
    s.cairo->setFillColor(rgba(0, 0, 255, 255).get());
    s.cairo->fillPath();
    EXPECT_EQ(inked(*s.bitmap), 64 + 4);
    EXPECT_EQ(pixel32(*s.bitmap, 2, 2), 0xFF0000FFu);
    EXPECT_EQ(pixel32(*s.bitmap, 9, 9), 0xFF0000FFu);
    EXPECT_EQ(pixel32(*s.bitmap, 10, 10), 0u);
    s.cairo->resetPath();
    s.cairo->fillPath();
    EXPECT_EQ(inked(*s.bitmap), 68);

    // Rects added to a path are taken in whole pixels.
    Surface r = makeSurface(kZBitmapFormatBGRA32, 20, 20);
    r.cairo->setAntialiased(false);
    r.cairo->addRect(ZMakeRect(1.7, 1.7, 3.9, 3.9));
    r.cairo->fillPath();
    EXPECT_EQ(inked(*r.bitmap), 9);
    EXPECT_NE(pixel32(*r.bitmap, 1, 1), 0u);

    // A rounded rect leaves its corners out and empties the path.
    Surface round = makeSurface(kZBitmapFormatBGRA32, 20, 20);
    round.cairo->setAntialiased(false);
    round.cairo->fillRoundedRect(ZMakeRect(0, 0, 20, 20), 6);
    EXPECT_EQ(pixel32(*round.bitmap, 0, 0), 0u);
    EXPECT_EQ(pixel32(*round.bitmap, 19, 19), 0u);
    EXPECT_NE(pixel32(*round.bitmap, 10, 0), 0u);
    EXPECT_NE(pixel32(*round.bitmap, 0, 10), 0u);
    EXPECT_NE(pixel32(*round.bitmap, 10, 10), 0u);
    const int filled = inked(*round.bitmap);
    EXPECT_GT(filled, 400 - 4 * 36);
    EXPECT_LT(filled, 400);
    round.cairo->fillPath();
    EXPECT_EQ(inked(*round.bitmap), filled);
}

TEST(ZBitmapCairoTest, AntialiasedCircleAndGradient) {
    Surface s = makeSurface(kZBitmapFormatBGRA32, 64, 64);
    s.cairo->setAntialiased(true);
    s.cairo->fillCircle(ZMakePoint(32, 32), 20);
    double alpha = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            alpha += (pixel32(*s.bitmap, x, y) >> 24) / 255.0;
    const double area = std::numbers::pi * 20 * 20;
    EXPECT_NEAR(alpha, area, area * 0.01);

    // A gradient across a path: its end colours at its ends.
    Surface g = makeSurface(kZBitmapFormatBGRA32, 100, 4);
    ZRef<ZMutableArray> colours = ZMutableArray::array();
    ASSERT_TRUE(colours->addObject(rgba(255, 0, 0, 255).get()).ok());
    ASSERT_TRUE(colours->addObject(rgba(0, 0, 255, 255).get()).ok());
    const double positions[] = {0, 1};
    g.cairo->addRect(ZMakeRect(0, 0, 100, 4));
    g.cairo->fillPathWithGradient(ZMakePoint(0, 0), ZMakePoint(100, 0), colours.get(), positions);
    const uint32_t left = pixel32(*g.bitmap, 0, 1), right = pixel32(*g.bitmap, 99, 1);
    EXPECT_GE(left >> 16 & 0xFF, 250u);  // red
    EXPECT_LE(left & 0xFF, 5u);
    EXPECT_GE(right & 0xFF, 250u);       // blue
    EXPECT_LE(right >> 16 & 0xFF, 5u);
}

TEST(ZBitmapCairoTest, Text) {
    ZRef<ZFont> font = ZFont::fontWithName(ZString::stringWithUTF8String("Arial").get(), 16);
    ASSERT_TRUE(font);
    ZRef<ZString> text = ZString::stringWithUTF8String("A rather long line of text that cannot fit");

    // Measuring an unsized bitmap makes it 1 x 1.
    ZRef<ZBitmap> unsized = ZBitmap::platformBitmap(kZBitmapFormatBGRA32, nullptr);
    MBitmapDrawing* drawing = ZConformsTo<MBitmapDrawing>(unsized);
    ASSERT_TRUE(drawing);
    const ZSize measured = drawing->measureText(text.get(), font.get(), 0, ZMakeSize(1e6, 1e6));
    EXPECT_EQ(unsized->size(), ZMakeIntSize(1, 1));
    EXPECT_GT(measured.width, 200);
    EXPECT_GT(measured.height, 18);
    EXPECT_LT(measured.height, 24);

    // Trailing spaces take no room in the bounds.
    const ZRect plain = drawing->textBounds(ZString::stringWithUTF8String("ab").get(), font.get());
    const ZRect spaced = drawing->textBounds(ZString::stringWithUTF8String("ab   ").get(), font.get());
    EXPECT_EQ(plain.width, spaced.width);

    // In a narrow rect, mode 0 wraps onto several lines; mode 4 keeps one
    // line and ends it in an ellipsis.
    auto inkRows = [&](int32_t mode) {
        Surface s = makeSurface(kZBitmapFormatBGRA32, 120, 120);
        s.cairo->drawTextInRect(text.get(), font.get(), 0, mode, ZMakeRect(0, 0, 120, 20));
        int lastRow = -1, rightmost = -1;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x)
                if (pixel32(*s.bitmap, x, y) >> 24) {
                    lastRow = y;
                    rightmost = std::max(rightmost, x);
                }
        return std::make_pair(lastRow, rightmost);
    };
    const auto wrapped = inkRows(0);
    const auto ellipsized = inkRows(4);
    EXPECT_GT(wrapped.first, 40);
    EXPECT_LT(ellipsized.first, 22);
    EXPECT_GT(ellipsized.second, 90);  // the line runs to the rect's end
    const ZSize oneLine = drawing->measureText(ZString::stringWithUTF8String("A rather long line…").get(), font.get(),
                                               0, ZMakeSize(1e6, 1e6));
    EXPECT_LT(oneLine.width, 1e6);

    // Alignment: the end of the line, and right to left mirrors it.
    auto firstInkColumn = [&](int32_t alignment, bool isRightToLeft) {
        Surface s = makeSurface(kZBitmapFormatBGRA32, 200, 30);
        s.cairo->drawTextInRectWithDirection(ZString::stringWithUTF8String("Hi").get(), font.get(), alignment, 0,
                                             ZMakeRect(0, 0, 200, 30), isRightToLeft);
        for (int x = 0; x < 200; ++x)
            for (int y = 0; y < 30; ++y)
                if (pixel32(*s.bitmap, x, y) >> 24)
                    return x;
        return -1;
    };
    EXPECT_LT(firstInkColumn(0, false), 5);
    EXPECT_GT(firstInkColumn(1, false), 170);
    EXPECT_GT(firstInkColumn(2, false), 80);
    EXPECT_LT(firstInkColumn(2, false), 100);
    EXPECT_GT(firstInkColumn(0, true), 170);
    EXPECT_LT(firstInkColumn(1, true), 5);

    // Text drawn at a point sits above it.
    Surface p = makeSurface(kZBitmapFormatBGRA32, 100, 60);
    p.cairo->setTextColor(rgba(255, 255, 255, 255).get());
    p.cairo->drawTextAtPoint(ZString::stringWithUTF8String("Hx").get(), font.get(), ZMakePoint(10, 40));
    int top = 100, bottom = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            if (pixel32(*p.bitmap, x, y) >> 24) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_LE(bottom, 40);
    EXPECT_GE(top, 40 - 22);
}

}  // namespace
