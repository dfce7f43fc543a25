// TLDisplayInfo: one display of a configuration (immutable): its id, its
// rectangles in the virtual desktop and its modes with the one in use.
// Equality is identity: two displays are equal only when they are the same
// object.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class TLDisplayMode;

using TLDisplayModeList = std::vector<ZRef<TLDisplayMode>>;

// The current mode id of a display whose settings match no listed mode.
inline constexpr uint32_t kTLNoCurrentMode = 0xFFFFFFFF;

class TLDisplayInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLDisplayInfo> displayWithId(uint32_t displayId, ZIntRect physicalRect, ZIntRect logicalRect,
                                             TLDisplayModeList modes, uint32_t currentModeId);

    void* conformsTo(ZClassName name) override;
    // "<ZDisplayInfo id: cm mode phys x:y:w:h log ..." then every mode, then ">".
    ZRef<ZString> description() const override;

    uint32_t displayId() const { return m_displayId; }
    ZIntRect physicalRect() const { return m_physicalRect; }
    ZIntRect logicalRect() const { return m_logicalRect; }
    uint32_t currentModeId() const { return m_currentModeId; }
    const TLDisplayModeList& modes() const { return m_modes; }
    // The mode whose id is the current mode id, or null.
    ZRef<TLDisplayMode> currentMode() const;
    // The first mode with the id, or null.
    ZRef<TLDisplayMode> modeWithId(uint32_t modeId) const;
    // True when the current mode's scale is exactly 2.0; a display without
    // a current mode counts as scale 1.0.
    bool isDoubleScale() const;

    // Halved (toward zero) / doubled at scale 2.0, unchanged otherwise.
    ZIntRect toLogicalRect(ZIntRect rect) const;
    ZIntRect toPhysicalRect(ZIntRect rect) const;
    ZPoint toLogicalPoint(ZPoint point) const;

protected:
    TLDisplayInfo() = default;
    ~TLDisplayInfo() override;

private:
    uint32_t m_displayId = 0;
    ZIntRect m_physicalRect;
    ZIntRect m_logicalRect;
    TLDisplayModeList m_modes;
    uint32_t m_currentModeId = kTLNoCurrentMode;
};

// Adds the mode to the list by the mode-list rule: an equal mode already
// there drops it; a mode of the same sizes, scale and depth is replaced by it
// when it is the current one, or when it refreshes faster and the one there
// is not current; otherwise it is dropped. Anything else is appended.
void TLAddDisplayMode(TLDisplayModeList& list, const ZRef<TLDisplayMode>& mode, uint32_t currentModeId);
