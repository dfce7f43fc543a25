#include "ArborMedia/Capture/ZDDConverter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZPeerCommand.h"

namespace {

constexpr int kWidth = 32, kHeight = 16;

// 8 x 8 solid blocks: red, white, black, green / blue, grey, yellow, teal
// (0xRRGGBB), stored as bytes B, G, R, X.
std::vector<uint8_t> blockImage() {
    const uint32_t colours[2][4] = {{0xFF0000, 0xFFFFFF, 0x000000, 0x00FF00}, {0x0000FF, 0x808080, 0xFFFF00, 0x108070}};
    std::vector<uint8_t> image(kWidth * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t c = colours[y / 8][x / 8];
            uint8_t* p = &image[(y * kWidth + x) * 4];
            p[0] = c & 255, p[1] = (c >> 8) & 255, p[2] = (c >> 16) & 255, p[3] = 255;
        }
    return image;
}

struct Converted {
    ZRef<ZMediaSampleBuffer> buffer;
    ZRef<ZMutableMediaType> type;
    ZResult result = kZErrFail;
    int64_t attribute(int32_t key) const { return type->int64ForKey(key); }
};

Converted convert(int32_t subtype, const std::vector<uint8_t>& image, int w, int h, int dw, int dh) {
    Converted c;
    c.buffer = ZMediaSampleBuffer::initWithBytes(nullptr, 0, true);
    c.type = ZMutableMediaType::videoType(subtype);
    ZDDConverter converter;
    c.result = converter.convert(subtype, image.data(), w * 4, w, h, dw, dh, *c.buffer, *c.type);
    return c;
}

// ffmpeg's planes of the image in the pixel format, BT.601 limited range,
// area averaging of chroma (the 2 x 2 mean), accurate rounding.
std::string ffmpegPlanes(const std::vector<uint8_t>& image, const char* format) {
    const std::string input = ZWriteTemporaryFile(std::string(image.begin(), image.end()));
    if (input.empty())
        return "";
    const ZPeerOutput output = ZRunPeerCommand(
        std::string("ffmpeg -v error -f rawvideo -pix_fmt bgra -s 32x16 -i ") + input +
        " -sws_flags area+accurate_rnd -pix_fmt " + format + " -f rawvideo - 2>/dev/null");
    std::remove(input.c_str());
    return output.ok ? output.text : "";
}

}  // namespace

// YV12 and NV12 at the captured size match ffmpeg within 1 per byte; the
// red and white blocks give the expected bytes; U comes before V.
TEST(ZDDConverterTest, YUVOutputsMatchFfmpeg) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<uint8_t> image = blockImage();
    struct Case {
        int32_t subtype;
        const char* format;
    };
    for (const Case& c : {Case{kZMediaTypeYV12, "yuv420p"}, Case{kZMediaTypeNV12, "nv12"}}) {
        Converted out = convert(c.subtype, image, kWidth, kHeight, kWidth, kHeight);
        ASSERT_TRUE(out.result.ok()) << c.subtype;
        const std::string reference = ffmpegPlanes(image, c.format);
        ASSERT_EQ(reference.size(), size_t{kWidth * kHeight * 3 / 2}) << c.format;
        const uint8_t* bytes = out.buffer->bytes();
        const int64_t pitch = kWidth;
        // Our planes, gathered in ffmpeg's packed order.
        std::vector<uint8_t> ours(bytes, bytes + kWidth * kHeight);
        if (c.subtype == kZMediaTypeYV12) {
            EXPECT_EQ(out.attribute(kZMediaTypeUOffset), pitch * kHeight);
            EXPECT_EQ(out.attribute(kZMediaTypeVOffset), pitch * kHeight * 3 / 2);
            EXPECT_EQ(out.attribute(kZMediaTypeUPitch), pitch);
            for (int64_t plane : {out.attribute(kZMediaTypeUOffset), out.attribute(kZMediaTypeVOffset)})
                for (int y = 0; y < kHeight / 2; ++y)
                    ours.insert(ours.end(), bytes + plane + y * pitch, bytes + plane + y * pitch + kWidth / 2);
            EXPECT_EQ(out.buffer->length(), uint64_t(pitch * kHeight * 2));
        } else {
            EXPECT_EQ(out.attribute(kZMediaTypeUVOffset), pitch * kHeight);
            EXPECT_EQ(out.attribute(kZMediaTypeUVPitch), pitch);
            ours.insert(ours.end(), bytes + pitch * kHeight, bytes + pitch * kHeight * 3 / 2);
        }
        ASSERT_EQ(ours.size(), reference.size());
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_LE(std::abs(int(ours[i]) - int(uint8_t(reference[i]))), 1) << c.format << " byte " << i;
        // Red block: Y 81, U 90, V 239; white block: Y 235.
        EXPECT_NEAR(bytes[0], 81, 1);
        EXPECT_NEAR(bytes[8], 235, 1);
        const uint8_t* chroma = bytes + pitch * kHeight;
        const uint8_t u = chroma[0];
        const uint8_t v = c.subtype == kZMediaTypeNV12 ? chroma[1] : bytes[pitch * kHeight * 3 / 2];
        EXPECT_NEAR(u, 90, 1) << c.format;
        EXPECT_NEAR(v, 239, 1) << c.format;
    }
}

// BGRA at the captured size is the desktop unchanged; RGBA swaps red and
// blue; scaling keeps solid blocks.
TEST(ZDDConverterTest, RGBOutputs) {
    const std::vector<uint8_t> image = blockImage();
    Converted same = convert(kZMediaTypeRGBA, image, kWidth, kHeight, kWidth, kHeight);
    ASSERT_TRUE(same.result.ok());
    EXPECT_EQ(std::vector<uint8_t>(same.buffer->bytes(), same.buffer->bytes() + same.buffer->length()), image);
    EXPECT_EQ(same.attribute(kZMediaTypePitch), kWidth * 4);

    Converted rgba = convert(kZMediaTypeRGBX, image, kWidth, kHeight, kWidth, kHeight);
    ASSERT_TRUE(rgba.result.ok());
    EXPECT_EQ(rgba.buffer->bytes()[0], 255);  // red first
    EXPECT_EQ(rgba.buffer->bytes()[2], 0);

    Converted half = convert(kZMediaTypeRGBA, image, kWidth, kHeight, 16, 8);
    ASSERT_TRUE(half.result.ok());
    ASSERT_EQ(half.buffer->length(), 16u * 8u * 4u);
    EXPECT_EQ(half.attribute(kZMediaTypeWidth), 16);
    EXPECT_EQ(half.buffer->bytes()[(1 * 16 + 1) * 4 + 2], 255);  // inside the red block
}

// Each channel is rounded to the nearest 5- or 6-bit step, not truncated.
TEST(ZDDConverterTest, RGB565RoundsEachChannel) {
    struct Case {
        uint8_t r, g, b;
        uint16_t expected;
    };
    const Case cases[] = {
        {4, 0, 0, 0x0000}, {5, 0, 0, 0x0800}, {255, 0, 0, 0xF800},
        {0, 2, 0, 0x0000}, {0, 3, 0, 0x0020}, {0, 255, 0, 0x07E0},
        {0, 0, 4, 0x0000}, {0, 0, 5, 0x0001}, {255, 255, 255, 0xFFFF},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> pixel = {c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
        Converted out = convert(kZMediaTypeRGB565LE, pixel, 2, 1, 2, 1);
        ASSERT_TRUE(out.result.ok());
        const uint8_t* p = out.buffer->bytes();
        EXPECT_EQ(uint16_t(p[0] | p[1] << 8), c.expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

// YUV layouts: an odd width gets an even pitch so its last chroma pair
// fits; an odd height cannot be made.
TEST(ZDDConverterTest, YUVSizes) {
    const std::vector<uint8_t> image(5 * 4 * 4, 200);
    struct Case {
        int32_t subtype;
        int w, h;
        bool isOk;
        int64_t pitch;
        uint64_t length;
    };
    const Case cases[] = {
        {kZMediaTypeNV12, 5, 4, true, 6, 36},
        {kZMediaTypeYV12, 5, 4, true, 6, 48},
        {kZMediaTypeNV12, 5, 3, false, 0, 0},
        {kZMediaTypeYV12, 4, 3, false, 0, 0},
    };
    for (const Case& c : cases) {
        Converted out = convert(c.subtype, image, 5, 4, c.w, c.h);
        EXPECT_EQ(out.result.ok(), c.isOk) << c.subtype << " " << c.w << "x" << c.h;
        if (!c.isOk)
            continue;
        EXPECT_EQ(out.attribute(kZMediaTypeYPitch), c.pitch);
        EXPECT_EQ(out.buffer->length(), c.length);
    }
}
