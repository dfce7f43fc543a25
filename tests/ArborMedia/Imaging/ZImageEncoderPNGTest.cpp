#include "ArborMedia/Imaging/ZImageEncoderPNG.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZImageTestBitmaps.h"

namespace {

const std::string kShowScript = std::string(ZPillowPrintFunction()) + R"(
import sys
for path in sys.argv[1:]:
    show(Image.open(path))
)";

// The zlib stream of a PNG: its second header byte and the filter byte of
// every row, as "<byte> <filters...>".
const char* const kStreamScript = R"(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, idat, ihdr = 8, b"", None
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR": ihdr = struct.unpack(">IIBB", body[:10])
    if kind == b"IDAT": idat += body
    pos += 12 + length
w, h, depth, colour = ihdr
rowbytes = 1 + (w * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour] * depth + 7) // 8
raw = zlib.decompress(idat)
print(idat[1], *sorted({raw[y * rowbytes] for y in range(h)}))
)";

// A colour for every pixel, alpha included.
ZRGBA gradient(int x, int y) { return {x * 11 % 256, y * 23 % 256, (x + y) * 7 % 256, (x * 37 + y * 13) % 256}; }

// The colour a pixel of the format holds after storing c.
ZRGBA stored(ZBitmapFormat format, ZRGBA c) {
    uint8_t p[4];
    ZStorePixel(format, p, c);
    return ZLoadPixel(format, p);
}

class ZImageEncoderPNGTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_directory.isValid()); }

    // Encodes into a new file of the test folder; "" on failure.
    std::string encodeToFile(ZImageEncoderPNG& encoder, ZBitmap* bitmap, const std::string& name) {
        ZRef<ZMutableData> output = ZMutableData::data();
        if (encoder.encode(bitmap, output.get()).failed())
            return "";
        const std::string path = m_directory / name;
        ZWriteFile(path, std::string(static_cast<const char*>(output->bytes()), output->length()));
        return path;
    }

    // pngcheck's line describing the image ("20 x 13 image, 8-bit palette,
    // non-interlaced"); "" when pngcheck finds an error.
    std::string pngcheck(const std::string& path) {
        const ZPeerOutput output = ZRunPeerCommand("pngcheck -v '" + path + "'");
        if (!output.ok)
            return "";
        for (const std::string& line : output.lines())
            if (line.find(" image, ") != std::string::npos)
                return line;
        return "";
    }

    ZPillowImage pillow(const std::string& path) {
        return ZParsePillowImage(ZRunPython(m_directory, kShowScript, "'" + path + "'").text);
    }

    ZTemporaryDirectory m_directory;
};

TEST_F(ZImageEncoderPNGTest, WritesEachFormatAsPillowReadsIt) {
    struct Case {
        ZBitmapFormat format;
        bool hasAlpha;
        bool isFlipped;
        const char* kind;  // pngcheck's colour type and depth
    };
    const Case cases[] = {
        {kZBitmapFormatRGBA32, false, false, "24-bit RGB,"},
        {kZBitmapFormatRGBA32, true, false, "32-bit RGB+alpha"},
        {kZBitmapFormatBGRA32, false, false, "24-bit RGB,"},
        {kZBitmapFormatBGRA32, true, true, "32-bit RGB+alpha"},
        {kZBitmapFormatBGRA32, false, true, "24-bit RGB,"},
        {kZBitmapFormatRGB565, false, false, "24-bit RGB,"},
        {kZBitmapFormatRGB565, true, true, "24-bit RGB,"},  // no alpha to write
        {kZBitmapFormatRGB555, false, true, "24-bit RGB,"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " alpha " << c.hasAlpha << " flipped "
                                        << c.isFlipped);
        ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(c.format, 29, 13, c.isFlipped, gradient);
        ZRef<ZImageEncoderPNG> encoder = ZImageEncoderPNG::encoder();
        encoder->setHasAlpha(c.hasAlpha);
        const std::string path = encodeToFile(*encoder, bitmap.get(), "out" + std::to_string(n++) + ".png");
        ASSERT_NE(path, "");
        EXPECT_NE(pngcheck(path).find(std::string("29 x 13 image, ") + c.kind), std::string::npos) << pngcheck(path);
        const ZPillowImage image = pillow(path);
        ASSERT_EQ(image.width, 29);
        ASSERT_EQ(image.height, 13);
        for (int y = 0; y < 13; ++y) {
            for (int x = 0; x < 29; ++x) {
                ZRGBA want = stored(c.format, gradient(x, y));
                if (!c.hasAlpha)
                    want.a = 255;
                ASSERT_EQ(image.at(x, y), want) << x << ", " << y;
            }
        }
    }
}

// A palette when the image has at most 256 colours, at the smallest depth,
// and never when alpha is written and some pixel is not opaque.
TEST_F(ZImageEncoderPNGTest, PaletteOnlyWhenTheColoursAllowIt) {
    struct Case {
        ZBitmapFormat format;
        int colors;
        bool hasAlpha;
        int translucentAlpha;  // alpha of pixel (0, 0); the others are opaque
        bool isFlipped;
        const char* kind;
    };
    const Case cases[] = {
        {kZBitmapFormatRGBA32, 2, false, 255, false, "1-bit palette"},
        {kZBitmapFormatRGBA32, 3, false, 255, false, "2-bit palette"},
        {kZBitmapFormatBGRA32, 4, false, 255, true, "2-bit palette"},
        {kZBitmapFormatBGRA32, 5, false, 255, false, "4-bit palette"},
        {kZBitmapFormatRGBA32, 16, false, 255, false, "4-bit palette"},
        {kZBitmapFormatRGBA32, 17, false, 255, false, "8-bit palette"},
        {kZBitmapFormatBGRA32, 256, false, 255, true, "8-bit palette"},
        {kZBitmapFormatBGRA32, 257, false, 255, false, "24-bit RGB,"},
        {kZBitmapFormatRGBA32, 257, true, 255, false, "32-bit RGB+alpha"},
        {kZBitmapFormatRGBA32, 16, true, 255, false, "4-bit palette"},
        {kZBitmapFormatRGBA32, 16, true, 254, false, "32-bit RGB+alpha"},
        {kZBitmapFormatBGRA32, 16, false, 0, false, "4-bit palette"},  // alpha not written
        {kZBitmapFormatRGB565, 256, true, 255, true, "8-bit palette"},
        {kZBitmapFormatRGB555, 300, false, 255, false, "24-bit RGB,"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.colors << " colours, alpha "
                                        << c.hasAlpha << "/" << c.translucentAlpha);
        // Colours that stay distinct in 5 bits per channel.
        auto color = [&](int x, int y) {
            const int i = (x + y * 20) % c.colors;
            return ZRGBA{i % 32 * 8, i / 32 * 8, 40, x == 0 && y == 0 ? c.translucentAlpha : 255};
        };
        ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(c.format, 20, 16, c.isFlipped, color);
        ZRef<ZImageEncoderPNG> encoder = ZImageEncoderPNG::encoder();
        encoder->setTryPalette(true);
        encoder->setHasAlpha(c.hasAlpha);
        const std::string path = encodeToFile(*encoder, bitmap.get(), "palette" + std::to_string(n++) + ".png");
        ASSERT_NE(path, "");
        EXPECT_NE(pngcheck(path).find(std::string("20 x 16 image, ") + c.kind), std::string::npos) << pngcheck(path);
        const ZPillowImage image = pillow(path);
        ASSERT_EQ(image.width, 20);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 20; ++x) {
                ZRGBA want = stored(c.format, color(x, y));
                if (!c.hasAlpha)
                    want.a = 255;
                ASSERT_EQ(image.at(x, y), want) << x << ", " << y;
            }
        }
    }
}

TEST_F(ZImageEncoderPNGTest, FastCompressionWritesUnfilteredRowsAtLevelOne) {
    ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(kZBitmapFormatBGRA32, 64, 40, false, gradient);
    struct Case {
        bool isFast;
        bool tryPalette;
        int levelBits;  // FLEVEL of the zlib header: 0 fastest, 3 smallest
    };
    const Case cases[] = {{true, false, 0}, {false, false, 3}, {true, true, 0}};
    std::vector<std::string> sizes;
    int n = 0;
    for (const Case& c : cases) {
        ZRef<ZImageEncoderPNG> encoder = ZImageEncoderPNG::encoder();
        encoder->setFastCompression(c.isFast);
        encoder->setTryPalette(c.tryPalette);
        const std::string path = encodeToFile(*encoder, bitmap.get(), "level" + std::to_string(n++) + ".png");
        ASSERT_NE(path, "");
        const ZPeerOutput stream = ZRunPython(m_directory, kStreamScript, "'" + path + "'");
        ASSERT_TRUE(stream.ok);
        int headerByte = -1, firstFilter = -1, lastFilter = -1;
        ASSERT_GE(std::sscanf(stream.text.c_str(), "%d %d", &headerByte, &firstFilter), 2) << stream.text;
        EXPECT_EQ(headerByte >> 6, c.levelBits) << stream.text;
        std::sscanf(stream.text.substr(stream.text.rfind(' ')).c_str(), "%d", &lastFilter);
        if (c.isFast) {
            EXPECT_EQ(stream.text, std::to_string(headerByte) + " 0\n");  // only filter "none"
        } else {
            EXPECT_GT(lastFilter, 0) << stream.text;  // libpng's adaptive filters at work
        }
    }
}

TEST_F(ZImageEncoderPNGTest, ReplacesTheOutputAndRejectsBitmapsWithoutPixels) {
    ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(kZBitmapFormatRGBA32, 3, 2, false, gradient);
    ZRef<ZImageEncoderPNG> encoder = ZImageEncoderPNG::encoder();
    ZRef<ZMutableData> output = ZMutableData::dataWithBytes("old content", 11);
    ASSERT_EQ(encoder->encode(bitmap.get(), output.get()), kZOK);
    ASSERT_GT(output->length(), 8u);
    EXPECT_EQ(std::string(static_cast<const char*>(output->bytes()), 8), "\x89PNG\r\n\x1a\n");

    EXPECT_EQ(encoder->encode(nullptr, output.get()), kZErrInvalidArguments);
    EXPECT_EQ(encoder->encode(bitmap.get(), nullptr), kZErrInvalidArguments);
    ZRef<ZBitmapGeneric> empty = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    EXPECT_EQ(encoder->encode(empty.get(), output.get()), kZErrFail);
    for (ZIntSize size : {ZMakeIntSize(0, 4), ZMakeIntSize(4, 0)}) {
        ZRef<ZBitmapGeneric> flat = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
        flat->setSize(size);
        EXPECT_EQ(encoder->encode(flat.get(), output.get()), kZErrFail) << size.width << " x " << size.height;
    }
}

TEST(ZImageEncoderPNGNamesTest, AcceptsPNGOnlyAndAnswersItsNames) {
    ZRef<ZImageEncoderPNG> encoder = ZImageEncoderPNG::encoder();
    EXPECT_STREQ(encoder->className(), "ZImageEncoderPNG");
    EXPECT_EQ(ZConformsTo<ZImageEncoder>(encoder), static_cast<ZImageEncoder*>(encoder.get()));
    EXPECT_EQ(ZConformsTo<ZImageEncoderPNG>(encoder), encoder.get());
    EXPECT_FALSE(encoder->hasAlpha());
    EXPECT_FALSE(encoder->fastCompression());
    EXPECT_FALSE(encoder->tryPalette());
    struct Case {
        ZImageType type;
        bool accepted;
    };
    const Case cases[] = {{kZImageTypePNG, true}, {kZImageTypeJPEG, false}, {2, false}, {-1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(encoder->acceptsType(c.type), c.accepted) << c.type;
        EXPECT_EQ(encoder->setType(c.type), c.accepted ? kZOK : kZErrFail) << c.type;
    }
}

}  // namespace
