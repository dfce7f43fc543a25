#include "ArborMedia/Imaging/ZImageEncoderJPEG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <jpeglib.h>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZImageTestBitmaps.h"
#include "ArborMedia/Imaging/ZJPEGTestImages.h"

namespace {

// A smooth picture, which JPEG keeps close.
ZRGBA smooth(int x, int y) { return {20 + x * 4, 230 - y * 5, 60 + (x + y) * 2, 255}; }

bool is16Bit(ZBitmapFormat format) {
    return format == kZBitmapFormatRGB555 || format == kZBitmapFormatRGB565;
}

std::string bytesOf(const ZData& data) { return std::string(static_cast<const char*>(data.bytes()), data.length()); }

// libjpeg-turbo called directly on B, G, R, X rows: what the encoder's
// output must equal byte for byte.
std::string compressDirectly(const ZBitmap& bitmap, int quality) {
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&compressor, &buffer, &length);
    compressor.image_width = static_cast<JDIMENSION>(bitmap.size().width);
    compressor.image_height = static_cast<JDIMENSION>(bitmap.size().height);
    compressor.input_components = 4;
    compressor.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, quality, FALSE);
    jpeg_start_compress(&compressor, TRUE);
    while (compressor.next_scanline < compressor.image_height) {
        JSAMPROW row = bitmap.rowAddress(compressor.next_scanline);
        jpeg_write_scanlines(&compressor, &row, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::string result(reinterpret_cast<char*>(buffer), length);
    free(buffer);
    return result;
}

class ZImageEncoderJPEGTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_directory.isValid()); }

    std::string encode(ZImageEncoderJPEG& encoder, ZBitmap* bitmap) {
        ZRef<ZMutableData> output = ZMutableData::dataWithBytes("old content", 11);
        EXPECT_EQ(encoder.encode(bitmap, output.get()), kZOK);
        return bytesOf(*output);
    }

    // ImageMagick's estimate of the quality the file was written with.
    int identifiedQuality(const std::string& jpeg) {
        const std::string path = m_directory / "quality.jpg";
        ZWriteFile(path, jpeg);
        return std::atoi(ZRunPeerCommand("identify -format %Q '" + path + "'").text.c_str());
    }

    ZTemporaryDirectory m_directory;
};

TEST_F(ZImageEncoderJPEGTest, WritesWhatLibjpegWritesForTheSameRows) {
    ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(kZBitmapFormatBGRA32, 45, 27, false, smooth);
    ZRef<ZImageEncoderJPEG> encoder = ZImageEncoderJPEG::encoder();
    EXPECT_EQ(encode(*encoder, bitmap.get()), compressDirectly(*bitmap, 70));
    encoder->setQuality(0.9f);
    EXPECT_EQ(encode(*encoder, bitmap.get()), compressDirectly(*bitmap, 90));
}

TEST_F(ZImageEncoderJPEGTest, EachFormatReadsBackUprightThroughDjpeg) {
    struct Case {
        ZBitmapFormat format;
        bool isFlipped;
    };
    const Case cases[] = {{kZBitmapFormatBGRA32, false}, {kZBitmapFormatBGRA32, true}, {kZBitmapFormatRGBA32, false},
                          {kZBitmapFormatRGBA32, true},  {kZBitmapFormatRGB565, true}, {kZBitmapFormatRGB555, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " flipped " << c.isFlipped);
        ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(c.format, 45, 27, c.isFlipped, smooth);
        ZRef<ZImageEncoderJPEG> encoder = ZImageEncoderJPEG::encoder();
        encoder->setQuality(0.95f);
        const ZTestImage peer = ZDecodeWithDjpeg(m_directory, encode(*encoder, bitmap.get()));
        ASSERT_EQ(peer.width, 45);
        ASSERT_EQ(peer.height, 27);
        ASSERT_EQ(peer.channels, 3);
        int worst = 0;
        for (int y = 0; y < 27; ++y) {
            for (int x = 0; x < 45; ++x) {
                uint8_t p[4];
                ZStorePixel(c.format, p, smooth(x, y));
                const ZRGBA want = ZLoadPixel(c.format, p);
                worst = std::max({worst, std::abs(peer.at(x, y, 0) - want.r), std::abs(peer.at(x, y, 1) - want.g),
                                  std::abs(peer.at(x, y, 2) - want.b)});
            }
        }
        // JPEG's loss at quality 95 on smooth content (more where 16-bit
        // steps meet chroma subsampling); an upside-down or channel-swapped
        // image is off by more than 100.
        EXPECT_LE(worst, is16Bit(c.format) ? 10 : 6);
    }
}

TEST_F(ZImageEncoderJPEGTest, QualityReachesTheFileAsAPercentage) {
    ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(kZBitmapFormatRGBA32, 40, 40, false, smooth);
    struct Case {
        float quality;  // NaN: never set
        int identified;
    };
    const Case cases[] = {{std::nanf(""), 70}, {0.5f, 50}, {0.93f, 93}, {1.0f, 100}};
    for (const Case& c : cases) {
        ZRef<ZImageEncoderJPEG> encoder = ZImageEncoderJPEG::encoder();
        if (!std::isnan(c.quality))
            encoder->setQuality(c.quality);
        EXPECT_EQ(identifiedQuality(encode(*encoder, bitmap.get())), c.identified) << c.quality;
    }
}

// Any float reaches libjpeg's 1 to 100 without undefined behaviour.
TEST(ZImageEncoderJPEGQualityTest, AnyFloatBecomesALibjpegQuality) {
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        float quality;
        int expected;
    };
    const Case cases[] = {{0.7f, 70},      {0.5f, 50},       {1.0f, 100},   {0.999f, 99},  {0.01f, 1},
                          {0.005f, 1},     {0.0f, 1},        {-3.0f, 1},    {1.5f, 100},   {1e30f, 100},
                          {-1e30f, 1},     {infinity, 100},  {-infinity, 1}, {std::nanf(""), 70}};
    for (const Case& c : cases)
        EXPECT_EQ(ZImageEncoderJPEG::libjpegQuality(c.quality), c.expected) << c.quality;

    ZRef<ZImageEncoderJPEG> encoder = ZImageEncoderJPEG::encoder();
    EXPECT_EQ(encoder->quality(), 0.7f);
    encoder->setQuality(-2.5f);  // stored as given
    EXPECT_EQ(encoder->quality(), -2.5f);
}

// Noise at quality 100 compresses to far more than the first 16 KB of the
// output: the output grows as libjpeg fills it and ends at the last byte.
TEST_F(ZImageEncoderJPEGTest, OutputGrowsBeyondItsFirstLength) {
    std::mt19937 random(7);
    ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(kZBitmapFormatBGRA32, 200, 150, false, [&](int, int) {
        return ZRGBA{int(random() % 256), int(random() % 256), int(random() % 256), 255};
    });
    ZRef<ZImageEncoderJPEG> encoder = ZImageEncoderJPEG::encoder();
    encoder->setQuality(1.0f);
    ZRef<ZMutableData> output = ZMutableData::data();
    ASSERT_EQ(encoder->encode(bitmap.get(), output.get()), kZOK);
    EXPECT_GT(output->length(), 2u * 16384);  // two doublings at least
    EXPECT_EQ(bytesOf(*output), compressDirectly(*bitmap, 100));
    EXPECT_EQ(ZDecodeWithDjpeg(m_directory, bytesOf(*output)).width, 200);

    // The same output again, for a small image: it starts in the buffer it
    // has and still ends at the image's last byte.
    ZRef<ZBitmapGeneric> small = ZMakeBitmap(kZBitmapFormatBGRA32, 9, 5, false, smooth);
    ASSERT_EQ(encoder->encode(small.get(), output.get()), kZOK);
    EXPECT_EQ(bytesOf(*output), compressDirectly(*small, 100));
}

TEST_F(ZImageEncoderJPEGTest, RejectsBitmapsWithoutPixels) {
    ZRef<ZImageEncoderJPEG> encoder = ZImageEncoderJPEG::encoder();
    ZRef<ZMutableData> output = ZMutableData::data();
    ZRef<ZBitmapGeneric> good = ZMakeBitmap(kZBitmapFormatRGBA32, 2, 2, false, smooth);
    EXPECT_EQ(encoder->encode(nullptr, output.get()), kZErrInvalidArguments);
    EXPECT_EQ(encoder->encode(good.get(), nullptr), kZErrInvalidArguments);
    // (-1, -1): never sized.
    for (ZIntSize size : {ZMakeIntSize(-1, -1), ZMakeIntSize(0, 3), ZMakeIntSize(3, 0), ZMakeIntSize(65501, 1)}) {
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
        if (size.width >= 0)
            bitmap->setSize(size);
        EXPECT_EQ(encoder->encode(bitmap.get(), output.get()), kZErrFail) << size.width << " x " << size.height;
    }
}

TEST(ZImageEncoderJPEGNamesTest, AcceptsJPEGOnlyAndAnswersItsNames) {
    ZRef<ZImageEncoderJPEG> encoder = ZImageEncoderJPEG::encoder();
    EXPECT_STREQ(encoder->className(), "ZImageEncoderJPEG");
    EXPECT_EQ(ZConformsTo<ZImageEncoder>(encoder), static_cast<ZImageEncoder*>(encoder.get()));
    EXPECT_EQ(ZConformsTo<MImageEncoderQuality>(encoder), static_cast<MImageEncoderQuality*>(encoder.get()));
    struct Case {
        ZImageType type;
        bool accepted;
    };
    const Case cases[] = {{kZImageTypeJPEG, true}, {kZImageTypePNG, false}, {2, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(encoder->acceptsType(c.type), c.accepted) << c.type;
        EXPECT_EQ(encoder->setType(c.type), c.accepted ? kZOK : kZErrFail) << c.type;
    }
}

}  // namespace
