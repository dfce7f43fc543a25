// MSystemEventInjection: the input injector's interface. The input server
// calls it with positions already in desktop pixels. Every operation answers
// kZOK or a failure; an injector set to observe only answers
// kZErrNoPermission and injects nothing, except the two release operations.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZString;

// A pen sample: the tablet-point message's fields after its event time, the
// position in desktop pixels. Values count only under their mask bit.
struct ZTabletPoint {
    ZPoint position;
    uint64_t viewerValue = 0;
    uint32_t mask = 0;        // 0x1 HIMETRIC, 0x4 pressure, 0x8 tilt x, 0x10 tilt y, 0x20 rotation
    uint16_t deviceKind = 0;  // 2: the eraser end
    uint8_t touch = 0;        // 1: the tip touches the surface
    uint16_t buttons = 0;     // bit 0 first, bit 1 second (barrel) button
    double tiltX = 0;         // -1.0 .. 1.0
    double tiltY = 0;
    double pressure = 0;      // 0.0 .. 1.0
    int16_t viewerValue2 = 0;
    double rotation = 0;      // fraction of a turn
    int32_t himetricX = 0;
    int32_t himetricY = 0;
};

// The pen entering (isEntering 1) or leaving the tablet's range.
struct ZTabletProximity {
    uint8_t isEntering = 0;
    uint64_t viewerValue = 0;
    uint32_t mask = 0;  // 0x80 position, 0x1 HIMETRIC, 0x8 tilt x, 0x10 tilt y
    uint16_t deviceKind = 0;
    ZPoint position;
    int32_t himetricX = 0;
    int32_t himetricY = 0;
    double tiltX = 0;
    double tiltY = 0;
};

class MSystemEventInjection : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // One absolute mouse event with the viewer's button mask (bit 0 left,
    // 1 middle, 2 right, 3 and 4 the extra buttons). pause waits a little
    // after the event.
    virtual ZResult injectMouse(ZPoint position, uint8_t buttons, bool pause) = 0;
    // Wheel at a position; delta is (horizontal, vertical).
    virtual ZResult injectScroll(ZPoint position, ZPoint delta, bool isPrecise) = 0;
    // One key by X11 key symbol: -1 for a symbol no table holds.
    virtual ZResult injectKeysym(uint32_t keysym, bool isDown) = 0;
    // Types the text; -1 for null.
    virtual ZResult injectText(const ZString* text) = 0;
    virtual ZPoint lastMousePosition() = 0;
    // Releases every modifier this injector holds; works while observing.
    virtual ZResult releasePressedModifiers() = 0;
    // Releases every key and pointer button this injector holds down, the
    // modifiers first; works while observing. For the end of a viewer: what
    // it left pressed would otherwise stay down (a letter repeating) for the
    // local user.
    virtual ZResult releaseHeldInput() = 0;
    virtual ZResult injectTabletPoint(const ZTabletPoint& point) = 0;
    virtual ZResult injectTabletProximity(const ZTabletProximity& proximity) = 0;

    // The observe-only latch: while set, nothing reaches the desktop.
    virtual void setObserveOnly(bool isObserveOnly) = 0;
    virtual bool isObserveOnly() = 0;

protected:
    ~MSystemEventInjection() override = default;
};
