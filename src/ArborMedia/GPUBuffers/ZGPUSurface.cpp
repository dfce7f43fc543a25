#include "ArborMedia/GPUBuffers/ZGPUSurface.h"

Z_DEFINE_CLASS_NAME(ZGPUSurface);

ZGPUSurface::ZGPUSurface(ZGPUTexture* texture) : m_texture(texture) {}

ZGPUSurface::~ZGPUSurface() = default;

ZRef<ZGPUSurface> ZGPUSurface::surfaceWithTexture(ZGPUTexture* texture) {
    return texture ? ZRef<ZGPUSurface>(new ZGPUSurface(texture)) : nullptr;
}

ZResult ZGPUSurface::getDesc(ZGPUTextureDesc& out) const {
    if (m_failsDesc)
        return kZErrFail;
    out = m_texture->desc();
    return kZOK;
}

ZResult ZGPUSurface::map(ZGPUMappedRect& out) {
    if (m_failsMap || m_isMapped)
        return kZErrFail;
    m_isMapped = true;
    ++m_mapCount;
    out = {m_texture->pitch(), m_texture->bytes()};
    return kZOK;
}

ZResult ZGPUSurface::unmap() {
    if (m_failsUnmap || !m_isMapped)
        return kZErrFail;
    m_isMapped = false;
    return kZOK;
}

void* ZGPUSurface::conformsTo(ZClassName name) { return ZConformsToChain<ZGPUSurface, ZObject>(this, name); }
