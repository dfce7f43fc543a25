#include "ArborMedia/Media/ZRawVideoConverter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZRawVideoConverterYUV.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The base class alone, as when no implementation is registered.
class ZPlainRawVideoConverter : public ZRawVideoConverter {
public:
    static ZRef<ZRawVideoConverter> create() { return ZRef<ZRawVideoConverter>(new ZPlainRawVideoConverter()); }
};

TEST(ZRawVideoConverterTest, AlignUp) {
    struct Case {
        int32_t value, alignment, aligned;
    };
    const Case cases[] = {{1366, 4, 1368}, {683, 4, 684}, {1368, 16, 1376}, {16, 16, 16}, {0, 8, 0}, {1, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ZAlignUp(c.value, c.alignment), c.aligned) << c.value << " " << c.alignment;
}

TEST(ZRawVideoConverterTest, SplitUVPlane) {
    struct Case {
        int32_t width, height, pitch;
        Bytes uv;
        Bytes u, v;  // destination pitch 3, 0xEE where nothing is written
    };
    const Case cases[] = {
        {4, 2, 4, {10, 20, 30, 40}, {10, 30, 0xEE}, {20, 40, 0xEE}},
        // Width 5: two pairs per row; the fifth column has no chroma.
        {5, 2, 6, {10, 20, 30, 40, 50, 60}, {10, 30, 0xEE}, {20, 40, 0xEE}},
        // An odd pitch steps by the even pitch below it.
        {4, 4, 5, {1, 2, 3, 4, 9, 5, 6, 7, 8, 9}, {1, 3, 0xEE, 9, 6, 0xEE}, {2, 4, 0xEE, 5, 7, 0xEE}},
        {4, 1, 4, {1, 2, 3, 4}, {}, {}},  // no chroma row
    };
    ZRef<ZRawVideoConverter> converter = ZPlainRawVideoConverter::create();
    for (const Case& c : cases) {
        Bytes u(c.u.size() + 3, 0xEE), v(c.v.size() + 3, 0xEE);
        converter->splitUVPlane(c.uv.data(), c.pitch, c.width, c.height, u.data(), v.data(), 3);
        u.resize(c.u.size());
        v.resize(c.v.size());
        EXPECT_EQ(u, c.u) << c.width << "x" << c.height;
        EXPECT_EQ(v, c.v) << c.width << "x" << c.height;
    }
}

TEST(ZRawVideoConverterTest, YUVToRGBVectors) {
    struct Case {
        uint8_t y, u, v;
        Bytes bgrx;
        uint16_t rgb565;
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 0}, 0},
        {235, 128, 128, {219, 219, 219, 0}, (219 * 256 >> 11) << 11 | (219 * 256 >> 10) << 5 | (219 * 256 >> 11)},
        {255, 128, 128, {239, 239, 239, 0}, 29 << 11 | 59 << 5 | 29},
        {0, 0, 0, {0, 108, 0, 0}, 27 << 5},                            // negatives become 0
        {255, 255, 255, {255, 115, 255, 0}, 31 << 11 | 28 << 5 | 31},  // limited to 255 and 31
        {81, 90, 240, {0, 15, 192, 0}, 24 << 11 | 3 << 5},             // red
    };
    ZRef<ZRawVideoConverter> converter = ZPlainRawVideoConverter::create();
    for (const Case& c : cases) {
        // A 2 x 2 picture: Y plane, then U, then V.
        const Bytes planes = {c.y, c.y, c.y, c.y, c.u, c.v};
        Bytes bgrx(16), rgbx(16), rgb565(8);
        converter->convertYUVToBGRX(planes.data(), 2, 2, 0, 2, 4, 5, 1, bgrx.data());
        converter->convertYUVToRGBX(planes.data(), 2, 2, 0, 2, 4, 5, 1, rgbx.data());
        converter->convertYUVToRGB565(planes.data(), 2, 2, 0, 2, 4, 5, 1, rgb565.data());
        EXPECT_EQ(Bytes(bgrx.begin() + 12, bgrx.end()), c.bgrx) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        EXPECT_EQ(Bytes(rgbx.begin(), rgbx.begin() + 4), Bytes({c.bgrx[2], c.bgrx[1], c.bgrx[0], 0}));
        EXPECT_EQ(rgb565[6] | rgb565[7] << 8, c.rgb565) << int(c.y);
    }
}

TEST(ZRawVideoConverterTest, PairedTypeAndTheBaseClassLeftAlone) {
    ZRef<ZRawVideoConverter> converter = ZPlainRawVideoConverter::create();
    ZRef<ZMediaType> yv12 = converter->pairedType(ZMediaType::videoTypeWithSubtype(kZMediaType2VUY).get());
    ASSERT_TRUE(yv12);
    EXPECT_EQ(yv12->subtype(), kZMediaTypeYV12);
    EXPECT_EQ(yv12->majorType(), kZMediaMajorTypeVideo);
    EXPECT_EQ(converter->pairedType(yv12.get())->subtype(), kZMediaType2VUY);
    EXPECT_FALSE(converter->pairedType(ZMediaType::videoTypeWithSubtype(kZMediaTypeNV12).get()));
    EXPECT_FALSE(converter->pairedType(nullptr));

    Bytes in(64, 1), out(64, 0);
    EXPECT_EQ(converter->argbToNV12(in.data(), 16, out.data(), 4, out.data() + 16, 4, 4, 4), kZErrNotImplemented);
    EXPECT_EQ(converter->argbToI420(in.data(), 16, out.data(), 4, out.data(), 2, out.data(), 2, 4, 4),
              kZErrNotImplemented);
    EXPECT_EQ(converter->scaleI420(in.data(), 4, in.data(), 2, in.data(), 2, 4, 4, out.data(), 4, out.data(), 2,
                                   out.data(), 2, 4, 4, 0),
              kZErrNotImplemented);
    EXPECT_EQ(out, Bytes(64, 0));

    // The registry hands out the libyuv implementation.
    ZRef<ZRawVideoConverter> registered = ZRawVideoConverter::create();
    EXPECT_TRUE(ZConformsTo<ZRawVideoConverterYUV>(registered));
}

// The plain loops against a numpy rendering of the fixed-point formulas and
// the packing rules, on random planes: equal byte for byte.
TEST(ZRawVideoConverterTest, PlainLoopsMatchNumpy) {
    constexpr int32_t w = 38, h = 22, yPitch = 40, chromaPitch = 24;
    const int64_t uOffset = yPitch * h, vOffset = uOffset + chromaPitch * (h / 2);
    Bytes planes(static_cast<size_t>(vOffset + chromaPitch * (h / 2)));
    std::mt19937 random(1214);
    for (uint8_t& b : planes)
        b = static_cast<uint8_t>(random());
    ZRef<ZRawVideoConverter> converter = ZPlainRawVideoConverter::create();
    Bytes bgrx(w * h * 4), rgbx(w * h * 4), rgb565(w * h * 2), packed(static_cast<size_t>(w * 2 * h));
    converter->convertYUVToBGRX(planes.data(), w, h, 0, yPitch, uOffset, vOffset, chromaPitch, bgrx.data());
    converter->convertYUVToRGBX(planes.data(), w, h, 0, yPitch, uOffset, vOffset, chromaPitch, rgbx.data());
    converter->convertYUVToRGB565(planes.data(), w, h, 0, yPitch, uOffset, vOffset, chromaPitch, rgb565.data());
    converter->convertPlanarTo2VUY(w, h, planes.data(), yPitch, planes.data() + uOffset, planes.data() + vOffset,
                                   chromaPitch, packed.data(), w * 2);
    // Back to planes: every luma byte and the chroma of odd rows come back.
    Bytes unpacked(planes.size(), 0);
    converter->convert2VUYToPlanar(reinterpret_cast<const uint32_t*>(packed.data()), w * 2, w, h, 0, yPitch,
                                   uOffset, vOffset, chromaPitch, unpacked.data());
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            ASSERT_EQ(unpacked[y * yPitch + x], planes[y * yPitch + x]);
        }
    }
    for (int64_t i = uOffset; i < static_cast<int64_t>(planes.size()); ++i) {
        if ((i - uOffset) % chromaPitch < w / 2) {
            ASSERT_EQ(unpacked[i], planes[i]);
        }
    }

    ZTemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    for (auto [bytes, name] : {std::pair{&planes, "planes"}, std::pair{&bgrx, "bgrx"}, std::pair{&rgbx, "rgbx"},
                               std::pair{&rgb565, "rgb565"}, std::pair{&packed, "packed"}}) {
        std::ofstream out(dir.path() + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    const std::string script = ZWriteTemporaryFile(R"(
import numpy as np, sys
d = sys.argv[1]
w, h, yp, cp = 38, 22, 40, 24
p = np.fromfile(d + '/planes', np.uint8).astype(np.int64)
Y = p[:yp * h].reshape(h, yp)[:, :w]
U = p[yp * h:yp * h + cp * (h // 2)].reshape(h // 2, cp)[:, :w // 2]
V = p[yp * h + cp * (h // 2):].reshape(h // 2, cp)[:, :w // 2]
Uf = np.repeat(np.repeat(U, 2, 0), 2, 1)
Vf = np.repeat(np.repeat(V, 2, 0), 2, 1)
L = (Y - 16) * 256
R = np.maximum(0, L + 292 * Vf - 37376)
G = np.maximum(0, L - 100 * Uf - 148 * Vf + 31744)
B = np.maximum(0, L + 519 * Uf - 66432)
c8 = lambda x: np.minimum(x >> 8, 255)
zero = np.zeros_like(Y)
def check(name, expected):
    got = np.fromfile(d + '/' + name, expected.dtype)
    print(name, 'ok' if np.array_equal(got, expected.ravel()) else 'mismatch')
check('bgrx', np.stack([c8(B), c8(G), c8(R), zero], -1).astype(np.uint8))
check('rgbx', np.stack([c8(R), c8(G), c8(B), zero], -1).astype(np.uint8))
check('rgb565', (np.minimum(R >> 11, 31) << 11 | np.minimum(G >> 10, 63) << 5 | np.minimum(B >> 11, 31)).astype('<u2'))
Uh = np.repeat(U, 2, 0); Vh = np.repeat(V, 2, 0)
check('packed', np.stack([Uh, Y[:, 0::2], Vh, Y[:, 1::2]], -1).astype(np.uint8))
)");
    ASSERT_FALSE(script.empty());
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + script + " " + dir.path() + " 2>&1");
    std::remove(script.c_str());
    ASSERT_TRUE(peer.ok) << peer.text;
    EXPECT_EQ(peer.lines(), std::vector<std::string>({"bgrx ok", "rgbx ok", "rgb565 ok", "packed ok"}));
}

}  // namespace
