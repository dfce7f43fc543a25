#include "ArborMedia/Imaging/ZThumbnailer.h"

#include <gtest/gtest.h>

#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZImageDecoderPNG.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"
#include "ZImageTestBitmaps.h"

namespace {

// Counts its calls, notes the bitmap it was given and answers a set result.
class ZRecordingEncoder : public ZImageEncoder {
public:
    static ZRef<ZRecordingEncoder> make() { return ZRef<ZRecordingEncoder>(new (std::nothrow) ZRecordingEncoder); }
    ZResult encode(ZBitmap* bitmap, ZMutableData* output) override {
        ++calls;
        lastSize = bitmap->size();
        lastFormat = bitmap->format();
        if (const ZResult appended = output->appendBytes("thumb", 5); appended.failed())
            return appended;
        return result;
    }
    bool acceptsType(ZImageType) const override { return true; }
    ZResult setType(ZImageType) override { return kZOK; }

    int calls = 0;
    ZIntSize lastSize;
    ZBitmapFormat lastFormat = -1;
    ZResult result = kZOK;
};

const ZRGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kBlack{0, 0, 0, 255};

// 1920 x 1080: red left of x 240, blue from x 1680, green between.
ZRef<ZBitmapGeneric> bandedScreen(ZBitmapFormat format) {
    return ZMakeBitmap(format, 1920, 1080, /*isFlipped=*/false,
                       [](int x, int) { return x < 240 ? kRed : x >= 1680 ? kBlue : kGreen; });
}

TEST(ZThumbnailerTest, PlacementModesOfAWideSource) {
    ZRef<ZRecordingEncoder> encoder = ZRecordingEncoder::make();
    ZRef<ZThumbnailer> thumbnailer = ZThumbnailer::thumbnailerWithSize(ZMakeIntSize(160, 120), encoder.get());
    ZRef<ZBitmapGeneric> banded = bandedScreen(kZBitmapFormatRGBA32);
    ZRef<ZBitmapGeneric> white = ZMakeBitmap(kZBitmapFormatRGBA32, 1920, 1080, false, [](int, int) { return kWhite; });

    // Stretch and fit sizes; any code other than 0, 2, 3 pads.
    struct SizeCase {
        int32_t mode;
        ZIntSize size;
    };
    const SizeCase sizes[] = {{kZThumbnailStretch, {160, 120}}, {kZThumbnailFit, {160, 90}},
                              {kZThumbnailCrop, {160, 120}},    {kZThumbnailPad, {160, 120}},
                              {7, {160, 120}},                  {-1, {160, 120}}};
    for (const SizeCase& c : sizes) {
        ZRef<ZMutableData> data = thumbnailer->thumbnail(banded.get(), c.mode, 0);
        ASSERT_TRUE(data) << "mode " << c.mode;
        EXPECT_EQ(data->length(), 5u);
        EXPECT_EQ(encoder->lastSize, c.size) << "mode " << c.mode;
        EXPECT_EQ(thumbnailer->thumbnailBitmap()->size(), c.size) << "mode " << c.mode;
    }

    // Stretch keeps the side bands; the crop (1440 x 1080 at x 240) holds
    // only the green middle.
    ASSERT_TRUE(thumbnailer->thumbnail(banded.get(), kZThumbnailStretch, 0));
    ZBitmap* thumb = thumbnailer->thumbnailBitmap();
    EXPECT_EQ(ZPixelAt(*thumb, 0, 60), kRed);
    EXPECT_EQ(ZPixelAt(*thumb, 159, 60), kBlue);
    ASSERT_TRUE(thumbnailer->thumbnail(banded.get(), kZThumbnailCrop, 0));
    for (int x : {0, 1, 80, 158, 159})
        for (int y : {0, 119})
            EXPECT_EQ(ZPixelAt(*thumb, x, y), kGreen) << x << "," << y;

    // Pad: black bars of 15 rows above and below, the image in rows 15-104.
    ASSERT_TRUE(thumbnailer->thumbnail(white.get(), kZThumbnailPad, 0xFF000000));
    for (int y = 0; y < 120; ++y) {
        const ZRGBA expected = (y >= 15 && y < 105) ? kWhite : kBlack;
        for (int x : {0, 80, 159})
            ASSERT_EQ(ZPixelAt(*thumb, x, y), expected) << x << "," << y;
    }

    // A tall source pads left and right: 90 x 120 in the middle.
    ZRef<ZBitmapGeneric> tall = ZMakeBitmap(kZBitmapFormatRGBA32, 300, 400, false, [](int, int) { return kWhite; });
    ASSERT_TRUE(thumbnailer->thumbnail(tall.get(), kZThumbnailPad, 0xFF0000FF));
    EXPECT_EQ(ZPixelAt(*thumb, 34, 60), kRed);
    EXPECT_EQ(ZPixelAt(*thumb, 35, 60), kWhite);
    EXPECT_EQ(ZPixelAt(*thumb, 124, 60), kWhite);
    EXPECT_EQ(ZPixelAt(*thumb, 125, 60), kRed);
}

TEST(ZThumbnailerTest, RegionsAndFormats) {
    ZRef<ZRecordingEncoder> encoder = ZRecordingEncoder::make();
    ZRef<ZThumbnailer> thumbnailer = ZThumbnailer::thumbnailerWithSize(ZMakeIntSize(160, 120), encoder.get());
    ZRef<ZBitmapGeneric> source = ZMakeBitmap(kZBitmapFormatBGRA32, 640, 480, false,
                                              [](int x, int y) { return ZRGBA{x & 255, y & 255, (x + y) & 255, 255}; });

    // A region of the fitted size is copied unscaled from its own origin.
    ASSERT_TRUE(thumbnailer->thumbnailForBitmap(source.get(), ZMakeIntRect(100, 50, 160, 120), kZThumbnailFit, 0));
    ZBitmap* thumb = thumbnailer->thumbnailBitmap();
    EXPECT_EQ(thumb->format(), kZBitmapFormatBGRA32);
    for (int y : {0, 77, 119})
        for (int x : {0, 33, 159})
            EXPECT_EQ(ZPixelAt(*thumb, x, y), ZPixelAt(*source, 100 + x, 50 + y)) << x << "," << y;

    // The crop of a wide region stays inside that region: its middle part
    // (x 20 to 180 of a 320 x 120 region at x 300) is copied as it is.
    ZRef<ZThumbnailer> cropper = ZThumbnailer::thumbnailerWithSize(ZMakeIntSize(160, 120), encoder.get());
    ASSERT_TRUE(cropper->thumbnailForBitmap(source.get(), ZMakeIntRect(300, 200, 320, 120), kZThumbnailCrop, 0));
    EXPECT_EQ(ZPixelAt(*cropper->thumbnailBitmap(), 0, 0), ZPixelAt(*source, 380, 200));
    EXPECT_EQ(ZPixelAt(*cropper->thumbnailBitmap(), 159, 119), ZPixelAt(*source, 539, 319));

    // The next source of another format gets a thumbnail of that format.
    ZRef<ZBitmapGeneric> small = ZMakeBitmap(kZBitmapFormatRGB565, 320, 240, false, [](int, int) { return kWhite; });
    ASSERT_TRUE(thumbnailer->thumbnail(small.get(), kZThumbnailStretch, 0));
    EXPECT_EQ(encoder->lastFormat, kZBitmapFormatRGB565);
    EXPECT_EQ(thumbnailer->thumbnailBitmap()->format(), kZBitmapFormatRGB565);
    EXPECT_EQ(ZPixelAt(*thumbnailer->thumbnailBitmap(), 80, 60), kWhite);
}

TEST(ZThumbnailerTest, RefusesWhatItCannotMake) {
    ZRef<ZRecordingEncoder> encoder = ZRecordingEncoder::make();
    ZRef<ZThumbnailer> thumbnailer = ZThumbnailer::thumbnailerWithSize(ZMakeIntSize(16, 12), encoder.get());
    ZRef<ZBitmapGeneric> source = ZMakeBitmap(kZBitmapFormatRGBA32, 64, 48, false, [](int, int) { return kWhite; });

    // Regions that are empty or reach outside the bitmap are never read.
    const ZIntRect badRegions[] = {
        {-1, 0, 64, 48}, {0, -1, 10, 10}, {1, 0, 64, 48},   {0, 1, 64, 48}, {60, 0, 8, 8},
        {0, 0, 0, 10},   {0, 0, 10, 0},   {0, 0, -5, 10},   {INT64_MAX, 0, 2, 2},
        {0, 0, INT64_MAX, 48},
    };
    for (const ZIntRect& r : badRegions) {
        for (int32_t mode : {0, 1, 2, 3})
            EXPECT_FALSE(thumbnailer->thumbnailForBitmap(source.get(), r, mode, 0))
                << r.x << "," << r.y << " " << r.width << "x" << r.height << " mode " << mode;
    }
    EXPECT_EQ(encoder->calls, 0);
    EXPECT_FALSE(thumbnailer->thumbnail(nullptr, 0, 0));
    ZRef<ZBitmapGeneric> empty = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    EXPECT_FALSE(thumbnailer->thumbnail(empty.get(), 0, 0));

    // No encoder, or an empty target size: no thumbnail.
    EXPECT_FALSE(ZThumbnailer::thumbnailerWithSize(ZMakeIntSize(16, 12), nullptr)->thumbnail(source.get(), 0, 0));
    for (ZIntSize size : {ZIntSize{0, 12}, ZIntSize{16, 0}, ZIntSize{-16, 12}}) {
        EXPECT_FALSE(ZThumbnailer::thumbnailerWithSize(size, encoder.get())->thumbnail(source.get(), 0, 0));
        EXPECT_FALSE(ZThumbnailer::thumbnailerWithSize(size, encoder.get())->thumbnail(source.get(), 3, 0));
    }
    EXPECT_EQ(encoder->calls, 0);

    // An encoder failure answers null; the thumbnail keeps what was drawn.
    encoder->result = kZErrFail;
    EXPECT_FALSE(thumbnailer->thumbnail(source.get(), kZThumbnailStretch, 0));
    EXPECT_EQ(encoder->calls, 1);
    EXPECT_EQ(ZPixelAt(*thumbnailer->thumbnailBitmap(), 5, 5), kWhite);
}

TEST(ZThumbnailerTest, EncodesPNGThatDecodesAtTheThumbnailSize) {
    ZRef<ZThumbnailer> thumbnailer =
        ZThumbnailer::thumbnailerWithSize(ZMakeIntSize(160, 120), ZImageEncoderPNG::encoder().get());
    ZRef<ZBitmapGeneric> screen = bandedScreen(kZBitmapFormatRGBA32);
    ZRef<ZMutableData> png = thumbnailer->thumbnail(screen.get(), kZThumbnailFit, 0);
    ASSERT_TRUE(png);
    ZRef<ZBitmapGeneric> decoded = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    ASSERT_TRUE(ZImageDecoderPNG::decoder()->decode(png.get(), decoded.get()).ok());
    EXPECT_EQ(decoded->size(), ZMakeIntSize(160, 90));
    EXPECT_EQ(ZPixelAt(*decoded, 0, 45), kRed);
    EXPECT_EQ(ZPixelAt(*decoded, 80, 45), kGreen);
    EXPECT_EQ(ZPixelAt(*decoded, 159, 45), kBlue);
}

}  // namespace
