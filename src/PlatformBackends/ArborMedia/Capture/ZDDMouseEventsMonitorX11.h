// ZDDMouseEventsMonitorX11: the damage-driven source's cursor monitor on
// X11, registered as the implementation of "ZDDMouseEventsMonitor".
// Positions come from the shared pointer handler (real devices only, not
// the XTEST devices of input injection), mouse presence from the shared
// checker, the scale from the resource Xft.dpi / 96 read when the monitor
// is made (1.0 without it).
//
// Threads: as its base; positions arrive on the handler's thread.
#pragma once

#include "ArborMedia/Capture/ZDDMouseEventsMonitor.h"

class ZMouseCheckerX11;
class ZMouseEventsHandlerX11;

class ZDDMouseEventsMonitorX11 : public ZDDMouseEventsMonitor {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;
    double displayScale() override { return m_scale; }

protected:
    ZDDMouseEventsMonitorX11();
    ~ZDDMouseEventsMonitorX11() override;

    ZResult startWatching() override;
    void stopWatching() override;
    bool isMousePresentNow() override;

private:
    void presenceDidChange(int64_t isPresent);
    void handlerDidFail();

    ZRef<ZMouseEventsHandlerX11> m_handler;  // set once
    ZRef<ZMouseCheckerX11> m_checker;        // set once
    double m_scale = 1.0;                    // set once
};
