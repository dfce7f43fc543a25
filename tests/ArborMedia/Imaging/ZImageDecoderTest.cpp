#include "ArborMedia/Imaging/ZImageDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"
#include "ArborMedia/Imaging/ZImageTestBitmaps.h"

namespace {

// A preferred decoder registered last: it counts its calls and reads only
// data starting with "PROBE", as a 1 x 1 image.
class ZImageDecoderProbe : public ZImageDecoder {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new ZImageDecoderProbe); }
    bool preferred() const override { return true; }
    ZResult decode(const ZData* data, ZBitmap* bitmap) override {
        ++s_calls;
        if (data->length() < 5 || std::memcmp(data->bytes(), "PROBE", 5) != 0)
            return kZErrNotFound;
        bitmap->setSize(ZMakeIntSize(1, 1));
        return kZOK;
    }
    static inline std::atomic<int> s_calls{0};
};
Z_DEFINE_CLASS_NAME(ZImageDecoderProbe);
Z_REGISTER_IMPLEMENTATION(ZImageDecoderProbe, ZImageDecoder, &ZImageDecoderProbe::create, 100);

ZRef<ZData> dataOf(const std::string& bytes) { return ZData::dataWithBytes(bytes.data(), bytes.size()); }

ZRGBA colour(int x, int y) { return {x * 50, y * 60, 90, x == 1 ? 128 : 255}; }

TEST(ZImageDecoderTest, RegistryHoldsTheDecodersInOrder) {
    std::vector<std::string> names;
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    const int64_t count = registry->implementationCount(/*byIdentity=*/true, ZImageDecoder::kClassName);
    for (int64_t n = 0; n < count; ++n) {
        ZRef<ZObject> decoder = registry->createInstance(/*byIdentity=*/true, ZImageDecoder::kClassName, n);
        names.push_back(decoder ? decoder->className() : "(none)");
    }
    // The probe is this test program's own.
    EXPECT_EQ(names, (std::vector<std::string>{"ZImageDecoderPNG", "ZImageDecoderGDI", "ZImageDecoderProbe"}));
}

TEST(ZImageDecoderTest, DecodeDataTriesPreferredDecodersFirst) {
    // A PNG of our own: the probe, though registered last, is asked first.
    ZRef<ZBitmapGeneric> source = ZMakeBitmap(kZBitmapFormatRGBA32, 3, 2, false, colour);
    ZRef<ZMutableData> png = ZMutableData::data();
    ZRef<ZImageEncoder> encoder = ZImageEncoder::encoderForType(kZImageTypePNG);
    ASSERT_TRUE(encoder);
    ASSERT_EQ(encoder->encode(source.get(), png.get()), kZOK);
    // JPEG is left to the second decoder once the PNG decoder declines.
    ZRef<ZMutableData> jpeg = ZMutableData::data();
    ASSERT_EQ(ZImageEncoder::encodeBitmap(source.get(), jpeg.get(), kZImageTypeJPEG), kZOK);

    struct Case {
        const char* what;
        ZRef<ZData> data;
        ZResult result;
        int probeCalls;
        ZIntSize size;
    };
    const Case cases[] = {
        {"PNG", png, kZOK, 1, ZMakeIntSize(3, 2)},
        {"JPEG", jpeg, kZOK, 1, ZMakeIntSize(3, 2)},
        {"probe data", dataOf("PROBE and more"), kZOK, 1, ZMakeIntSize(1, 1)},
        {"unknown", dataOf("neither kind of image"), kZErrFail, 1, ZMakeIntSize(0, 0)},
        {"no data", nullptr, kZErrFail, 0, ZMakeIntSize(0, 0)},
    };
    for (const Case& c : cases) {
        ZImageDecoderProbe::s_calls = 0;
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
        EXPECT_EQ(ZImageDecoder::decodeData(c.data.get(), bitmap.get()), c.result) << c.what;
        EXPECT_EQ(ZImageDecoderProbe::s_calls, c.probeCalls) << c.what;
        EXPECT_EQ(bitmap->size(), c.size) << c.what;
    }
    EXPECT_EQ(ZImageDecoder::decodeData(png.get(), nullptr), kZErrFail);
}

// Encoded with alpha and read back: the stored colours, premultiplied.
TEST(ZImageDecoderTest, PNGRoundTripPremultipliesAlpha) {
    ZRef<ZBitmapGeneric> source = ZMakeBitmap(kZBitmapFormatBGRA32, 3, 2, false, colour);
    ZRef<ZImageEncoder> encoder = ZImageEncoder::encoderForType(kZImageTypePNG);
    ASSERT_TRUE(ZConformsTo<ZImageEncoderPNG>(encoder));
    ZConformsTo<ZImageEncoderPNG>(encoder)->setHasAlpha(true);
    ZRef<ZMutableData> png = ZMutableData::data();
    ASSERT_EQ(encoder->encode(source.get(), png.get()), kZOK);
    for (ZBitmapFormat format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32}) {
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(format);
        ASSERT_EQ(ZImageDecoder::decodeData(png.get(), bitmap.get()), kZOK);
        ASSERT_EQ(bitmap->size(), ZMakeIntSize(3, 2));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const ZRGBA c = colour(x, y);
                auto times = [&](int v) { return static_cast<int>(std::lround(v * c.a / 255.0)); };
                EXPECT_EQ(ZPixelAt(*bitmap, x, y), (ZRGBA{times(c.r), times(c.g), times(c.b), c.a}))
                    << format << " at " << x << ", " << y;
            }
        }
    }
}

}  // namespace
