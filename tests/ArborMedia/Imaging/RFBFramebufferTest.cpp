#include "ArborMedia/Imaging/RFBFramebuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ZImageTestBitmaps.h"

namespace {

const ZRGBA kGrey{9, 9, 9, 9};

ZRef<RFBFramebuffer> makeFramebuffer(ZBitmapFormat format, ZIntSize size) {
    ZRef<RFBFramebuffer> fb = RFBFramebuffer::framebuffer(/*hasExternalBitmap=*/false);
    EXPECT_TRUE(fb->setPhysicalSize(size).ok());
    fb->setInternalFormat(format);
    return fb;
}

// Every pixel of the framebuffer's bitmap set to kGrey.
void paintGrey(RFBFramebuffer& fb) {
    ZBitmap* b = fb.bitmap();
    for (int y = 0; y < b->size().height; ++y)
        for (int x = 0; x < b->size().width; ++x)
            ZStorePixel(b->format(), b->rowAddress(y) + x * b->bytesPerPixel(), kGrey);
}

// kGrey as a bitmap of the format shows it.
ZRGBA greyIn(ZBitmapFormat format) {
    uint8_t pixel[4];
    ZStorePixel(format, pixel, kGrey);
    return ZLoadPixel(format, pixel);
}

int countNotGrey(const ZBitmap& b) {
    const ZRGBA grey = greyIn(b.format());
    int n = 0;
    for (int y = 0; y < b.size().height; ++y)
        for (int x = 0; x < b.size().width; ++x)
            n += !(ZPixelAt(b, x, y) == grey);
    return n;
}

// Two pixels more than the width, short of overflowing.
int64_t widerRows(ZIntRect r) { return r.width > INT64_MAX - 2 ? r.width : r.width + 2; }

TEST(RFBFramebufferTest, SizeAndFormatLifecycle) {
    ZRef<RFBFramebuffer> fb = RFBFramebuffer::framebuffer(/*hasExternalBitmap=*/false);
    EXPECT_TRUE(fb->conformsTo(RFBFramebuffer::kClassName));
    EXPECT_TRUE(fb->conformsTo(ZBitmapCanvas::kClassName));

    // A size before any format is only recorded.
    EXPECT_TRUE(fb->setPhysicalSize(ZMakeIntSize(800, 600)).ok());
    EXPECT_EQ(fb->bitmap(), nullptr);
    EXPECT_EQ(fb->currentFormat(), -1);
    EXPECT_EQ(fb->frameLength(), 0);
    fb->setInternalFormat(kZBitmapFormatBGRA32);
    ASSERT_NE(fb->bitmap(), nullptr);
    EXPECT_EQ(fb->currentFormat(), kZBitmapFormatBGRA32);
    EXPECT_EQ(fb->size(), ZMakeIntSize(800, 600));
    EXPECT_EQ(fb->frameLength(), fb->bytesPerRow() * 600);
    EXPECT_NE(fb->data(), nullptr);

    // The same format again keeps the bitmap and its pixels.
    ZBitmap* first = fb->bitmap();
    const uint32_t red = 0xFF0000FF;
    fb->fillColor32(reinterpret_cast<const uint8_t*>(&red), ZMakeIntRect(0, 0, 1, 1));
    fb->setInternalFormat(kZBitmapFormatBGRA32);
    EXPECT_EQ(fb->bitmap(), first);
    EXPECT_EQ(ZPixelAt(*fb->bitmap(), 0, 0), (ZRGBA{255, 0, 0, 255}));

    // A new format carries the image over: red stays red with its bytes in
    // the new places, and the size stays.
    fb->setInternalFormat(kZBitmapFormatRGBA32);
    EXPECT_NE(fb->bitmap(), first);
    EXPECT_EQ(fb->size(), ZMakeIntSize(800, 600));
    EXPECT_EQ(fb->data()[0], 255);
    EXPECT_EQ(fb->data()[2], 0);
    fb->setInternalFormat(kZBitmapFormatRGB565);
    EXPECT_EQ(ZPixelAt(*fb->bitmap(), 0, 0), (ZRGBA{255, 0, 0, 255}));

    // A size no buffer can have fails and leaves no pixels.
    EXPECT_EQ(fb->setPhysicalSize(ZMakeIntSize(INT64_MAX, 2)).code(), kZErrFail);
    EXPECT_EQ(fb->data(), nullptr);
    EXPECT_TRUE(fb->setPhysicalSize(ZMakeIntSize(4, 4)).ok());

    // An external framebuffer never makes its bitmap.
    ZRef<RFBFramebuffer> external = RFBFramebuffer::framebuffer(/*hasExternalBitmap=*/true);
    EXPECT_TRUE(external->setPhysicalSize(ZMakeIntSize(16, 16)).ok());
    external->setInternalFormat(kZBitmapFormatRGBA32);
    EXPECT_EQ(external->bitmap(), nullptr);
    ZRef<ZBitmapGeneric> supplied = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    external->setBitmap(supplied.get());
    EXPECT_TRUE(external->setPhysicalSize(ZMakeIntSize(16, 16)).ok());
    external->setInternalFormat(kZBitmapFormatBGRA32);
    EXPECT_EQ(external->bitmap(), supplied.get());
    EXPECT_EQ(supplied->size(), ZMakeIntSize(16, 16));
}

TEST(RFBFramebufferTest, OwnerStateAndAttachment) {
    ZRef<RFBFramebuffer> fb = RFBFramebuffer::framebuffer(false);
    EXPECT_FALSE(fb->stateFlag());
    fb->setStateFlag(true);
    EXPECT_TRUE(fb->stateFlag());
    EXPECT_EQ(fb->scale(), 1.0);
    EXPECT_FALSE(fb->attachment());
    ZRef<ZArray> a = ZArray::array();
    fb->setAttachment(a.get());
    EXPECT_EQ(fb->attachment().get(), a.get());
    fb->setAttachment(nullptr);
    EXPECT_FALSE(fb->attachment());
}

// Each raw operation draws a 3 x 2 block whose source pixels all carry one
// value; the table gives the colour it must show in each bitmap format.
TEST(RFBFramebufferTest, OperationsDrawTheirRectAndNothingOutside) {
    struct Op {
        const char* name;
        size_t bytes;  // source bytes for a 3 x 2 rect
        uint8_t fill;  // every source byte
        std::function<void(RFBFramebuffer&, const uint8_t*, ZIntRect)> run;
        ZRGBA into32;  // expected in RGBA32 and BGRA32 bitmaps
        ZRGBA into565;
        ZRGBA into555;
    };
    const ZRGBA white{255, 255, 255, 255};
    const Op ops[] = {
        {"fillRGB332", 1, 0x07, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.fillRGB332(p, r); },
         {224, 0, 0, 255}, {231, 0, 0, 255}, {224, 0, 0, 255}},
        {"fill16", 2, 0xFF, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.fill16(p, r); },
         white, white, {248, 248, 248, 255}},
        {"fillPixel32", 4, 0x80, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.fillPixel32(p, r); },
         {128, 128, 128, 128}, {132, 130, 132, 255}, {128, 128, 128, 255}},
        {"fillColor32", 4, 0xFF, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.fillColor32(p, r); },
         white, white, {248, 248, 248, 255}},
        {"drawMono", 2, 0xFF, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.drawMono(p, r); },
         white, white, {248, 248, 248, 255}},
        {"drawGray4", 4, 0x33, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.drawGray4(p, r); },
         {48, 48, 48, 255}, {49, 48, 49, 255}, {48, 48, 48, 255}},
        {"drawRGB332", 6, 0xC0, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.drawRGB332(p, r); },
         {0, 0, 192, 255}, {0, 0, 198, 255}, {0, 0, 192, 255}},
        {"draw16", 12, 0x1F, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.draw16(p, r); },
         {24, 227, 255, 255}, {24, 227, 255, 255}, {56, 192, 248, 255}},
        {"drawRGB24", 18, 0x40, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.drawRGB24(p, r); },
         {64, 64, 64, 255}, kGrey, kGrey},
        {"drawNative32", 24, 0x40, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.drawNative32(p, r); },
         {64, 64, 64, 64}, {66, 65, 66, 255}, {64, 64, 64, 255}},
        {"drawRGBA32", 24, 0x40, [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.drawRGBA32(p, r); },
         {64, 64, 64, 64}, {66, 65, 66, 255}, {64, 64, 64, 255}},
        {"drawRGBA32 rows", 40, 0x40,
         [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.drawRGBA32(p, r, widerRows(r)); },
         {64, 64, 64, 64}, {66, 65, 66, 255}, {64, 64, 64, 255}},
        {"drawBGRA32 rows", 40, 0x40,
         [](RFBFramebuffer& f, const uint8_t* p, ZIntRect r) { f.drawBGRA32(p, r, widerRows(r)); },
         {64, 64, 64, 64}, {66, 65, 66, 255}, {64, 64, 64, 255}},
    };
    const ZBitmapFormat formats[] = {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32, kZBitmapFormatRGB565,
                                     kZBitmapFormatRGB555};
    for (const Op& op : ops) {
        for (ZBitmapFormat format : formats) {
            SCOPED_TRACE(std::string(op.name) + " into " + ZBitmapFormatName(format));
            ZRef<RFBFramebuffer> fb = makeFramebuffer(format, ZMakeIntSize(32, 24));
            paintGrey(*fb);
            // Exactly the bytes the rect needs, so a read past them trips the
            // address sanitizer.
            std::vector<uint8_t> source(op.bytes, op.fill);
            op.run(*fb, source.data(), ZMakeIntRect(8, 4, 3, 2));
            ZRGBA expected = format == kZBitmapFormatRGB565   ? op.into565
                             : format == kZBitmapFormatRGB555 ? op.into555
                                                              : op.into32;
            const bool drawsHere = !(expected == kGrey);
            if (!drawsHere)
                expected = greyIn(format);
            // The rect's corners, and the pixels just outside it untouched.
            EXPECT_EQ(ZPixelAt(*fb->bitmap(), 8, 4), expected);
            EXPECT_EQ(ZPixelAt(*fb->bitmap(), 10, 5), expected);
            if (drawsHere) {
                EXPECT_EQ(countNotGrey(*fb->bitmap()), 6);
            }

            // Rects reaching outside draw nothing (fills cut to the bitmap).
            const bool isFill = std::string(op.name).rfind("fill", 0) == 0;
            const ZIntRect outside[] = {{30, 4, 3, 2},  {-1, 4, 3, 2},  {8, 23, 3, 2}, {8, -1, 3, 2},
                                        {INT64_MAX - 1, 0, 3, 2}, {8, 4, -3, 2}, {0, 0, INT64_MAX, 2}};
            for (const ZIntRect& r : outside) {
                paintGrey(*fb);
                op.run(*fb, source.data(), r);
                if (!isFill) {
                    EXPECT_EQ(countNotGrey(*fb->bitmap()), 0) << r.x << "," << r.y << " " << r.width;
                }
            }
            // A fill half outside covers only the part inside.
            if (isFill && drawsHere) {
                paintGrey(*fb);
                op.run(*fb, source.data(), ZMakeIntRect(30, 22, 3, 3));
                EXPECT_EQ(countNotGrey(*fb->bitmap()), 4);
            }
        }
    }

    // Row lengths below the width, or without a byte stride, draw nothing.
    ZRef<RFBFramebuffer> fb = makeFramebuffer(kZBitmapFormatRGBA32, ZMakeIntSize(32, 24));
    paintGrey(*fb);
    std::vector<uint8_t> source(4 * 3 * 2, 0x40);
    for (int64_t rowLength : {int64_t{2}, int64_t{-1}, INT64_MAX}) {
        fb->drawRGBA32(source.data(), ZMakeIntRect(0, 0, 3, 2), rowLength);
        fb->drawBGRA32(source.data(), ZMakeIntRect(0, 0, 3, 2), rowLength);
    }
    EXPECT_EQ(countNotGrey(*fb->bitmap()), 0);

    // Without a bitmap nothing is drawn and nothing fails.
    ZRef<RFBFramebuffer> bare = RFBFramebuffer::framebuffer(false);
    bare->drawRGBA32(source.data(), ZMakeIntRect(0, 0, 3, 2));
    bare->fillColor32(source.data(), ZMakeIntRect(0, 0, 3, 2));
    bare->copyBlock(0, 0, 8, 8);
}

TEST(RFBFramebufferTest, BlockCopies) {
    ZRef<RFBFramebuffer> fb = makeFramebuffer(kZBitmapFormatRGBA32, ZMakeIntSize(32, 24));
    auto pattern = [](int x, int y) { return ZRGBA{x * 7 & 255, y * 11 & 255, (x ^ y) & 255, 255}; };
    auto reset = [&] {
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                ZStorePixel(kZBitmapFormatRGBA32, fb->bitmap()->rowAddress(y) + 4 * x, pattern(x, y));
    };
    auto unchanged = [&] {
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                if (!(ZPixelAt(*fb->bitmap(), x, y) == pattern(x, y)))
                    return false;
        return true;
    };

    reset();
    fb->copyBlockFromAbove(16, 7);
    EXPECT_TRUE(unchanged());
    fb->copyBlockFromAbove(16, 8);
    for (int y = 8; y < 16; ++y)
        for (int x = 16; x < 24; ++x)
            ASSERT_EQ(ZPixelAt(*fb->bitmap(), x, y), pattern(x, y - 8)) << x << "," << y;
    EXPECT_EQ(ZPixelAt(*fb->bitmap(), 15, 8), pattern(15, 8));
    EXPECT_EQ(ZPixelAt(*fb->bitmap(), 24, 8), pattern(24, 8));

    reset();
    fb->copyBlock(0, 0, 24, 16);
    EXPECT_EQ(ZPixelAt(*fb->bitmap(), 24, 16), pattern(0, 0));
    EXPECT_EQ(ZPixelAt(*fb->bitmap(), 31, 23), pattern(7, 7));

    // Negative coordinates or blocks reaching past the bitmap copy nothing.
    struct Bad {
        int16_t sx, sy, dx, dy;
    };
    const Bad bad[] = {{-1, 0, 8, 8}, {0, -1, 8, 8}, {0, 0, -8, 8}, {0, 0, 8, -8}, {25, 0, 0, 0},
                       {0, 17, 0, 0}, {0, 0, 25, 0}, {0, 0, 0, 17}, {32767, 0, 0, 0}, {0, 0, 0, 32767}};
    for (const Bad& b : bad) {
        reset();
        fb->copyBlock(b.sx, b.sy, b.dx, b.dy);
        EXPECT_TRUE(unchanged()) << b.sx << "," << b.sy << " -> " << b.dx << "," << b.dy;
    }
    for (ZIntPoint p : {ZIntPoint{-1, 8}, ZIntPoint{25, 8}, ZIntPoint{0, 17}, ZIntPoint{0, 32767}}) {
        reset();
        fb->copyBlockFromAbove(static_cast<int16_t>(p.x), static_cast<int16_t>(p.y));
        EXPECT_TRUE(unchanged()) << p.x << "," << p.y;
    }
}

TEST(RFBFramebufferTest, DirtyRectangle) {
    ZRef<RFBFramebuffer> fb = makeFramebuffer(kZBitmapFormatRGBA32, ZMakeIntSize(200, 100));
    EXPECT_FALSE(fb->hasDirtyRect());
    fb->addDirtyRect(ZMakeIntRect(10, 10, 5, 5));
    fb->addDirtyRect(ZMakeIntRect(0, 0, 2, 2));
    EXPECT_TRUE(fb->hasDirtyRect());
    EXPECT_EQ(fb->dirtyRect(), ZMakeIntRect(0, 0, 15, 15));

    // The origin moves to 0 keeping the size; the far edges are cut.
    fb->resetDirtyRect();
    EXPECT_FALSE(fb->hasDirtyRect());
    fb->addDirtyRect(ZMakeIntRect(-5, -7, 20, 20));
    EXPECT_EQ(fb->dirtyRect(), ZMakeIntRect(0, 0, 20, 20));
    fb->addDirtyRect(ZMakeIntRect(190, 95, 50, 50));
    EXPECT_EQ(fb->dirtyRect(), ZMakeIntRect(0, 0, 200, 100));
    fb->resetDirtyRect();
    fb->addDirtyRect(ZMakeIntRect(INT64_MAX - 1, 5, INT64_MAX, 5));
    EXPECT_FALSE(fb->hasDirtyRect());

    struct Case {
        double scale;
        ZIntRect dirty;
        ZIntSize bounds;
        ZIntRect expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2.0, {10, 10, 100, 100}, {40, 40}, {5, 5, 35, 35}},
        {2.0, {10, 10, 100, 50}, {400, 400}, {5, 5, 50, 25}},
        {0.5, {10, 10, 20, 20}, {400, 400}, {20, 20, 40, 40}},
        {1e-300, {10, 10, 20, 20}, {400, 400}, {INT64_MAX, INT64_MAX, 0, 0}},  // saturates, then cut
        // Scales that cannot divide give nothing.
        {0.0, {10, 10, 20, 20}, {400, 400}, {}},
        {-2.0, {10, 10, 20, 20}, {400, 400}, {}},
        {nan, {10, 10, 20, 20}, {400, 400}, {}},
        {inf, {10, 10, 20, 20}, {400, 400}, {}},
    };
    for (const Case& c : cases) {
        fb->resetDirtyRect();
        fb->addDirtyRect(c.dirty);
        fb->setScale(c.scale);
        EXPECT_EQ(fb->scaledDirtyRect(c.bounds), c.expected) << "scale " << c.scale;
    }
}

TEST(RFBFramebufferTest, DecoderAndViewerThreadsShareIt) {
    ZRef<RFBFramebuffer> fb = makeFramebuffer(kZBitmapFormatRGBA32, ZMakeIntSize(64, 64));
    std::thread decoder([&] {
        std::vector<uint8_t> pixels(4 * 16 * 16, 0x7F);
        for (int i = 0; i < 200; ++i) {
            fb->drawRGBA32(pixels.data(), ZMakeIntRect(i % 48, i % 48, 16, 16));
            fb->addDirtyRect(ZMakeIntRect(i % 48, i % 48, 16, 16));
            if (i % 50 == 0)
                fb->setInternalFormat(i % 100 == 0 ? kZBitmapFormatBGRA32 : kZBitmapFormatRGBA32);
        }
    });
    for (int i = 0; i < 200; ++i) {
        const ZIntRect dirty = fb->scaledDirtyRect(ZMakeIntSize(64, 64));
        EXPECT_LE(dirty.x + dirty.width, 64);
        fb->resetDirtyRect();
    }
    decoder.join();
    EXPECT_EQ(fb->size(), ZMakeIntSize(64, 64));
}

}  // namespace
