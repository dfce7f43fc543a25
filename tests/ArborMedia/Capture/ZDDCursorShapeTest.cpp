#include "ArborMedia/Capture/ZDDCursorShape.h"

#include <gtest/gtest.h>

#include <vector>

#include "ArborMedia/Capture/ZDesktopDuplication.h"

namespace {

ZDDPointerInfo pointer(int32_t type, int32_t width, int32_t height, int32_t pitch, std::vector<uint8_t> shape) {
    ZDDPointerInfo info;
    info.type = type;
    info.width = width;
    info.height = height;
    info.pitch = pitch;
    info.hotspot = ZIntPoint{1, 2};
    info.shape = std::move(shape);
    return info;
}

}  // namespace

TEST(ZDDCursorShapeTest, ColourShapesBecomeRGBA) {
    ZDDCursorImage image;
    ASSERT_TRUE(ZDDCursorShape::convert(pointer(kZDDPointerShapeColor, 1, 1, 4, {0x10, 0x20, 0x30, 0x80}), {}, image)
                    .ok());
    EXPECT_EQ(image.rgba, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x80}));
    EXPECT_EQ(image.hotspot, (ZIntPoint{1, 2}));
}

// An I-beam that only inverts (AND all ones) is an opaque black beam on a
// transparent ground; an ordinary mask draws black, white and nothing.
TEST(ZDDCursorShapeTest, MonochromeShapes) {
    const std::vector<uint8_t> desktop(16 * 16 * 4, 0x40);
    const ZDDDesktopPixels pixels{desktop.data(), 16 * 4, 16, 16};
    struct Case {
        std::vector<uint8_t> shape;  // 8 x 2 pixels: AND rows, then XOR rows
        std::vector<uint32_t> expected;  // per pixel of row 0, columns 0..3, as 0xAABBGGRR bytes read back
    };
    const Case cases[] = {
        {{0xFF, 0xFF, 0x40, 0x40}, {0, 0xFF000000, 0, 0}},
        // AND 0 / XOR 0 black, AND 0 / XOR 1 white, AND 1 transparent.
        {{0x3F, 0x3F, 0x40, 0x40}, {0xFF000000, 0xFFFFFFFF, 0, 0}},
    };
    for (const Case& c : cases) {
        ZDDCursorImage image;
        ASSERT_TRUE(ZDDCursorShape::convert(pointer(kZDDPointerShapeMonochrome, 8, 4, 1, c.shape), pixels, image).ok());
        ASSERT_EQ(image.width, 8);
        ASSERT_EQ(image.height, 2);
        for (size_t x = 0; x < c.expected.size(); ++x) {
            const uint8_t* p = &image.rgba[x * 4];
            EXPECT_EQ(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24), c.expected[x]) << x;
        }
    }
}

TEST(ZDDCursorShapeTest, MaskedColourXorsTheDesktop) {
    // Desktop pixel 0xFF0000FF (bytes FF 00 00 FF).
    const std::vector<uint8_t> desktop = {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF};
    const ZDDDesktopPixels pixels{desktop.data(), 8, 2, 1};
    // 0x00FFFFFF (transparent), then 0xFF00FF00.
    ZDDCursorImage image;
    ASSERT_TRUE(ZDDCursorShape::convert(pointer(kZDDPointerShapeMaskedColor, 2, 1, 8,
                                                {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF}),
                                        pixels, image)
                    .ok());
    // 0xFF00FFFF as bytes R, G, B, A.
    EXPECT_EQ(image.rgba, (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0xFF, 0xFF, 0xFF}));
}

TEST(ZDDCursorShapeTest, AreaStaysInsideTheDesktop) {
    EXPECT_EQ(ZDDCursorShape::areaStart(-5, 32, 1920), 0);
    EXPECT_EQ(ZDDCursorShape::areaStart(1900, 32, 1920), 1888);
    EXPECT_EQ(ZDDCursorShape::areaStart(1888, 32, 1920), 1888);
}

// Shapes that do not fit their buffer, unknown types and missing shapes
// are refused before any pixel is read.
TEST(ZDDCursorShapeTest, RefusesShapesTheBufferCannotHold) {
    const std::vector<uint8_t> desktop(4 * 4 * 4, 0);
    const ZDDDesktopPixels pixels{desktop.data(), 16, 4, 4};
    struct Case {
        ZDDPointerInfo info;
        ZDDDesktopPixels desktop;
        int32_t expected;
    };
    const Case cases[] = {
        {pointer(kZDDPointerShapeNone, 1, 1, 4, {0, 0, 0, 0}), pixels, kZErrNotReady},
        {pointer(3, 1, 1, 4, {0, 0, 0, 0}), pixels, kZErrFail},
        {pointer(kZDDPointerShapeColor, 2, 1, 4, {0, 0, 0, 0, 0, 0, 0, 0}), pixels, kZErrFail},  // pitch < width
        {pointer(kZDDPointerShapeColor, 1, 2, 4, {0, 0, 0, 0}), pixels, kZErrFail},              // rows missing
        {pointer(kZDDPointerShapeMonochrome, 8, 4, 1, {0, 0, 0}), pixels, kZErrFail},
        {pointer(kZDDPointerShapeMaskedColor, 8, 1, 32, std::vector<uint8_t>(32)), pixels, kZErrFail},  // wider than the desktop
        {pointer(kZDDPointerShapeMaskedColor, 1, 1, 4, {0, 0, 0, 0xFF}), ZDDDesktopPixels{}, kZErrFail},
        {pointer(kZDDPointerShapeColor, 0, 0, 4, {}), pixels, kZOK},
    };
    for (const Case& c : cases) {
        ZDDCursorImage image;
        EXPECT_EQ(ZDDCursorShape::convert(c.info, c.desktop, image), c.expected) << c.info.type;
    }
}
