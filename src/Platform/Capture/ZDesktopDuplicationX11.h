// ZDesktopDuplicationX11: desktop duplication on the X display named by
// $DISPLAY, registered as the implementation of "ZDesktopDuplication".
//
// Damage on the root window (XDamage, reported when the damage becomes
// non-empty and taken in whole with XDamageSubtract) says what changed; the
// display's rectangle is then read with XShmGetImage into a segment kept
// between frames. The pointer's image and position come from XFixes, which
// gives colour shapes only. Available when the server has DAMAGE, MIT-SHM
// and XFIXES. X root pixels are never rotated, so no rotation is reported.
//
// Threads: the processor's thread; stopDuplication from any thread.
#pragma once

#include <memory>

#include "ArborMedia/Capture/ZDesktopDuplication.h"

class ZDesktopDuplicationX11 : public ZDesktopDuplication {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    bool isAvailable() override;
    ZResult initDuplication(ZIntRect displayRect) override;
    ZResult acquireFrame(int32_t timeoutMs, ZDDFrame& frame, bool& isTimedOut) override;
    ZResult grabFrame(ZDDFrame& frame) override;
    ZResult releaseFrame() override;
    ZResult pointerShape(ZDDPointerInfo& info, bool& isShapeUpdated, bool& isPositionUpdated) override;
    void stopDuplication() override;

protected:
    ZDesktopDuplicationX11();
    ~ZDesktopDuplicationX11() override;

private:
    struct Native;  // the connection, damage and image, defined in the .cpp
    std::unique_ptr<Native> m_native;  // the processor's thread only, but for its stop flag
};
