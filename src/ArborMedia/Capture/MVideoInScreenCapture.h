// MVideoInScreenCapture: the screen side of a capture source: which display
// to capture and at what output size.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

class MVideoInScreenCapture : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The display (its display id), its area in logical coordinates, the
    // output rectangle (its size is the samples' size) and the flags
    // (kZVideoInAttachRects...).
    virtual ZResult setDisplayParams(uint32_t displayId, ZIntRect srcRectLogical, ZIntRect dstRectPhysical,
                                     uint32_t flags) = 0;
    // Both answer 0 in the sources of this system.
    virtual uint8_t reservedFlag() = 0;
    virtual uint8_t captureState() = 0;
    // The size the viewer asked for.
    virtual void setScreenSize(ZIntSize size) = 0;

protected:
    ~MVideoInScreenCapture() override = default;
};
