#include "ArborMedia/Media/ZMediaSampleBufferD3DSurface9.h"

#include <gtest/gtest.h>

#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZMediaSampleBufferD3DSurface9Test, LocksOnDemandAndUnlocks) {
    ZRef<ZGPUTexture> texture;
    ASSERT_EQ(ZGPUTexture::create({16, 4, kZGPUFormatB8G8R8A8UNorm}, texture), kZOK);
    ZRef<ZGPUSurface> surface = ZGPUSurface::surfaceWithTexture(texture.get());
    {
        ZRef<ZMediaSampleBufferD3DSurface9> buffer =
            ZMediaSampleBufferD3DSurface9::initWithSurface(surface.get(), false, {}, 4);
        EXPECT_FALSE(buffer->isLocked());
        EXPECT_EQ(buffer->length(), 64u * 4);  // locks on demand
        EXPECT_TRUE(buffer->isLocked());
        EXPECT_EQ(buffer->bytes(), texture->bytes());
        EXPECT_EQ(buffer->lock(), kZOK);
        EXPECT_EQ(surface->mapCount(), 1);
        buffer->unlock();
        EXPECT_FALSE(surface->isMapped());
        EXPECT_EQ(buffer->bytes(), texture->bytes());  // locked again
        EXPECT_EQ(surface->mapCount(), 2);
        EXPECT_EQ(ZTestText(buffer->description()), "ZMediaSampleD3DSurface9");
    }
    EXPECT_FALSE(surface->isMapped());  // unlocked when it went

    surface->setFailsMap(true);
    ZRef<ZMediaSampleBufferD3DSurface9> failing =
        ZMediaSampleBufferD3DSurface9::initWithSurface(surface.get(), false, {}, 4);
    ZDebugCapture capture;
    EXPECT_EQ(failing->bytes(), nullptr);
    EXPECT_EQ(failing->length(), 0u);
    EXPECT_EQ(failing->lock(), kZErrFail);
    EXPECT_EQ(capture.count("failed to lock"), 3u) << capture.text();
}

}  // namespace
