// TLDisplayMode: one display mode of a display (immutable). Two modes are
// equal when every field matches (the scale within 1e-7, the refresh rate
// exactly).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class TLDisplayMode : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new mode with all fields at once; there are no setters.
    static ZRef<TLDisplayMode> modeWithId(uint32_t modeId, ZIntSize physicalSize, ZIntSize logicalSize,
                                          double refreshRate, uint32_t bitsPerPixel, double scale,
                                          bool isInterlaced);

    void* conformsTo(ZClassName name) override;
    bool isEqual(const ZObject* other) const override;
    // "{id: logical WxH, physical WxH, R Hz, B bpp, scale S i I}\n".
    ZRef<ZString> description() const override;

    // Within its display; 0 for the substitute mode of a display without modes.
    uint32_t modeId() const { return m_modeId; }
    ZIntSize physicalSize() const { return m_physicalSize; }
    ZIntSize logicalSize() const { return m_logicalSize; }
    // Hz; 0 when the system gives none.
    double refreshRate() const { return m_refreshRate; }
    // 0 when the system gives none.
    uint32_t bitsPerPixel() const { return m_bitsPerPixel; }
    // Physical pixels per logical unit; exactly 2.0 switches on halving.
    double scale() const { return m_scale; }
    bool isInterlaced() const { return m_isInterlaced; }

protected:
    TLDisplayMode() = default;
    ~TLDisplayMode() override = default;

private:
    uint32_t m_modeId = 0;
    ZIntSize m_physicalSize;
    ZIntSize m_logicalSize;
    double m_refreshRate = 0;
    uint32_t m_bitsPerPixel = 0;
    double m_scale = 1.0;
    bool m_isInterlaced = false;
};
