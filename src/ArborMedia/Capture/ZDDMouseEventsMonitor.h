// ZDDMouseEventsMonitor: the cursor monitor of the damage-driven capture
// source. The source feeds it the pointer shapes that come with its frames
// (setCursor) and asks it to look at the cursor's visibility after every
// frame (pollVisibility); positions and mouse presence come from the
// platform's pointer watch, which a back end registered under
// "ZDDMouseEventsMonitor" connects in startWatching and stopWatching. The
// plain class watches nothing: no positions, and no mouse present.
//
// A new bitmap object always counts as a new cursor, even with the same
// pixels. X has no "showing" flag: a cursor whose every pixel is
// transparent counts as hidden. The cursor and visibility listeners are
// told only between start and stop.
//
// Log tag "DDMouseMonitor". Threads: any; m_lock guards the state and
// listeners are fired with it released.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborMedia/Input/MMouseEventsMonitor.h"

class ZValue;

class ZDDMouseEventsMonitor : public ZObject, public MMouseEventsMonitor {
    Z_DECLARE_CLASS();

public:
    // The registered back end, or the plain class when none is registered.
    static ZRef<ZDDMouseEventsMonitor> monitor();

    void* conformsTo(ZClassName name) override;

    ZResult start() override;
    void stop() override;
    // The last bitmap given (null before the first), its hotspot and scale.
    ZResult currentCursor(ZRef<ZBitmap>& bitmap, ZIntPoint& hotspot, double& scale) override;

    // A new pointer shape; the scale is rounded down to a half.
    void setCursor(ZBitmap* bitmap, ZIntPoint hotspot, double scale);
    // Compares the cursor's visibility with the one last told.
    void pollVisibility();
    // Device pixels per logical pixel of the screen (1.0 here).
    virtual double displayScale() { return 1.0; }

    // From the platform's pointer watch: a new position (a ZValue holding
    // the ZPoint) and a change of mouse presence.
    void relayPosition(ZValue* point);
    void presenceChanged(bool isPresent);

protected:
    ZDDMouseEventsMonitor();
    ~ZDDMouseEventsMonitor() override;

    // Connect to and leave the platform's pointer watch; called without
    // the lock. The plain class has nothing to watch.
    virtual ZResult startWatching() { return kZOK; }
    virtual void stopWatching() {}
    // Whether a mouse is attached now, asked once at start.
    virtual bool isMousePresentNow() { return false; }

private:
    std::mutex m_lock;  // guards the fields below
    ZRef<ZBitmap> m_bitmap;
    ZIntPoint m_hotspot{};
    double m_scale = 1.0;
    bool m_isShowing = true;
    bool m_isStarted = false;
    bool m_isWatching = false;
    bool m_isMousePresent = false;
};
