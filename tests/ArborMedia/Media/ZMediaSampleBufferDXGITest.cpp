#include "ArborMedia/Media/ZMediaSampleBufferDXGI.h"

#include <gtest/gtest.h>

#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZGPUSurface> surfaceOf(int32_t width, int32_t height, int32_t format) {
    ZRef<ZGPUTexture> texture;
    EXPECT_EQ(ZGPUTexture::create({width, height, format}, texture), kZOK);
    return ZGPUSurface::surfaceWithTexture(texture.get());
}

TEST(ZMediaSampleBufferDXGITest, LocksOnceAndStaysMappedUntilItGoes) {
    ZRef<ZGPUSurface> surface = surfaceOf(16, 4, kZGPUFormatB8G8R8A8UNorm);
    {
        ZRef<ZMediaSampleBufferDXGI> buffer = ZMediaSampleBufferDXGI::initWithSurface(surface.get(), false, {});
        EXPECT_TRUE(ZConformsTo<MMediaSampleBufferLocking>(buffer));
        EXPECT_EQ(buffer->bytes(), nullptr);  // not locked yet
        EXPECT_EQ(buffer->length(), 0u);
        ASSERT_EQ(buffer->lock(), kZOK);
        ASSERT_EQ(buffer->lock(), kZOK);  // already locked: no second map
        EXPECT_EQ(surface->mapCount(), 1);
        buffer->unlock();                 // does nothing
        EXPECT_TRUE(surface->isMapped());
        EXPECT_EQ(buffer->bytes(), surface->texture()->bytes());
        EXPECT_EQ(buffer->mutableBytes(), nullptr);
        EXPECT_EQ(buffer->length(), 64u * 4);  // pitch x height, within the mapping
        EXPECT_EQ(ZTestText(buffer->description()), "ZMediaSampleDXGI");
    }
    EXPECT_FALSE(surface->isMapped());
}

TEST(ZMediaSampleBufferDXGITest, LengthByFormat) {
    struct Case {
        int32_t format;
        uint64_t length;
    };
    const Case cases[] = {{kZGPUFormatR16UInt, 64 * 6}, {kZGPUFormatR8UNorm, 64 * 6},
                          {kZGPUFormatB8G8R8A8UNorm, 64 * 6}, {kZGPUFormatNV12, 0}};
    for (const Case& c : cases) {
        ZRef<ZGPUSurface> surface = surfaceOf(8, 6, c.format);
        ZGPUMappedRect rect;
        ASSERT_EQ(surface->map(rect), kZOK);
        // Mapped by the caller: locked from the start.
        ZRef<ZMediaSampleBufferDXGI> buffer = ZMediaSampleBufferDXGI::initWithSurface(surface.get(), true, rect);
        EXPECT_TRUE(buffer->isLocked());
        EXPECT_EQ(buffer->length(), c.length) << c.format;
        EXPECT_EQ(buffer->lock(), kZOK);
        EXPECT_EQ(surface->mapCount(), 1);
    }
}

TEST(ZMediaSampleBufferDXGITest, FailuresAreLoggedAndLeaveNoBytes) {
    ZRef<ZGPUSurface> surface = surfaceOf(8, 2, kZGPUFormatR8UNorm);
    surface->setFailsMap(true);
    ZRef<ZMediaSampleBufferDXGI> buffer = ZMediaSampleBufferDXGI::initWithSurface(surface.get(), false, {});
    {
        ZDebugCapture capture;
        EXPECT_EQ(buffer->lock(), kZErrFail);
        EXPECT_EQ(capture.count("failed to lock"), 1u) << capture.text();
    }
    EXPECT_EQ(buffer->bytes(), nullptr);
    EXPECT_EQ(buffer->length(), 0u);
    surface->setFailsMap(false);
    ASSERT_EQ(buffer->lock(), kZOK);
    surface->setFailsDesc(true);
    ZDebugCapture capture;
    EXPECT_EQ(buffer->length(), 0u);
    EXPECT_EQ(capture.count("IDXGISurface::GetDesc failed with error 0xffffffff."), 1u) << capture.text();
    surface->setFailsUnmap(true);
    buffer = nullptr;
    EXPECT_EQ(capture.count("failed to unmap"), 1u) << capture.text();
}

}  // namespace
