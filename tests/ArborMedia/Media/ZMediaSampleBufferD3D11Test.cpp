#include "ArborMedia/Media/ZMediaSampleBufferD3D11.h"

#include <gtest/gtest.h>

#include "ArborMedia/GPUBuffers/ZGPUTexture.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZMediaSampleBufferD3D11Test, HandsTheTextureOverAndDescribesIt) {
    struct Case {
        ZGPUTextureDesc desc;
        const char* text;
    };
    const Case cases[] = {
        {{1920, 1080, kZGPUFormatNV12, kZGPUUsageDefault, kZGPUBindShaderResource | kZGPUBindRenderTarget, 0,
          kZGPUMiscShared | 0x100000},
         "ZMediaSampleD3D11:\n{\n\t1920x1080,\n\tformat: DXGI_FORMAT_NV12,\n\tusage: D3D11_USAGE_DEFAULT,\n"
         "\tbind flags: D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,\n\tcpu access flags: no access "
         "flags,\n\tmisc flags: D3D11_RESOURCE_MISC_SHARED | 0x100000\n}"},
        {{64, 32, kZGPUFormatB8G8R8A8UNorm, kZGPUUsageStaging, 0, kZGPUCPUAccessRead, 0},
         "ZMediaSampleD3D11:\n{\n\t64x32,\n\tformat: format type 87,\n\tusage: D3D11_USAGE_STAGING,\n"
         "\tbind flags: no bind flags,\n\tcpu access flags: D3D11_CPU_ACCESS_READ,\n\tmisc flags: no misc flags\n}"},
        {{8, 8, kZGPUFormatR8UNorm, 7, kZGPUBindConstantBuffer, kZGPUCPUAccessRead | kZGPUCPUAccessWrite, 0},
         "ZMediaSampleD3D11:\n{\n\t8x8,\n\tformat: format type 61,\n\tusage: usage type 7,\n"
         "\tbind flags: D3D11_BIND_CONSTANT_BUFFER,\n\tcpu access flags: D3D11_CPU_ACCESS_READ | "
         "D3D11_CPU_ACCESS_WRITE,\n\tmisc flags: no misc flags\n}"},
    };
    for (const Case& c : cases) {
        ZRef<ZGPUTexture> texture;
        ASSERT_EQ(ZGPUTexture::create(c.desc, texture), kZOK);
        ZRef<ZMediaSampleBufferD3D11> buffer = ZMediaSampleBufferD3D11::initWithTexture(texture.get());
        EXPECT_EQ(buffer->texture(), texture.get());
        EXPECT_EQ(buffer->bytes(), nullptr);
        EXPECT_EQ(buffer->mutableBytes(), nullptr);
        EXPECT_EQ(buffer->length(), 0u);
        EXPECT_TRUE(ZConformsTo<ZMediaSampleBuffer>(buffer));
        EXPECT_EQ(ZTestText(buffer->description()), c.text);
    }
    EXPECT_EQ(ZTestText(ZMediaSampleBufferD3D11::initWithTexture(nullptr)->description()),
              "ZMediaSampleD3D11, no texture.");
}

}  // namespace
