#include "ArborMedia/Media/ZMFHelpers.h"

#include <gtest/gtest.h>

#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/MediaRuntime/ZMFH264TransformOpenH264.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"

namespace {

struct Transform {
    ZRef<ZMFRuntime> runtime = ZMFRuntime::create();
    ZRef<ZMFH264TransformRecord> record = ZMFH264TransformOpenH264::addTo(runtime.get(), ZMFH264StandInOptions{});
    ZRef<ZMFTransform> transform;
    Transform() { EXPECT_EQ(runtime->createInstance(kZMFIntelH264Clsid, transform), kZMFOK); }
};

TEST(ZMFHelpersTest, CodecProperties) {
    Transform t;
    ZMFTransform* transform = t.transform.get();
    // Not supported: -7 and the value never reaches the transform.
    EXPECT_EQ(ZMFHelpers::setCodecAPIValue(transform, kZMFCodecBPictureCount, ZMFVariant::uint32(0)), kZErrNotImplemented);
    EXPECT_FALSE(t.record->codecValue(kZMFCodecBPictureCount, nullptr));
    // Unknown to the transform (it answers "false"): -7 as well.
    EXPECT_EQ(ZMFHelpers::setCodecAPIValue(transform, kZMFTransformAsyncKey, ZMFVariant::uint32(1)), kZErrNotImplemented);
    EXPECT_EQ(ZMFHelpers::setCodecAPIValue(transform, kZMFCodecGOPSize, ZMFVariant::uint32(9)), kZOK);
    EXPECT_TRUE(t.record->codecValue(kZMFCodecGOPSize, nullptr));
    ZMFVariant value;
    // Supported without a current value: -9; unsupported: -1.
    EXPECT_EQ(ZMFHelpers::getCodecAPIValue(transform, kZMFCodecGOPSize, &value), kZErrNotFound);
    EXPECT_EQ(ZMFHelpers::getCodecAPIValue(transform, kZMFCodecBPictureCount, &value), kZErrFail);
    EXPECT_EQ(ZMFHelpers::getCodecAPIValue(transform, kZMFCodecLowLatency, &value), kZOK);
    bool isOn = true;
    EXPECT_EQ(ZMFHelpers::lowLatency(transform, /*viaCodecAPI=*/true, &isOn), kZOK);
    EXPECT_FALSE(isOn);
    EXPECT_EQ(ZMFHelpers::setLowLatency(transform, /*viaCodecAPI=*/true, /*isOn=*/true), kZOK);
    EXPECT_EQ(ZMFHelpers::lowLatency(transform, /*viaCodecAPI=*/true, &isOn), kZOK);
    EXPECT_TRUE(isOn);
    bool isAsync = true;
    EXPECT_EQ(ZMFHelpers::isAsync(transform, /*viaCodecAPI=*/false, &isAsync), kZOK);
    EXPECT_FALSE(isAsync);
    uint32_t read = 7;
    EXPECT_EQ(ZMFHelpers::getUINT32(transform, kZMFD3D11AwareKey, &read), kZErrFail);
    EXPECT_EQ(read, 7u);
    EXPECT_EQ(ZMFHelpers::setUINT32(transform, kZMFD3D11AwareKey, 1), kZOK);
    EXPECT_EQ(ZMFHelpers::getUINT32(transform, kZMFD3D11AwareKey, &read), kZOK);
    EXPECT_EQ(read, 1u);
}

TEST(ZMFHelpersTest, TypeSearch) {
    Transform t;
    EXPECT_TRUE(ZMFHelpers::findOutputType(t.transform.get(), kZMFMajorVideo, kZMFSubtypeH264));
    EXPECT_TRUE(ZMFHelpers::findInputType(t.transform.get(), kZMFMajorVideo, kZMFSubtypeNV12));
    // Walks the whole list, then answers null.
    EXPECT_FALSE(ZMFHelpers::findOutputType(t.transform.get(), kZMFMajorVideo, kZMFSubtypeNV12));
    EXPECT_FALSE(ZMFHelpers::findInputType(t.transform.get(), kZMFMajorAudio, kZMFSubtypeNV12));
    EXPECT_FALSE(ZMFHelpers::findOutputType(nullptr, kZMFMajorVideo, kZMFSubtypeH264));
    // No sample without a loaded runtime.
    EXPECT_FALSE(ZMFHelpers::createOutputSample(ZMFApiLoader::createWithRuntime(nullptr).get(), t.transform.get()));
}

TEST(ZMFHelpersTest, ProfileAndLevelMappings) {
    const std::pair<int32_t, uint32_t> profiles[] = {{1, 66}, {2, 77}, {3, 88}, {4, 100}, {0, 66}, {5, 66}, {-1, 66}};
    for (auto [profile, expected] : profiles)
        EXPECT_EQ(ZMFHelpers::mpeg2Profile(profile), expected) << profile;
    for (int32_t level : {13, 30, 31, 32, 40, 41, 42, 50, 51, 52})
        EXPECT_EQ(ZMFHelpers::mpeg2Level(level), uint32_t(level));
    for (int32_t level : {0, 10, 12, 43, 53, -42})
        EXPECT_EQ(ZMFHelpers::mpeg2Level(level), 0xFFFFFFFFu) << level;
    EXPECT_EQ(ZMFHelpers::interlaceMode(true), 0u);
    EXPECT_EQ(ZMFHelpers::interlaceMode(false), 2u);
}

}  // namespace
