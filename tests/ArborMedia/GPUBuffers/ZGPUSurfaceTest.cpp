#include "ArborMedia/GPUBuffers/ZGPUSurface.h"

#include <gtest/gtest.h>

namespace {

TEST(ZGPUSurfaceTest, TexturesSizeTheirRows) {
    struct Case {
        ZGPUTextureDesc desc;
        ZResult result;
        int32_t pitch, rows;
    };
    const Case cases[] = {
        {{1920, 1080, kZGPUFormatB8G8R8A8UNorm}, kZOK, 7680, 1080},
        {{1366, 768, kZGPUFormatB8G8R8A8UNorm}, kZOK, 5504, 768},  // 5464 up to 64
        {{1366, 768, kZGPUFormatNV12}, kZOK, 1408, 1152},
        {{15, 3, kZGPUFormatR16UInt}, kZOK, 64, 3},
        {{15, 3, kZGPUFormatR8UNorm}, kZOK, 64, 3},
        {{15, 4, kZGPUFormatNV12}, kZErrInvalidArguments, 0, 0},  // odd NV12 width
        {{0, 4, kZGPUFormatR8UNorm}, kZErrInvalidArguments, 0, 0},
        {{4, -1, kZGPUFormatR8UNorm}, kZErrInvalidArguments, 0, 0},
        {{4, 4, 42}, kZErrInvalidArguments, 0, 0},
        {{INT32_MAX, INT32_MAX, kZGPUFormatB8G8R8A8UNorm}, kZErrOverflow, 0, 0},
    };
    for (const Case& c : cases) {
        ZRef<ZGPUTexture> texture;
        ASSERT_EQ(ZGPUTexture::create(c.desc, texture), c.result) << c.desc.width << "x" << c.desc.height;
        if (c.result.failed()) {
            EXPECT_FALSE(texture);
            continue;
        }
        EXPECT_EQ(texture->pitch(), c.pitch);
        EXPECT_EQ(texture->rows(), c.rows);
        EXPECT_EQ(texture->byteCount(), static_cast<size_t>(c.pitch) * c.rows);
        texture->bytes()[texture->byteCount() - 1] = 1;  // all of it is ours
    }
    ZRef<ZGPUTexture> shared;
    ASSERT_EQ(ZGPUTexture::create({8, 8, kZGPUFormatB8G8R8A8UNorm, 0, 0, 0, kZGPUMiscShared}, shared), kZOK);
    EXPECT_TRUE(shared->isShared());
}

TEST(ZGPUSurfaceTest, MapsOnceUntilUnmapped) {
    ZRef<ZGPUTexture> texture;
    ASSERT_EQ(ZGPUTexture::create({8, 2, kZGPUFormatR8UNorm}, texture), kZOK);
    ZRef<ZGPUSurface> surface = ZGPUSurface::surfaceWithTexture(texture.get());
    ASSERT_TRUE(surface);
    EXPECT_FALSE(ZGPUSurface::surfaceWithTexture(nullptr));
    ZGPUMappedRect rect;
    EXPECT_EQ(surface->unmap(), kZErrFail);
    ASSERT_EQ(surface->map(rect), kZOK);
    EXPECT_EQ(rect.bits, texture->bytes());
    EXPECT_EQ(rect.pitch, 64);
    EXPECT_EQ(surface->map(rect), kZErrFail);
    EXPECT_EQ(surface->unmap(), kZOK);
    surface->setFailsMap(true);
    EXPECT_EQ(surface->map(rect), kZErrFail);
    EXPECT_EQ(surface->mapCount(), 1);
    ZGPUTextureDesc desc;
    ASSERT_EQ(surface->getDesc(desc), kZOK);
    EXPECT_EQ(desc.width, 8);
    surface->setFailsDesc(true);
    EXPECT_EQ(surface->getDesc(desc), kZErrFail);
}

}  // namespace
