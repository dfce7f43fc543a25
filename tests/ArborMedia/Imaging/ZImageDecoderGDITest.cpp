#include "ArborMedia/Imaging/ZImageDecoderGDI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZImageTestBitmaps.h"
#include "ArborMedia/Imaging/ZJPEGTestImages.h"

namespace {

// Pillow writes TIFF in several layouts and compressions, ImageMagick a
// big-endian tiled one; a hand-made file declares 30000 x 30000 pixels.
const char* const kFixtureScript = R"(
import struct, sys
from PIL import Image
folder = sys.argv[1]
w, h = 21, 13
im = Image.new("RGBA", (w, h))
im.putdata([(x * 12, y * 19, (x + y) * 7, 128 + (x * 37 + y * 13) % 128) for y in range(h) for x in range(w)])
im.save(folder + "/rgba_deflate.tif", compression="tiff_adobe_deflate")
im.convert("RGB").save(folder + "/rgb.tif")
im.convert("RGB").save(folder + "/rgb_lzw.tif", compression="tiff_lzw")
im.convert("L").save(folder + "/grey_packbits.tif", compression="packbits")
im.convert("1").save(folder + "/bilevel_g4.tif", compression="group4")
im.convert("P", palette=Image.ADAPTIVE, colors=12).save(folder + "/palette.tif")
im.convert("RGB").save(folder + "/rgb.bmp")
im.convert("RGB").save(folder + "/rgb.gif")
entries = [(256, 3, 1, 30000), (257, 3, 1, 30000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
           (273, 4, 1, 8), (278, 3, 1, 30000), (279, 4, 1, 16)]
ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + b"\0\0\0\0"
open(folder + "/bomb.tif", "wb").write(b"II*\0" + struct.pack("<I", 24) + b"\0" * 16 + ifd)
)";

const std::string kShowScript = std::string(ZPillowPrintFunction()) + R"(
import sys
for path in sys.argv[1:]:
    show(Image.open(path))
)";

class ZImageDecoderGDITest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.isValid());
        ASSERT_TRUE(ZRunPython(m_directory, kFixtureScript, "'" + m_directory.path() + "'").ok);
        ASSERT_TRUE(ZRunPeerCommand("cd '" + m_directory.path() +
                                    "' && convert rgba_deflate.tif -define tiff:endian=msb -define tiff:tile-geometry=16x16 "
                                    "rgba_tiled_msb.tif")
                        .ok);
        m_image = ZMakeTestImage(37, 23, 3);
    }

    ZRef<ZData> file(const std::string& name) {
        const std::string bytes = ZReadFile(m_directory / name);
        return ZData::dataWithBytes(bytes.data(), bytes.size());
    }

    static ZRef<ZData> dataOf(const std::string& bytes) { return ZData::dataWithBytes(bytes.data(), bytes.size()); }

    ZResult decode(const ZData* data, ZBitmap* bitmap) { return ZImageDecoderGDI::decoder()->decode(data, bitmap); }

    ZTemporaryDirectory m_directory;
    ZTestImage m_image;
};

// cjpeg output with its JFIF segment replaced by a minimal Exif one.
std::string withExifInsteadOfJFIF(const std::string& jfif) {
    const size_t app0Length = (uint8_t(jfif[4]) << 8 | uint8_t(jfif[5])) + 2;
    const std::string exifBody = std::string("Exif\0\0", 6) + std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
    const size_t length = exifBody.size() + 2;
    return jfif.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + exifBody +
           jfif.substr(2 + app0Length);
}

TEST_F(ZImageDecoderGDITest, ReadsJPEGVariantsAsDjpegDoes) {
    const std::string jfif = ZCompressWithCjpeg(m_directory, m_image, "-quality 90");
    const std::string progressive = ZCompressWithCjpeg(m_directory, m_image, "-quality 90 -progressive");
    const std::string grey = ZCompressWithCjpeg(m_directory, ZMakeTestImage(37, 23, 1), "-quality 90");
    const std::string exif = withExifInsteadOfJFIF(jfif);
    ASSERT_EQ(exif.substr(6, 4), "Exif");
    struct Case {
        const char* what;
        const std::string& jpeg;
    };
    const Case cases[] = {{"JFIF", jfif}, {"Exif", exif}, {"progressive", progressive}, {"grey", grey}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ZTestImage peer = ZDecodeWithDjpeg(m_directory, c.jpeg);
        ASSERT_EQ(peer.width, 37);
        for (ZBitmapFormat format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32, kZBitmapFormatRGB565}) {
            SCOPED_TRACE(format);
            ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(format);
            ASSERT_EQ(decode(dataOf(c.jpeg).get(), bitmap.get()), kZOK);
            ASSERT_EQ(bitmap->size(), ZMakeIntSize(37, 23));
            for (int y = 0; y < 23; ++y) {
                for (int x = 0; x < 37; ++x) {
                    const int channel = peer.channels == 3 ? 1 : 0;
                    ZRGBA want{peer.at(x, y, 0), peer.at(x, y, channel), peer.at(x, y, 2 * channel), 255};
                    if (format == kZBitmapFormatRGB565) {
                        uint8_t p[2];
                        ZStorePixel(format, p, want);
                        want = ZLoadPixel(format, p);
                    }
                    // RGBA32 gets R, G, B in its own byte order.
                    ASSERT_EQ(ZPixelAt(*bitmap, x, y), want) << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(ZImageDecoderGDITest, ReadsTIFFAsPillowDoes) {
    const char* files[] = {"rgba_deflate.tif", "rgba_tiled_msb.tif", "rgb.tif",    "rgb_lzw.tif",
                           "grey_packbits.tif", "bilevel_g4.tif",    "palette.tif"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const ZPillowImage expected =
            ZParsePillowImage(ZRunPython(m_directory, kShowScript, "'" + (m_directory / name) + "'").text);
        ASSERT_EQ(expected.width, 21);
        if (std::string(name) == "rgba_tiled_msb.tif") {
            EXPECT_EQ(ZReadFile(m_directory / name).substr(0, 4), std::string("MM\0*", 4));
        }
        for (ZBitmapFormat format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32, kZBitmapFormatRGB565}) {
            SCOPED_TRACE(format);
            ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(format);
            ASSERT_EQ(decode(file(name).get(), bitmap.get()), kZOK);
            ASSERT_EQ(bitmap->size(), ZMakeIntSize(21, 13));
            int worst = 0;
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < 21; ++x) {
                    ZRGBA want = expected.at(x, y);
                    if (format == kZBitmapFormatRGB565) {
                        uint8_t p[2];
                        ZStorePixel(format, p, want);
                        want = ZLoadPixel(format, p);
                    }
                    const ZRGBA got = ZPixelAt(*bitmap, x, y);
                    // Straight alpha, within the rounding of libtiff's
                    // premultiplied pixels (alpha is at least 128 here).
                    worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g),
                                      std::abs(got.b - want.b), std::abs(got.a - want.a)});
                }
            }
            // A value off by one may cross a 565 step: 8 or 9 once widened.
            EXPECT_LE(worst, format == kZBitmapFormatRGB565 ? 9 : 1);
        }
    }
}

TEST_F(ZImageDecoderGDITest, RefusesWhatItDoesNotRead) {
    const std::string jpeg = ZCompressWithCjpeg(m_directory, m_image, "-quality 90");
    struct Case {
        const char* what;
        ZRef<ZData> data;
        ZBitmapFormat format;
    };
    const Case cases[] = {
        {"no data", nullptr, kZBitmapFormatRGBA32},
        {"empty", dataOf(""), kZBitmapFormatRGBA32},
        {"JPEG into RGB555", dataOf(jpeg), kZBitmapFormatRGB555},
        {"TIFF into RGB555", file("rgb.tif"), kZBitmapFormatRGB555},
        {"JPEG into format 7", dataOf(jpeg), 7},
        {"BMP", file("rgb.bmp"), kZBitmapFormatBGRA32},
        {"GIF", file("rgb.gif"), kZBitmapFormatBGRA32},
        {"TIFF of 30000 x 30000", file("bomb.tif"), kZBitmapFormatBGRA32},
        {"TIFF header only", dataOf(std::string("II*\0\x08\0\0\0", 8)), kZBitmapFormatBGRA32},
        {"JPEG start only", dataOf("\xFF\xD8\xFF"), kZBitmapFormatBGRA32},
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(c.format);
        EXPECT_EQ(decode(c.data.get(), bitmap.get()), kZErrFail) << c.what;
        EXPECT_EQ(bitmap->data(), nullptr) << c.what;
    }
    EXPECT_EQ(decode(dataOf(jpeg).get(), nullptr), kZErrFail);
}

TEST_F(ZImageDecoderGDITest, PixelCapAppliesToTIFFAndJPEG) {
    const std::string jpeg = ZCompressWithCjpeg(m_directory, m_image, "-quality 90");
    struct Case {
        const char* what;
        ZRef<ZData> data;
        int64_t pixels;
    };
    const Case cases[] = {{"TIFF", file("rgb_lzw.tif"), 21 * 13}, {"JPEG", dataOf(jpeg), 37 * 23}};
    for (const Case& c : cases) {
        for (int64_t cap : {c.pixels - 1, c.pixels}) {
            ZImageDecoder::setMaxPixels(cap);
            ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
            EXPECT_EQ(decode(c.data.get(), bitmap.get()).ok(), cap == c.pixels) << c.what << " " << cap;
            EXPECT_EQ(bitmap->data() != nullptr, cap == c.pixels) << c.what << " " << cap;
        }
    }
    ZImageDecoder::setMaxPixels(ZImageDecoder::kDefaultMaxPixels);
}

// A cut TIFF fails, or decodes the very pixels of the whole file when the
// cut took only metadata the pixels do not need. Random damage never
// crashes, exits or reads outside the data.
TEST_F(ZImageDecoderGDITest, TruncatedAndCorruptTIFFFails) {
    for (const char* name : {"rgb_lzw.tif", "rgba_tiled_msb.tif"}) {
        const std::string bytes = ZReadFile(m_directory / name);
        ZRef<ZBitmapGeneric> whole = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
        ASSERT_EQ(decode(ZData::dataWithBytes(bytes.data(), bytes.size()).get(), whole.get()), kZOK);
        int failures = 0;
        for (size_t length = 0; length < bytes.size(); ++length) {
            ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
            if (decode(ZData::dataWithBytes(bytes.data(), length).get(), bitmap.get()).failed()) {
                ++failures;
                continue;
            }
            ASSERT_EQ(bitmap->size(), whole->size()) << name << " cut at " << length;
            for (int y = 0; y < 13; ++y)
                ASSERT_EQ(std::memcmp(bitmap->rowAddress(y), whole->rowAddress(y), 21 * 4), 0)
                    << name << " cut at " << length;
        }
        // Everything up to the last byte of pixel data fails at least.
        EXPECT_GT(failures, int(bytes.size() / 2)) << name;
    }
    std::mt19937 random(99);
    int failures = 0;
    for (const char* name : {"rgb_lzw.tif", "rgba_tiled_msb.tif", "palette.tif", "bilevel_g4.tif"}) {
        const std::string original = ZReadFile(m_directory / name);
        for (int round = 0; round < 100; ++round) {
            std::string bytes = original;
            const int damage = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < damage; ++i)
                bytes[4 + random() % (bytes.size() - 4)] = static_cast<char>(random());
            ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
            if (decode(ZData::dataWithBytes(bytes.data(), bytes.size()).get(), bitmap.get()).failed())
                ++failures;
        }
    }
    EXPECT_GT(failures, 0);
}

TEST(ZImageDecoderGDINamesTest, AnswersItsNames) {
    ZRef<ZImageDecoderGDI> decoder = ZImageDecoderGDI::decoder();
    EXPECT_STREQ(decoder->className(), "ZImageDecoderGDI");
    EXPECT_FALSE(decoder->preferred());
    EXPECT_EQ(ZConformsTo<ZImageDecoder>(decoder), static_cast<ZImageDecoder*>(decoder.get()));
    EXPECT_EQ(ZConformsTo<ZImageDecoderGDI>(decoder), decoder.get());
}

}  // namespace
