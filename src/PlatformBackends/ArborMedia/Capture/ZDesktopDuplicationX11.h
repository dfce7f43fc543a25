// ZDesktopDuplicationX11: desktop duplication on the X display named by
// $DISPLAY, registered as the implementation of "ZDesktopDuplication".
//
// Damage on the root window (XDamage, reported when the damage becomes
// non-empty and taken in whole with XDamageSubtract) says what changed; the
// display's rectangle is then read with XShmGetImage into a segment kept
// between frames. Frames hand their segment's holder out (pixelHolder): a
// read never goes into a segment a kept frame holds, but into another one
// (at most three are made). The pointer's image and position come from XFixes, which
// gives colour shapes only; a cursor change (XFixes) or a move of a pointer
// device (XInput 2 raw motion; warps move no device) ends a wait with a
// frame without an image. Damage that keeps coming right after the first
// (within 2 ms of the last, for at most one 60 Hz refresh) joins the same
// frame, so a frame holds a whole drawing as a composed one does. A change
// of the root's size (RandR) ends it with kZErrNotReady. grabFrame reads the
// display again only when an event is waiting; with none, nothing was drawn
// since the last read, and it hands the kept image marked unchanged.
// Available when the server has DAMAGE, MIT-SHM and XFIXES. X root pixels
// are never rotated, so no rotation is reported.
//
// Threads: the processor's thread; stopDuplication from any thread.
#pragma once

#include <functional>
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

    // Called on the waiting thread each time the damage of the update being
    // gathered was taken, before the wait for more (for tests, which draw
    // there).
    void setDamageTakenHook(std::function<void()> hook);

protected:
    ZDesktopDuplicationX11();
    ~ZDesktopDuplicationX11() override;

private:
    // After the first damage of a frame: takes what follows while it comes.
    ZResult gatherUpdate(ZDDFrame& frame);

    struct Native;  // the connection, damage and image, defined in the .cpp
    std::unique_ptr<Native> m_native;  // the processor's thread only, but for its stop flag
};
