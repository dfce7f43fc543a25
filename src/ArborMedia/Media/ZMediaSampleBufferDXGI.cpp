#include "ArborMedia/Media/ZMediaSampleBufferDXGI.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZMediaSampleBufferDXGI);

namespace {

constexpr char kLogTag[] = "ZMediaSampleDXGI";
constexpr int32_t kDebugLevel = kZLogDebug;

}  // namespace

ZMediaSampleBufferDXGI::ZMediaSampleBufferDXGI(ZGPUSurface* surface, bool isMapped, ZGPUMappedRect mappedRect)
    : ZMediaSampleBuffer(kZByteVectorPowerOfTwo, /*isWritable=*/false),
      m_surface(surface),
      m_isLocked(isMapped && surface),
      m_mappedRect(mappedRect) {}

ZMediaSampleBufferDXGI::~ZMediaSampleBufferDXGI() {
    if (m_isLocked && m_surface->unmap().failed())
        ZLog(kLogTag, nullptr, kDebugLevel, "failed to unmap");
}

ZRef<ZMediaSampleBufferDXGI> ZMediaSampleBufferDXGI::initWithSurface(ZGPUSurface* surface, bool isMapped,
                                                                     ZGPUMappedRect mappedRect) {
    return ZRef<ZMediaSampleBufferDXGI>(new ZMediaSampleBufferDXGI(surface, isMapped, mappedRect));
}

ZResult ZMediaSampleBufferDXGI::lock() {
    if (m_isLocked)
        return kZOK;
    if (!m_surface || m_surface->map(m_mappedRect).failed()) {
        ZLog(kLogTag, nullptr, kDebugLevel, "failed to lock");
        return kZErrFail;
    }
    m_isLocked = true;
    return kZOK;
}

void ZMediaSampleBufferDXGI::unlock() {}

const uint8_t* ZMediaSampleBufferDXGI::bytes() const { return m_isLocked ? m_mappedRect.bits : nullptr; }

uint64_t ZMediaSampleBufferDXGI::length() const {
    if (!m_isLocked || !m_surface || m_mappedRect.pitch < 0)
        return 0;
    ZGPUTextureDesc desc;
    const ZResult described = m_surface->getDesc(desc);
    if (described.failed()) {
        ZLog(kLogTag, nullptr, kDebugLevel, "IDXGISurface::GetDesc failed with error 0x%x.",
             static_cast<uint32_t>(described.code()));
        return 0;
    }
    switch (desc.format) {
    case kZGPUFormatR16UInt:
    case kZGPUFormatR8UNorm:
    case kZGPUFormatB8G8R8A8UNorm:
        // The mapped region and no more.
        return static_cast<uint64_t>(m_mappedRect.pitch) * static_cast<uint64_t>(desc.height);
    default:
        return 0;
    }
}

ZRef<ZString> ZMediaSampleBufferDXGI::description() const { return ZString::stringWithUTF8String("ZMediaSampleDXGI"); }

void* ZMediaSampleBufferDXGI::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaSampleBufferDXGI, ZMediaSampleBuffer, MMediaSampleBufferLocking>(this, name);
}
