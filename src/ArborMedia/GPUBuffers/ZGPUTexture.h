// ZGPUTexture: a memory-backed stand-in for a GPU texture, so that capture
// and encoder code can hand frames over as textures and surfaces. It keeps a
// description (size, format, usage, bind, CPU-access and misc flags, with
// the "shared" misc flag) and the pixel rows in process memory.
//
// Threads: no lock; the owner's thread fills it, readers only read.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

// Formats, numbered as the graphics API numbers them so descriptions agree.
enum ZGPUFormat : int32_t {
    kZGPUFormatUnknown = 0,
    kZGPUFormatR16UInt = 57,
    kZGPUFormatR8UNorm = 61,
    kZGPUFormatB8G8R8A8UNorm = 87,
    kZGPUFormatNV12 = 103,
};

enum ZGPUUsage : int32_t {
    kZGPUUsageDefault = 0,
    kZGPUUsageImmutable = 1,
    kZGPUUsageDynamic = 2,
    kZGPUUsageStaging = 3,
};

enum : uint32_t {
    kZGPUBindVertexBuffer = 0x1,
    kZGPUBindIndexBuffer = 0x2,
    kZGPUBindConstantBuffer = 0x4,
    kZGPUBindShaderResource = 0x8,
    kZGPUBindStreamOutput = 0x10,
    kZGPUBindRenderTarget = 0x20,
    kZGPUBindDepthStencil = 0x40,
    kZGPUBindUnorderedAccess = 0x80,
    kZGPUBindDecoder = 0x200,
    kZGPUBindVideoEncoder = 0x400,

    kZGPUCPUAccessWrite = 0x10000,
    kZGPUCPUAccessRead = 0x20000,

    kZGPUMiscGenerateMips = 0x1,
    kZGPUMiscShared = 0x2,
    kZGPUMiscTextureCube = 0x4,
    kZGPUMiscDrawIndirectArgs = 0x10,
    kZGPUMiscBufferAllowRawViews = 0x20,
    kZGPUMiscBufferStructured = 0x40,
    kZGPUMiscResourceClamp = 0x80,
    kZGPUMiscSharedKeyedMutex = 0x100,
    kZGPUMiscGDICompatible = 0x200,
    kZGPUMiscSharedNTHandle = 0x800,
    kZGPUMiscRestrictedContent = 0x1000,
    kZGPUMiscRestrictSharedResource = 0x2000,
    kZGPUMiscRestrictSharedResourceDriver = 0x4000,
    kZGPUMiscGuarded = 0x8000,
    kZGPUMiscTilePool = 0x20000,
    kZGPUMiscTiled = 0x40000,
};

struct ZGPUTextureDesc {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = kZGPUFormatUnknown;
    int32_t usage = kZGPUUsageDefault;
    uint32_t bindFlags = 0;
    uint32_t cpuAccessFlags = 0;
    uint32_t miscFlags = 0;
};

class ZGPUTexture : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A texture of the description with zeroed rows. kZErrInvalidArguments
    // for a size below 1, an odd NV12 size or an unknown format;
    // kZErrOverflow when the rows do not fit in memory.
    static ZResult create(const ZGPUTextureDesc& desc, ZRef<ZGPUTexture>& out);

    const ZGPUTextureDesc& desc() const { return m_desc; }
    bool isShared() const { return (m_desc.miscFlags & kZGPUMiscShared) != 0; }
    // Bytes per pixel of the (first) plane.
    static int32_t bytesPerPixel(int32_t format);
    // Bytes from one row to the next: width x bytes per pixel, rounded up
    // to 64 as GPU rows are.
    int32_t pitch() const { return m_pitch; }
    // Rows of the whole texture: the height, and half again for NV12's UV
    // plane.
    int32_t rows() const { return m_rows; }
    uint8_t* bytes() { return m_bytes.data(); }
    const uint8_t* bytes() const { return m_bytes.data(); }
    size_t byteCount() const { return m_bytes.size(); }

    void* conformsTo(ZClassName name) override;

protected:
    explicit ZGPUTexture(const ZGPUTextureDesc& desc);
    ~ZGPUTexture() override;

private:
    ZGPUTextureDesc m_desc;
    int32_t m_pitch = 0;
    int32_t m_rows = 0;
    std::vector<uint8_t> m_bytes;
};
