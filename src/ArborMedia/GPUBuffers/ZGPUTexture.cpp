#include "ArborMedia/GPUBuffers/ZGPUTexture.h"

#include <new>

Z_DEFINE_CLASS_NAME(ZGPUTexture);

namespace {

// GPU rows start on 64-byte boundaries.
constexpr int64_t kRowAlignment = 64;

}  // namespace

ZGPUTexture::ZGPUTexture(const ZGPUTextureDesc& desc) : m_desc(desc) {}

ZGPUTexture::~ZGPUTexture() = default;

int32_t ZGPUTexture::bytesPerPixel(int32_t format) {
    switch (format) {
    case kZGPUFormatR16UInt:
        return 2;
    case kZGPUFormatR8UNorm:
    case kZGPUFormatNV12:
        return 1;
    case kZGPUFormatB8G8R8A8UNorm:
        return 4;
    default:
        return 0;
    }
}

ZResult ZGPUTexture::create(const ZGPUTextureDesc& desc, ZRef<ZGPUTexture>& out) {
    const int32_t bpp = bytesPerPixel(desc.format);
    if (desc.width < 1 || desc.height < 1 || bpp == 0)
        return kZErrInvalidArguments;
    // NV12's chroma is subsampled in both directions.
    if (desc.format == kZGPUFormatNV12 && (desc.width % 2 != 0 || desc.height % 2 != 0))
        return kZErrInvalidArguments;
    // int32 sizes times at most 4 bytes and 1.5 rows fit in 64 bits.
    const int64_t pitch = (int64_t{desc.width} * bpp + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    const int64_t rows = desc.format == kZGPUFormatNV12 ? int64_t{desc.height} * 3 / 2 : desc.height;
    if (pitch > INT32_MAX || rows > INT32_MAX || static_cast<uint64_t>(pitch * rows) > SIZE_MAX)
        return kZErrOverflow;
    ZRef<ZGPUTexture> texture(new ZGPUTexture(desc));
    texture->m_pitch = static_cast<int32_t>(pitch);
    texture->m_rows = static_cast<int32_t>(rows);
    try {
        texture->m_bytes.assign(static_cast<size_t>(pitch * rows), 0);
    } catch (const std::bad_alloc&) {
        return kZErrOverflow;
    }
    out = std::move(texture);
    return kZOK;
}

void* ZGPUTexture::conformsTo(ZClassName name) { return ZConformsToChain<ZGPUTexture, ZObject>(this, name); }
