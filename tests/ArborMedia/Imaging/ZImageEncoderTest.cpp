#include "ArborMedia/Imaging/ZImageEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"
#include "ArborMedia/Imaging/ZImageTestBitmaps.h"

namespace {

ZRGBA grey(int x, int y) { return {x * 40, x * 40, x * 40, 255}; }

bool startsWith(const ZData& data, const std::string& prefix) {
    return data.length() >= prefix.size() && std::string(static_cast<const char*>(data.bytes()), prefix.size()) == prefix;
}

// The class names of the registered encoders, in registry order.
std::vector<std::string> registeredEncoders() {
    std::vector<std::string> names;
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    const int64_t count = registry->implementationCount(/*byIdentity=*/true, ZImageEncoder::kClassName);
    for (int64_t n = 0; n < count; ++n) {
        ZRef<ZObject> encoder = registry->createInstance(/*byIdentity=*/true, ZImageEncoder::kClassName, n);
        names.push_back(encoder ? encoder->className() : "(none)");
    }
    return names;
}

TEST(ZImageEncoderTest, RegistryHoldsTheEncodersInOrder) {
    EXPECT_EQ(registeredEncoders(), (std::vector<std::string>{"ZImageEncoderJPEG", "ZImageEncoderPNG"}));
}

TEST(ZImageEncoderTest, EncoderForTypeGivesANewEncoderOfThatType) {
    struct Case {
        ZImageType type;
        const char* className;  // null: no encoder
    };
    const Case cases[] = {
        {kZImageTypeJPEG, "ZImageEncoderJPEG"}, {kZImageTypePNG, "ZImageEncoderPNG"}, {2, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        ZRef<ZImageEncoder> encoder = ZImageEncoder::encoderForType(c.type);
        if (!c.className) {
            EXPECT_FALSE(encoder) << c.type;
            continue;
        }
        ASSERT_TRUE(encoder) << c.type;
        EXPECT_STREQ(encoder->className(), c.className);
        EXPECT_TRUE(encoder->acceptsType(c.type));
        // One new instance per request: settings never leak between callers.
        EXPECT_NE(ZImageEncoder::encoderForType(c.type).get(), encoder.get());
    }
}

// How the icon encoders use it: ask for PNG, switch alpha on, encode.
TEST(ZImageEncoderTest, PNGEncoderFromTheRegistryWritesAlpha) {
    ZRef<ZImageEncoder> encoder = ZImageEncoder::encoderForType(kZImageTypePNG);
    ZImageEncoderPNG* png = ZConformsTo<ZImageEncoderPNG>(encoder);
    ASSERT_NE(png, nullptr);
    png->setHasAlpha(true);
    ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(kZBitmapFormatBGRA32, 4, 4, false, grey);
    ZRef<ZMutableData> output = ZMutableData::data();
    ASSERT_EQ(encoder->encode(bitmap.get(), output.get()), kZOK);
    // IHDR's colour type byte: 6 (RGBA).
    ASSERT_GT(output->length(), 26u);
    EXPECT_EQ(static_cast<const uint8_t*>(output->bytes())[25], 6);
}

TEST(ZImageEncoderTest, EncodeBitmapUsesTheFirstEncoderThatSucceeds) {
    ZRef<ZBitmapGeneric> bitmap = ZMakeBitmap(kZBitmapFormatRGBA32, 5, 3, false, grey);
    ZRef<ZMutableData> output = ZMutableData::data();
    ASSERT_EQ(ZImageEncoder::encodeBitmap(bitmap.get(), output.get(), kZImageTypePNG), kZOK);
    EXPECT_TRUE(startsWith(*output, "\x89PNG\r\n\x1a\n"));
    ASSERT_EQ(ZImageEncoder::encodeBitmap(bitmap.get(), output.get(), kZImageTypeJPEG), kZOK);
    EXPECT_TRUE(startsWith(*output, "\xFF\xD8\xFF"));

    // No encoder for the type; an encoder that fails hands on its failure.
    EXPECT_EQ(ZImageEncoder::encodeBitmap(bitmap.get(), output.get(), 2), kZErrFail);
    ZRef<ZBitmapGeneric> empty = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    EXPECT_EQ(ZImageEncoder::encodeBitmap(empty.get(), output.get(), kZImageTypePNG), kZErrFail);
    EXPECT_EQ(ZImageEncoder::encodeBitmap(nullptr, output.get(), kZImageTypePNG), kZErrInvalidArguments);
}

}  // namespace
