#include "ArborMedia/Media/ZMFApiLoader.h"

#include <gtest/gtest.h>

#include <vector>

#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "ArborMedia/MediaRuntime/ZMFSample.h"

namespace {

// Every forwarding call of a loader that found nothing answers E_FAIL; over
// a runtime they reach it.
TEST(ZMFApiLoaderTest, ForwardsOnlyWhenLoaded) {
    ZRef<ZMFRuntime> runtime = ZMFRuntime::create();
    for (ZRef<ZMFApiLoader> loader : {ZMFApiLoader::createWithRuntime(nullptr), ZMFApiLoader::createWithRuntime(runtime)}) {
        const bool isLoaded = loader->isLoaded();
        const ZMFStatus expected = isLoaded ? kZMFOK : kZMFFail;
        ZRef<ZMFMediaBuffer> buffer;
        ZRef<ZMFSample> sample;
        ZRef<ZMFMediaType> type;
        ZRef<ZMFTransform> transform;
        std::vector<ZRef<ZMFActivate>> found;
        uint64_t time = 0;
        EXPECT_EQ(loader->MFStartup(0x20070, 1), expected);
        EXPECT_EQ(loader->MFCreateMemoryBuffer(16, buffer), expected);
        EXPECT_EQ(loader->MFCreateAlignedMemoryBuffer(16, 15, buffer), expected);
        EXPECT_EQ(loader->MFCreateSample(sample), expected);
        EXPECT_EQ(loader->MFCreateMediaType(type), expected);
        EXPECT_EQ(loader->MFTEnumEx(kZMFCategoryVideoEncoder, 0x44, kZMFSubtypeNV12, kZMFSubtypeH264, found), expected);
        EXPECT_EQ(loader->MFFrameRateToAverageTimePerFrame(60, 1, &time), expected);
        EXPECT_EQ(loader->MFShutdown(), expected);
        // Never the Direct3D 11 entry points here.
        EXPECT_FALSE(loader->isDXGILoaded());
        EXPECT_EQ(loader->MFCreateDXGIDeviceManager(), kZMFFail);
        EXPECT_NE(loader->createInstance(kZMFAACEncoderClsid, transform), kZMFOK);
        if (isLoaded) {
            EXPECT_EQ(time, 166667u);
            EXPECT_EQ(buffer->alignment(), 15u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>([&] {
                          uint8_t* bytes = nullptr;
                          EXPECT_EQ(buffer->lock(&bytes, nullptr, nullptr), kZMFOK);
                          return bytes;
                      }()) % 16,
                      0u);
            EXPECT_EQ(runtime->startCount(), 0);
        }
    }
}

TEST(ZMFApiLoaderTest, TheSharedLoaderCanBeReplaced) {
    ZRef<ZMFApiLoader> registered = ZMFApiLoader::sharedLoader();
    ZMFApiLoader::setSharedLoader(ZMFApiLoader::createWithRuntime(nullptr));
    EXPECT_FALSE(ZMFApiLoader::sharedLoader()->isLoaded());
    ZMFApiLoader::setSharedLoader(nullptr);
    EXPECT_EQ(ZMFApiLoader::sharedLoader().get(), registered.get());
}

// Without the system's media framework the registry's loader takes the
// stand-in runtime: it makes the AAC encoder by class id and enumerates the
// H.264 encoder as the one hardware transform.
TEST(ZMFApiLoaderTest, TheRegistrysLoaderTakesTheStandInRuntime) {
    ZRef<ZMFApiLoader> loader = ZMFApiLoader::sharedLoader();
    ASSERT_TRUE(loader);
    ASSERT_TRUE(loader->isLoaded());
    ZRef<ZMFTransform> aac;
    EXPECT_EQ(loader->createInstance(kZMFAACEncoderClsid, aac), kZMFOK);
    EXPECT_TRUE(aac);
    std::vector<ZRef<ZMFActivate>> found;
    ASSERT_EQ(loader->MFTEnumEx(kZMFCategoryVideoEncoder, kZMFEnumHardware | kZMFEnumSortAndFilter, kZMFSubtypeNV12,
                                kZMFSubtypeH264, found),
              kZMFOK);
    ASSERT_EQ(found.size(), 1u);
    ZRef<ZMFTransform> h264;
    EXPECT_EQ(found[0]->activate(h264), kZMFOK);
    EXPECT_TRUE(h264);
}

}  // namespace
