// ZDesktopDuplication: the changed-area feed of one display, implemented by
// a platform back end registered under "ZDesktopDuplication" (on X11:
// XDamage on the root window, XShm grabs, XFixes for the pointer). One
// lives inside each duplication processor and is used only by its thread.
//
// acquireFrame waits up to the time limit for damage; a wait without damage
// is an ordinary outcome (timed out, kZOK). A frame is the whole display's
// pixels (32-bit BGRX rows, valid until releaseFrame or the next call) with
// the damaged rectangles in display coordinates; a back end may let the
// pixels be kept longer (ZDDFrame::pixelHolder). A size change of the
// display is an expected transition: kZErrNotReady (-120).
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

// One acquired or grabbed frame; the pixels belong to the duplication.
struct ZDDFrame {
    const uint8_t* pixels = nullptr;
    int64_t bytesPerRow = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool isNewImage = false;  // false: only the pointer moved
    // Set by grabFrame when nothing was drawn since the image the duplication
    // handed out last (its damage reports say so): the pixels are that image.
    bool isUnchanged = false;
    std::vector<ZIntRect> dirtyRects;
    // Set by a back end whose images may be kept past releaseFrame: the
    // pixels stay as they are for as long as anyone but the back end retains
    // the holder, the back end reading the display into other pixels
    // meanwhile. Null: the pixels are valid until releaseFrame only.
    ZRef<ZObject> pixelHolder;
};

// Pointer shape types, numbered as the duplication API numbers them.
enum : int32_t {
    kZDDPointerShapeNone = 0,
    kZDDPointerShapeMonochrome = 1,
    kZDDPointerShapeColor = 2,
    kZDDPointerShapeMaskedColor = 4,
};

// The pointer as last read: shape and its layout, position in desktop
// coordinates, visibility. All zero until the first read.
struct ZDDPointerInfo {
    std::vector<uint8_t> shape;
    int32_t type = kZDDPointerShapeNone;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    ZIntPoint hotspot{};
    int32_t x = 0;
    int32_t y = 0;
    bool isVisible = false;
};

class ZDesktopDuplication : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // True when this system has what duplication needs.
    virtual bool isAvailable() = 0;
    // Starts watching the display's rectangle; kZErrFail when the display is
    // unknown or the facility is missing.
    virtual ZResult initDuplication(ZIntRect displayRect) = 0;
    // Waits up to timeoutMs for damage: kZOK with isTimedOut set and no
    // frame, or kZOK with the frame; negative on failure.
    virtual ZResult acquireFrame(int32_t timeoutMs, ZDDFrame& frame, bool& isTimedOut) = 0;
    // Reads the whole display now, damage or not (the polled fallback). A
    // back end that knows nothing was drawn since its last image may hand
    // that image again, with isUnchanged set.
    virtual ZResult grabFrame(ZDDFrame& frame) = 0;
    virtual ZResult releaseFrame() = 0;
    // Reads the pointer into info; tells which parts changed since the
    // previous call.
    virtual ZResult pointerShape(ZDDPointerInfo& info, bool& isShapeUpdated, bool& isPositionUpdated) = 0;
    // Gives up the display; later calls fail. Any thread.
    virtual void stopDuplication() = 0;

protected:
    ZDesktopDuplication() = default;
    ~ZDesktopDuplication() override;
};
