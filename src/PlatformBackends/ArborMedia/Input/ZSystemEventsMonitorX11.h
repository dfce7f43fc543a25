// ZSystemEventsMonitorX11: the cursor monitor of sources without one of
// their own, registered as the implementation of "MMouseEventsMonitor".
// Positions come from the shared pointer handler; cursor changes from its
// XFixes notifications, after which the monitor reads the cursor image and
// tells the cursor listeners, then the visibility listeners. X has no
// "showing" flag: a fully transparent cursor counts as hidden, and is
// replaced by the theme's arrow ("left_ptr", XCURSOR_THEME) in the image.
// The scale is the resource Xft.dpi / 96 (1.0 without it), rounded down to
// a half. Mouse presence comes from the shared checker.
//
// Log tag "SystemMouseMonitor". start and stop from one owner thread;
// currentCursor from any thread; listeners run on the handler's thread
// (positions, cursors) or the checker's caller (presence).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborMedia/Input/MMouseEventsMonitor.h"

class ZMouseCheckerX11;
class ZMouseEventsHandlerX11;
class ZValue;
struct _XDisplay;

class ZSystemEventsMonitorX11 : public ZObject, public MMouseEventsMonitor {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    // Its own name, the ZObject answers, "MMouseEventsMonitor".
    void* conformsTo(ZClassName name) override;

    ZResult start() override;
    void stop() override;
    ZResult currentCursor(ZRef<ZBitmap>& bitmap, ZIntPoint& hotspot, double& scale) override;

    // Xft.dpi / 96 rounded, from the display's resource text; 1.0 when the
    // text has no such line.
    static double scaleFromResources(const char* resources);

protected:
    ZSystemEventsMonitorX11();
    ~ZSystemEventsMonitorX11() override;

private:
    void relayPosition(ZValue* point);
    void cursorChanged();
    void presenceChanged(int64_t isPresent);
    void hookFailed();
    bool isVisible(bool isShowing) const { return !m_isMousePresent.load() || isShowing; }
    // The theme's arrow on the display, with its hotspot; null when there
    // is none.
    ZRef<ZBitmap> arrow(_XDisplay* display, ZIntPoint& hotspot);

    ZRef<ZMouseEventsHandlerX11> m_handler;
    ZRef<ZMouseCheckerX11> m_checker;
    bool m_isRegistered = false;             // owner thread
    std::atomic<bool> m_isMousePresent{false};  // written by presence changes, read anywhere
    std::mutex m_cursorLock;                 // guards what follows
    bool m_isShowing = true;                 // the last cursor was not fully transparent
};
