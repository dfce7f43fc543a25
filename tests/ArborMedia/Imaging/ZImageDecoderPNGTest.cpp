#include "ArborMedia/Imaging/ZImageDecoderPNG.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZImageTestBitmaps.h"

namespace {

// Pillow writes the base images; ImageMagick derives 16-bit, interlaced and
// gamma-tagged ones from them; an sRGB chunk is spliced into one file.
const char* const kFixtureScript = R"(
import struct, sys, zlib
from PIL import Image
folder = sys.argv[1]
w, h = 23, 11
def gradient(mode):
    im = Image.new("RGBA", (w, h))
    im.putdata([(x * 11, y * 23, (x + y) * 7, (x * 37 + y * 13) % 256) for y in range(h) for x in range(w)])
    return im if mode == "RGBA" else im.convert(mode)
gradient("RGB").save(folder + "/rgb.png")
gradient("RGBA").save(folder + "/rgba.png")
gradient("L").save(folder + "/grey.png")
gradient("LA").save(folder + "/grey_alpha.png")
grey_trns = gradient("L"); grey_trns.save(folder + "/grey_trns.png", transparency=grey_trns.getpixel((3, 4)))
gradient("1").save(folder + "/bilevel.png")
pal = Image.new("P", (w, h)); pal.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 9, i * 5)])
pal.putdata([(x + y) % 16 for y in range(h) for x in range(w)])
pal.save(folder + "/palette4.png", bits=4)
pal.save(folder + "/palette_trns.png", transparency=bytes([255, 0, 128, 7] + [200] * 12))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
raw = open(folder + "/rgb.png", "rb").read()
open(folder + "/rgb_srgb.png", "wb").write(raw[:33] + chunk(b"sRGB", b"\0") + chunk(b"gAMA", struct.pack(">I", 45455)) + raw[33:])
# A small file declaring 30000 x 30000 pixels.
ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 0, 0, 0, 0))
idat = chunk(b"IDAT", zlib.compress(b"\0" * 300010))
open(folder + "/bomb.png", "wb").write(b"\x89PNG\r\n\x1a\n" + ihdr + idat + chunk(b"IEND", b""))
)";

// Prints Pillow's premultiplied reading of each file.
const std::string kShowScript = std::string(ZPillowPrintFunction()) + R"(
import sys
for path in sys.argv[1:]:
    show(Image.open(path), premultiplied=True)
)";
// Prints Pillow's straight reading of each file.
const std::string kShowStraightScript = std::string(ZPillowPrintFunction()) + R"(
import sys
for path in sys.argv[1:]:
    show(Image.open(path))
)";

class ZImageDecoderPNGTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.isValid());
        ASSERT_TRUE(ZRunPython(m_directory, kFixtureScript, "'" + m_directory.path() + "'").ok);
        const char* derived[][2] = {{"rgba.png", "-depth 16 rgba16.png"},
                                    {"grey.png", "-depth 16 grey16.png"},
                                    {"rgba.png", "-interlace PNG rgba_adam7.png"},
                                    {"grey_alpha.png", "-interlace PNG -depth 16 grey_alpha_adam7_16.png"},
                                    {"grey.png", "grey_gamma.png"}};
        for (auto& d : derived)
            ASSERT_TRUE(ZRunPeerCommand("cd '" + m_directory.path() + "' && convert " + d[0] + " " + d[1]).ok) << d[1];
    }

    ZRef<ZData> file(const std::string& name) {
        const std::string bytes = ZReadFile(m_directory / name);
        return ZData::dataWithBytes(bytes.data(), bytes.size());
    }

    ZPillowImage pillow(const std::string& name, bool isStraight = false) {
        return ZParsePillowImage(
            ZRunPython(m_directory, isStraight ? kShowStraightScript : kShowScript, "'" + (m_directory / name) + "'")
                .text);
    }

    ZResult decode(const ZData* data, ZBitmap* bitmap) { return ZImageDecoderPNG::decoder()->decode(data, bitmap); }

    ZTemporaryDirectory m_directory;
};

TEST_F(ZImageDecoderPNGTest, DecodesEveryColourTypeAsPillowPremultiplies) {
    struct Case {
        const char* file;
        const char* expected;  // the file Pillow reads for the expected pixels
    };
    const Case cases[] = {
        {"rgb.png", "rgb.png"},
        {"rgba.png", "rgba.png"},
        {"grey.png", "grey.png"},
        {"grey_alpha.png", "grey_alpha.png"},
        {"grey_trns.png", "grey_trns.png"},
        {"bilevel.png", "bilevel.png"},
        {"palette4.png", "palette4.png"},
        {"palette_trns.png", "palette_trns.png"},
        // Tagged sRGB and gamma 1/2.2: the stored samples, not linear light.
        {"rgb_srgb.png", "rgb.png"},
        {"grey_gamma.png", "grey.png"},
        // 16-bit samples keep their high byte (ImageMagick repeats the byte).
        {"rgba16.png", "rgba.png"},
        {"grey16.png", "grey.png"},
        {"rgba_adam7.png", "rgba.png"},
        {"grey_alpha_adam7_16.png", "grey_alpha.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ZPillowImage expected = pillow(c.expected);
        ASSERT_EQ(expected.width, 23);
        ASSERT_EQ(expected.height, 11);
        for (ZBitmapFormat format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32}) {
            SCOPED_TRACE(format);
            ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(format);
            ASSERT_EQ(decode(file(c.file).get(), bitmap.get()), kZOK);
            ASSERT_EQ(bitmap->size(), ZMakeIntSize(23, 11));
            int worst = 0;
            for (int y = 0; y < 11; ++y) {
                for (int x = 0; x < 23; ++x) {
                    const ZRGBA got = ZPixelAt(*bitmap, x, y), want = expected.at(x, y);
                    worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g),
                                      std::abs(got.b - want.b), std::abs(got.a - want.a)});
                }
            }
            EXPECT_LE(worst, 1);
        }
    }
}

TEST_F(ZImageDecoderPNGTest, KeepsTheStoredSamplesWithStraightAlpha) {
    // Every kind of alpha, exactly as stored: colours under low alpha too.
    const char* const cases[][2] = {
        {"rgba.png", "rgba.png"},         {"grey_alpha.png", "grey_alpha.png"},
        {"grey_trns.png", "grey_trns.png"}, {"palette_trns.png", "palette_trns.png"},
        {"rgba16.png", "rgba.png"},       {"grey_alpha_adam7_16.png", "grey_alpha.png"},
        {"rgb.png", "rgb.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        const ZPillowImage expected = pillow(c[1], /*isStraight=*/true);
        ASSERT_EQ(expected.width, 23);
        for (ZBitmapFormat format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32}) {
            SCOPED_TRACE(format);
            ZRef<ZImageDecoderPNG> decoder = ZImageDecoderPNG::decoder();
            EXPECT_FALSE(decoder->straightAlpha());
            decoder->setStraightAlpha(true);
            ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(format);
            ASSERT_EQ(decoder->decode(file(c[0]).get(), bitmap.get()), kZOK);
            ASSERT_EQ(bitmap->size(), ZMakeIntSize(23, 11));
            int differing = 0;
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 23; ++x) {
                    const ZRGBA got = ZPixelAt(*bitmap, x, y), want = expected.at(x, y);
                    differing += got.r != want.r || got.g != want.g || got.b != want.b || got.a != want.a;
                }
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST_F(ZImageDecoderPNGTest, FailsWithoutTouchingTheBitmap) {
    std::string notPNG = ZReadFile(m_directory / "rgb.png");
    notPNG[1] = 'Q';
    struct Case {
        const char* what;
        ZRef<ZData> data;
        ZBitmapFormat format;
    };
    const Case cases[] = {
        {"no data", nullptr, kZBitmapFormatRGBA32},
        {"empty", ZData::dataWithBytes(nullptr, 0), kZBitmapFormatRGBA32},
        {"signature only", ZData::dataWithBytes("\x89PNG\r\n\x1a\n", 8), kZBitmapFormatRGBA32},
        {"not a PNG", ZData::dataWithBytes(notPNG.data(), notPNG.size()), kZBitmapFormatRGBA32},
        {"30000 x 30000", file("bomb.png"), kZBitmapFormatBGRA32},
        // 4-byte pixels never go into 2-byte rows.
        {"RGB565 target", file("rgb.png"), kZBitmapFormatRGB565},
        {"RGB555 target", file("rgba.png"), kZBitmapFormatRGB555},
    };
    for (const Case& c : cases) {
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(c.format);
        EXPECT_EQ(decode(c.data.get(), bitmap.get()), kZErrFail) << c.what;
        EXPECT_EQ(bitmap->data(), nullptr) << c.what;
        EXPECT_EQ(bitmap->size(), ZMakeIntSize(0, 0)) << c.what;
    }
    EXPECT_EQ(decode(file("rgb.png").get(), nullptr), kZErrFail);
}

TEST_F(ZImageDecoderPNGTest, PixelCapIsCheckedBeforeAllocating) {
    struct Case {
        int64_t cap;
        bool decodes;  // a 23 x 11 image: 253 pixels
    };
    const Case cases[] = {{253, true}, {252, false}, {22, false}, {23 * 11 * 1000, true}};
    for (const Case& c : cases) {
        ZImageDecoder::setMaxPixels(c.cap);
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
        EXPECT_EQ(decode(file("rgba.png").get(), bitmap.get()).ok(), c.decodes) << c.cap;
        EXPECT_EQ(bitmap->data() != nullptr, c.decodes) << c.cap;
    }
    ZImageDecoder::setMaxPixels(ZImageDecoder::kDefaultMaxPixels);
}

TEST(ZImageDecoderSizeTest, AcceptsSizesWithinTheCap) {
    ZImageDecoder::setMaxPixels(100);
    struct Case {
        int64_t width, height;
        bool accepted;
    };
    const Case cases[] = {{10, 10, true},  {100, 1, true},   {1, 100, true},          {101, 1, false},
                          {11, 10, false}, {0, 5, false},    {5, 0, false},           {-10, -10, false},
                          {1, 1, true},    {INT64_MAX, 2, false}, {INT64_MAX, INT64_MAX, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ZImageDecoder::acceptsImageSize(c.width, c.height), c.accepted) << c.width << " x " << c.height;
    ZImageDecoder::setMaxPixels(0);
    EXPECT_EQ(ZImageDecoder::maxPixels(), 1);
    ZImageDecoder::setMaxPixels(ZImageDecoder::kDefaultMaxPixels);
    EXPECT_EQ(ZImageDecoder::maxPixels(), int64_t{1} << 26);
}

// Every cut short of the end chunk fails: the decoder needs the whole file.
TEST_F(ZImageDecoderPNGTest, TruncatedDataFailsAtEveryCut) {
    for (const char* name : {"palette_trns.png", "rgba_adam7.png"}) {
        const std::string bytes = ZReadFile(m_directory / name);
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
        for (size_t length = 0; length < bytes.size(); ++length)
            ASSERT_EQ(decode(ZData::dataWithBytes(bytes.data(), length).get(), bitmap.get()), kZErrFail)
                << name << " cut at " << length;
        EXPECT_EQ(decode(ZData::dataWithBytes(bytes.data(), bytes.size()).get(), bitmap.get()), kZOK) << name;
    }
}

// Random damage: every outcome is a result code, never a crash, an exit or
// an access outside the data or the rows.
TEST_F(ZImageDecoderPNGTest, CorruptDataNeverCrashes) {
    std::mt19937 random(2024);
    int failures = 0;
    for (const char* name : {"rgba_adam7.png", "palette4.png", "grey16.png"}) {
        const std::string original = ZReadFile(m_directory / name);
        for (int round = 0; round < 150; ++round) {
            std::string bytes = original;
            const int damage = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < damage; ++i)
                bytes[8 + random() % (bytes.size() - 8)] = static_cast<char>(random());
            ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
            if (decode(ZData::dataWithBytes(bytes.data(), bytes.size()).get(), bitmap.get()).failed())
                ++failures;
        }
    }
    EXPECT_GT(failures, 0);
}

TEST(ZImageDecoderPNGNamesTest, AnswersItsNames) {
    ZRef<ZImageDecoderPNG> decoder = ZImageDecoderPNG::decoder();
    EXPECT_STREQ(decoder->className(), "ZImageDecoderPNG");
    EXPECT_FALSE(decoder->preferred());
    EXPECT_EQ(ZConformsTo<ZImageDecoder>(decoder), static_cast<ZImageDecoder*>(decoder.get()));
    EXPECT_EQ(ZConformsTo<ZObject>(decoder), static_cast<ZObject*>(decoder.get()));
}

}  // namespace
