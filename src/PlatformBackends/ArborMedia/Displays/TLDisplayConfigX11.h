// TLDisplayConfigX11: a display snapshot read from RandR's monitors.
//
// Each RandR monitor (those of the outputs and those added with
// `xrandr --setmonitor`) is one display: its id is the monitor's name atom,
// its rectangle the monitor's, its modes those of its first output (ids are
// RandR mode ids, refresh = dot clock / (htotal x vtotal), 0 without
// timings) with the output's CRTC mode as the current one. A monitor without
// outputs gets the substitute mode 0.
#pragma once

#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"

class TLDisplayConfigX11 : public TLDisplayConfig {
    Z_DECLARE_CLASS();

public:
    // A new configuration of the display (null: $DISPLAY): kZOK, or
    // kZErrNotFound without a connection or RandR 1.5, kZErrFail when the
    // server refuses a request. out is written only on success.
    static ZResult enumerateMonitors(const char* displayName, ZRef<TLDisplayConfig>& out);
    // The monitors of an open connection (the caller watches its errors).
    static ZResult monitorsOfDisplay(struct _XDisplay* display, std::vector<TLMonitorDescription>& monitors);

    void* conformsTo(ZClassName name) override;

protected:
    TLDisplayConfigX11() = default;
    ~TLDisplayConfigX11() override = default;
};
