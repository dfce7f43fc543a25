#include "ArborMedia/Displays/TLDisplayMode.h"

#include <cmath>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLDisplayMode);

ZRef<TLDisplayMode> TLDisplayMode::modeWithId(uint32_t modeId, ZIntSize physicalSize, ZIntSize logicalSize,
                                              double refreshRate, uint32_t bitsPerPixel, double scale,
                                              bool isInterlaced) {
    ZRef<TLDisplayMode> mode(new TLDisplayMode());
    mode->m_modeId = modeId;
    mode->m_physicalSize = physicalSize;
    mode->m_logicalSize = logicalSize;
    mode->m_refreshRate = refreshRate;
    mode->m_bitsPerPixel = bitsPerPixel;
    mode->m_scale = scale;
    mode->m_isInterlaced = isInterlaced;
    return mode;
}

void* TLDisplayMode::conformsTo(ZClassName name) { return ZConformsToChain<TLDisplayMode, ZObject>(this, name); }

bool TLDisplayMode::isEqual(const ZObject* other) const {
    const TLDisplayMode* mode =
        other ? ZConformsTo<TLDisplayMode>(const_cast<ZObject*>(other)) : nullptr;
    if (!mode)
        return false;
    return mode->m_modeId == m_modeId && mode->m_logicalSize == m_logicalSize &&
           mode->m_physicalSize == m_physicalSize && mode->m_refreshRate == m_refreshRate &&
           mode->m_bitsPerPixel == m_bitsPerPixel && std::fabs(mode->m_scale - m_scale) < 1e-7 &&
           mode->m_isInterlaced == m_isInterlaced;
}

ZRef<ZString> TLDisplayMode::description() const {
    return ZString::stringWithFormat("{%x: logical %dx%d, physical %dx%d, %0.2f Hz, %u bpp, scale %0.4f i %d}\n",
                                     m_modeId, static_cast<int>(m_logicalSize.width),
                                     static_cast<int>(m_logicalSize.height), static_cast<int>(m_physicalSize.width),
                                     static_cast<int>(m_physicalSize.height), m_refreshRate, m_bitsPerPixel, m_scale,
                                     m_isInterlaced ? 1 : 0);
}
