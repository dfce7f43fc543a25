#include "ArborMedia/Media/ZMediaSampleBufferD3DSurface9.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZMediaSampleBufferD3DSurface9);

namespace {

constexpr char kLogTag[] = "ZMediaSampleD3DSurface9";
constexpr int32_t kDebugLevel = kZLogDebug;

}  // namespace

ZMediaSampleBufferD3DSurface9::ZMediaSampleBufferD3DSurface9(ZGPUSurface* surface, bool isLocked,
                                                             ZGPUMappedRect lockedRect, int64_t height)
    : ZMediaSampleBuffer(kZByteVectorPowerOfTwo, /*isWritable=*/false),
      m_surface(surface),
      m_isLocked(isLocked && surface),
      m_lockedRect(lockedRect),
      m_height(height) {}

ZMediaSampleBufferD3DSurface9::~ZMediaSampleBufferD3DSurface9() { unlock(); }

ZRef<ZMediaSampleBufferD3DSurface9> ZMediaSampleBufferD3DSurface9::initWithSurface(ZGPUSurface* surface,
                                                                                   bool isLocked,
                                                                                   ZGPUMappedRect lockedRect,
                                                                                   int64_t height) {
    return ZRef<ZMediaSampleBufferD3DSurface9>(new ZMediaSampleBufferD3DSurface9(surface, isLocked, lockedRect, height));
}

ZResult ZMediaSampleBufferD3DSurface9::lockOnDemand() const {
    if (m_isLocked)
        return kZOK;
    if (!m_surface || m_surface->map(m_lockedRect).failed()) {
        ZLog(kLogTag, nullptr, kDebugLevel, "failed to lock");
        return kZErrFail;
    }
    m_isLocked = true;
    return kZOK;
}

ZResult ZMediaSampleBufferD3DSurface9::lock() { return lockOnDemand(); }

void ZMediaSampleBufferD3DSurface9::unlock() {
    if (!m_isLocked)
        return;
    if (m_surface->unmap().failed())
        ZLog(kLogTag, nullptr, kDebugLevel, "failed to unmap");
    m_isLocked = false;
}

const uint8_t* ZMediaSampleBufferD3DSurface9::bytes() const {
    return lockOnDemand().ok() ? m_lockedRect.bits : nullptr;
}

uint64_t ZMediaSampleBufferD3DSurface9::length() const {
    if (lockOnDemand().failed() || m_height < 0 || m_lockedRect.pitch < 0)
        return 0;
    return static_cast<uint64_t>(m_lockedRect.pitch) * static_cast<uint64_t>(m_height);
}

ZRef<ZString> ZMediaSampleBufferD3DSurface9::description() const {
    return ZString::stringWithUTF8String("ZMediaSampleD3DSurface9");
}

void* ZMediaSampleBufferD3DSurface9::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaSampleBufferD3DSurface9, ZMediaSampleBuffer, MMediaSampleBufferLocking>(this, name);
}
