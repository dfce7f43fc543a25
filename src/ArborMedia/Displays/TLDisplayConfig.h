// TLDisplayConfig: one immutable snapshot of the desktop's displays, their
// bounding rectangles and the main display (the one at (0, 0)).
//
// A platform back end lists its monitors as TLMonitorDescription records and
// hands them to fillWithMonitors, which builds the displays by the mode-list
// rule; only the display manager creates and fills configurations. Once
// handed out a snapshot is only read, from any thread, without locking.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"

class TLDisplayMode;
class ZMutableArray;

// One monitor as the system lists it: its id and rectangle, its modes in the
// system's order and the id of the mode in use.
struct TLMonitorDescription {
    uint32_t displayId = 0;
    ZIntRect rect;
    TLDisplayModeList modes;
    // The id of the mode in use, or kTLNoCurrentMode when none is listed.
    uint32_t currentModeId = kTLNoCurrentMode;
};

class TLDisplayConfig : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLDisplayConfig> config();

    void* conformsTo(ZClassName name) override;
    // Same displays (the same objects), bounding rects and main display.
    bool isEqual(const ZObject* other) const override;
    ZRef<ZString> description() const override;

    virtual ZIntRect physicalRect() const { return m_physicalRect; }
    virtual ZIntRect logicalRect() const { return m_logicalRect; }
    // The physical rect of the display; {0, 0, 0, 0} when there is none.
    virtual ZIntRect rectOfDisplay(uint32_t displayId) const;
    // The main display's id, 0 when no display starts at (0, 0).
    virtual uint32_t mainDisplay() const { return m_mainDisplayId; }
    // A new array of the displays in enumeration order.
    virtual ZRef<ZMutableArray> displays() const;
    // The first display with the id, or null.
    virtual ZRef<TLDisplayInfo> displayWithId(uint32_t displayId) const;
    // The mode of the display, or null when either is missing.
    virtual ZRef<TLDisplayMode> modeOfDisplay(uint32_t displayId, uint32_t modeId) const;
    // Maps the physical point (written back) into logical coordinates by the
    // first display holding it: kZOK, or kZErrFail when none does.
    virtual ZResult logicalPointFromPhysical(ZIntPoint& point) const;
    // The point halved when the display's current mode has scale 2.0:
    // kZOK, or kZErrFail when there is no such display.
    virtual ZResult logicalPointOnDisplay(ZPoint& point, uint32_t displayId) const;
    // The point relative to the display made relative to the screen origin:
    // kZOK, or kZErrFail when there is no such display.
    virtual ZResult screenPointForDisplay(ZPoint& point, uint32_t displayId) const;

    // The displays in enumeration order (borrowed).
    const std::vector<ZRef<TLDisplayInfo>>& displayList() const { return m_displays; }

    // Replaces the displays with the monitors: each gets its modes by the
    // mode-list rule (a monitor without modes gets the substitute mode 0 of
    // its own size), the main display is the last one at (0, 0), and the
    // bounding rect is the union of {0, 0, 0, 0} and every display's rect.
    void fillWithMonitors(const std::vector<TLMonitorDescription>& monitors);

protected:
    TLDisplayConfig() = default;
    ~TLDisplayConfig() override;

private:
    std::vector<ZRef<TLDisplayInfo>> m_displays;
    ZIntRect m_physicalRect;
    ZIntRect m_logicalRect;
    uint32_t m_mainDisplayId = 0;
};
