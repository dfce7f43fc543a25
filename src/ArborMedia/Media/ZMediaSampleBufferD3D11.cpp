#include "ArborMedia/Media/ZMediaSampleBufferD3D11.h"

#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/GPUBuffers/ZGPUTexture.h"

Z_DEFINE_CLASS_NAME(ZMediaSampleBufferD3D11);

namespace {

struct FlagName {
    uint32_t flag;
    const char* name;
};

constexpr FlagName kBindNames[] = {
    {kZGPUBindVertexBuffer, "D3D11_BIND_VERTEX_BUFFER"},
    {kZGPUBindIndexBuffer, "D3D11_BIND_INDEX_BUFFER"},
    {kZGPUBindShaderResource, "D3D11_BIND_SHADER_RESOURCE"},
    {kZGPUBindStreamOutput, "D3D11_BIND_STREAM_OUTPUT"},
    {kZGPUBindRenderTarget, "D3D11_BIND_RENDER_TARGET"},
    {kZGPUBindDepthStencil, "D3D11_BIND_DEPTH_STENCIL"},
    {kZGPUBindUnorderedAccess, "D3D11_BIND_UNORDERED_ACCESS"},
    {kZGPUBindDecoder, "D3D11_BIND_DECODER"},
    {kZGPUBindVideoEncoder, "D3D11_BIND_VIDEO_ENCODER"},
};

constexpr FlagName kCPUAccessNames[] = {
    {kZGPUCPUAccessRead, "D3D11_CPU_ACCESS_READ"},
    {kZGPUCPUAccessWrite, "D3D11_CPU_ACCESS_WRITE"},
};

constexpr FlagName kMiscNames[] = {
    {kZGPUMiscGenerateMips, "D3D11_RESOURCE_MISC_GENERATE_MIPS"},
    {kZGPUMiscShared, "D3D11_RESOURCE_MISC_SHARED"},
    {kZGPUMiscTextureCube, "D3D11_RESOURCE_MISC_TEXTURECUBE"},
    {kZGPUMiscDrawIndirectArgs, "D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS"},
    {kZGPUMiscBufferAllowRawViews, "D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS"},
    {kZGPUMiscBufferStructured, "D3D11_RESOURCE_MISC_BUFFER_STRUCTURED"},
    {kZGPUMiscResourceClamp, "D3D11_RESOURCE_MISC_RESOURCE_CLAMP"},
    {kZGPUMiscSharedKeyedMutex, "D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX"},
    {kZGPUMiscGDICompatible, "D3D11_RESOURCE_MISC_GDI_COMPATIBLE"},
    {kZGPUMiscSharedNTHandle, "D3D11_RESOURCE_MISC_SHARED_NTHANDLE"},
    {kZGPUMiscRestrictedContent, "D3D11_RESOURCE_MISC_RESTRICTED_CONTENT"},
    {kZGPUMiscRestrictSharedResource, "D3D11_RESOURCE_MISC_RESTRICT_SHARED_RESOURCE"},
    {kZGPUMiscRestrictSharedResourceDriver, "D3D11_RESOURCE_MISC_RESTRICT_SHARED_RESOURCE_DRIVER"},
    {kZGPUMiscGuarded, "D3D11_RESOURCE_MISC_GUARDED"},
    {kZGPUMiscTilePool, "D3D11_RESOURCE_MISC_TILE_POOL"},
    {kZGPUMiscTiled, "D3D11_RESOURCE_MISC_TILED"},
};

// Every known set bit by name, joined by " | ", then what is left in hex.
template <size_t N>
std::string flagsText(uint32_t flags, const FlagName (&names)[N], const char* none) {
    if (flags == 0)
        return none;
    std::string text;
    for (const FlagName& entry : names) {
        if (!(flags & entry.flag))
            continue;
        if (!text.empty())
            text += " | ";
        text += entry.name;
        flags &= ~entry.flag;
    }
    if (flags != 0) {
        char rest[16];
        snprintf(rest, sizeof rest, "0x%x", flags);
        if (!text.empty())
            text += " | ";
        text += rest;
    }
    return text;
}

std::string usageText(int32_t usage) {
    switch (usage) {
    case kZGPUUsageDefault:
        return "D3D11_USAGE_DEFAULT";
    case kZGPUUsageImmutable:
        return "D3D11_USAGE_IMMUTABLE";
    case kZGPUUsageDynamic:
        return "D3D11_USAGE_DYNAMIC";
    case kZGPUUsageStaging:
        return "D3D11_USAGE_STAGING";
    default:
        return "usage type " + std::to_string(usage);
    }
}

}  // namespace

ZMediaSampleBufferD3D11::ZMediaSampleBufferD3D11(ZGPUTexture* texture)
    : ZMediaSampleBuffer(kZByteVectorPowerOfTwo, /*isWritable=*/false), m_texture(texture) {}

ZMediaSampleBufferD3D11::~ZMediaSampleBufferD3D11() = default;

ZRef<ZMediaSampleBufferD3D11> ZMediaSampleBufferD3D11::initWithTexture(ZGPUTexture* texture) {
    return ZRef<ZMediaSampleBufferD3D11>(new ZMediaSampleBufferD3D11(texture));
}

ZRef<ZString> ZMediaSampleBufferD3D11::description() const {
    if (!m_texture)
        return ZString::stringWithUTF8String("ZMediaSampleD3D11, no texture.");
    const ZGPUTextureDesc& d = m_texture->desc();
    const std::string format =
        d.format == kZGPUFormatNV12 ? "DXGI_FORMAT_NV12" : "format type " + std::to_string(d.format);
    // A constant buffer binds alone, so exactly that value prints its name.
    const std::string bind = d.bindFlags == kZGPUBindConstantBuffer
                                 ? "D3D11_BIND_CONSTANT_BUFFER"
                                 : flagsText(d.bindFlags, kBindNames, "no bind flags");
    const std::string text = "ZMediaSampleD3D11:\n{\n\t" + std::to_string(d.width) + "x" +
                             std::to_string(d.height) + ",\n\tformat: " + format + ",\n\tusage: " +
                             usageText(d.usage) + ",\n\tbind flags: " + bind + ",\n\tcpu access flags: " +
                             flagsText(d.cpuAccessFlags, kCPUAccessNames, "no access flags") +
                             ",\n\tmisc flags: " + flagsText(d.miscFlags, kMiscNames, "no misc flags") + "\n}";
    return ZString::stringWithUTF8String(text.c_str());
}

void* ZMediaSampleBufferD3D11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaSampleBufferD3D11, ZMediaSampleBuffer>(this, name);
}
