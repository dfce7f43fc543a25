#include "ArborMedia/Media/ZRawVideoConverterYUV.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int maxDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// ffmpeg's area-averaging conversion of the same B G R A frames to NV12 and
// yuv420p agrees with libyuv's within one step per sample.
TEST(ZRawVideoConverterYUVTest, AgreesWithFFmpeg) {
    struct Case {
        int32_t width, height;
        const char* source;
        // Fixed colours and ends: by default the gradients are random.
        const char* options = "";
    };
    const Case cases[] = {{96, 64, "testsrc2"},
                          {160, 90, "gradients", ":seed=1:c0=0x2040c0:c1=0xe0a020:x0=3:y0=5:x1=150:y1=80"},
                          {34, 18, "rgbtestsrc"}};
    ZRef<ZRawVideoConverter> converter = ZRawVideoConverter::create();
    ASSERT_TRUE(ZConformsTo<ZRawVideoConverterYUV>(converter));
    ZTemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string base = dir.path() + "/" + c.source;
        const std::string area = " -sws_flags area+accurate_rnd -f rawvideo -pix_fmt ";
        ZPeerOutput made = ZRunPeerCommand(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i " + std::string(c.source) + "=size=" + size + c.options +
            " -frames:v 1 -pix_fmt bgra -f rawvideo " + base + ".bgra && ffmpeg -nostdin -loglevel error -y "
            "-f rawvideo -pix_fmt bgra -s " + size + " -i " + base + ".bgra" + area + "nv12 " + base + ".nv12" +
            area + "yuv420p " + base + ".i420");
        ASSERT_TRUE(made.ok) << made.text;
        const Bytes bgra = readFile(base + ".bgra");
        ASSERT_EQ(bgra.size(), static_cast<size_t>(c.width * c.height * 4));

        const int32_t w = c.width, h = c.height, lumaBytes = w * h;
        // As the capture path lays NV12 out: UV plane at w x h, pitches w.
        Bytes nv12(static_cast<size_t>(lumaBytes + lumaBytes / 2));
        ASSERT_EQ(converter->argbToNV12(bgra.data(), w * 4, nv12.data(), w, nv12.data() + lumaBytes, w, w, h), kZOK);
        EXPECT_LE(maxDifference(nv12, readFile(base + ".nv12")), 1) << c.source;

        Bytes i420(nv12.size());
        uint8_t* u = i420.data() + lumaBytes;
        uint8_t* v = u + lumaBytes / 4;
        ASSERT_EQ(converter->argbToI420(bgra.data(), w * 4, i420.data(), w, u, w / 2, v, w / 2, w, h), kZOK);
        EXPECT_LE(maxDifference(i420, readFile(base + ".i420")), 1) << c.source;

        // I420 to NV12 only interleaves: exactly libyuv's own NV12.
        Bytes fromI420(nv12.size());
        ASSERT_EQ(converter->i420ToNV12(i420.data(), w, u, w / 2, v, w / 2, fromI420.data(), w,
                                        fromI420.data() + lumaBytes, w, w, h),
                  kZOK);
        EXPECT_EQ(fromI420, nv12);
        // Splitting that NV12's chroma gives the I420 planes back.
        Bytes splitU(static_cast<size_t>(lumaBytes / 4)), splitV(splitU.size());
        converter->splitUVPlane(nv12.data() + lumaBytes, w, w, h, splitU.data(), splitV.data(), w / 2);
        EXPECT_EQ(splitU, Bytes(u, u + lumaBytes / 4));
        EXPECT_EQ(splitV, Bytes(v, v + lumaBytes / 4));
    }
}

TEST(ZRawVideoConverterYUVTest, RefusesWhatLibyuvRefuses) {
    ZRef<ZRawVideoConverter> converter = ZRawVideoConverterYUV::create();
    Bytes in(64 * 4, 0x80), y(64), u(16), v(16), rgb(64 * 4);
    struct Case {
        const uint8_t* source;
        int32_t width, height;
        ZResult result;
    };
    const Case cases[] = {
        {in.data(), 8, 8, kZOK}, {nullptr, 8, 8, kZErrFail}, {in.data(), 0, 8, kZErrFail},
        {in.data(), -8, 8, kZErrFail}, {in.data(), 8, 0, kZErrFail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(converter->argbToI420(c.source, 32, y.data(), 8, u.data(), 4, v.data(), 4, c.width, c.height),
                  c.result);
        EXPECT_EQ(converter->abgrToI420(c.source, 32, y.data(), 8, u.data(), 4, v.data(), 4, c.width, c.height),
                  c.result);
        EXPECT_EQ(converter->rgb565ToARGB(c.source, 16, rgb.data(), 32, c.width, c.height), c.result);
        EXPECT_EQ(converter->rgb565ToI420(c.source, 16, y.data(), 8, u.data(), 4, v.data(), 4, c.width, c.height),
                  c.result);
    }
    // Grey stays grey through scaling; an unknown filter mode is refused.
    ASSERT_EQ(converter->argbToI420(in.data(), 32, y.data(), 8, u.data(), 4, v.data(), 4, 8, 8), kZOK);
    Bytes y2(16), u2(4), v2(4);
    ASSERT_EQ(converter->scaleI420(y.data(), 8, u.data(), 4, v.data(), 4, 8, 8, y2.data(), 4, u2.data(), 2,
                                   v2.data(), 2, 4, 4, 3),
              kZOK);
    EXPECT_EQ(y2, Bytes(16, y[0]));
    EXPECT_EQ(u2, Bytes(4, u[0]));
    EXPECT_EQ(converter->scaleI420(y.data(), 8, u.data(), 4, v.data(), 4, 8, 8, y2.data(), 4, u2.data(), 2,
                                   v2.data(), 2, 4, 4, 4),
              kZErrInvalidArguments);
}

}  // namespace
