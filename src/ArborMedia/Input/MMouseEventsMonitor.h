// MMouseEventsMonitor: the cursor monitor the video server shows the local
// cursor from. Its three public listener lists are fired:
//   positionListeners: with a ZValue holding the ZPoint, in screen pixels;
//   cursorListeners: with a ZCursorImage (bitmap, hotspot, scale);
//   visibilityListeners: with 1 (visible) or 0. The cursor counts as
//     visible when no mouse is present or the system cursor is showing.
// Users add their selectors before start and remove them by target.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZBitmap;

class MMouseEventsMonitor : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual ZResult start() = 0;
    virtual void stop() = 0;
    // The cursor now: kZOK with an RGBA32 bitmap, its hotspot and the
    // display scale, or a failure with the outputs untouched.
    virtual ZResult currentCursor(ZRef<ZBitmap>& bitmap, ZIntPoint& hotspot, double& scale) = 0;

    ZCallbackList positionListeners;
    ZCallbackList cursorListeners;
    ZCallbackList visibilityListeners;

protected:
    ~MMouseEventsMonitor() override = default;
};
