// MBitmapReadOnly: a bitmap whose pixels may only be replaced as a whole. The
// canvas draws into a copy of its pixels and hands the copy back here.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class MBitmapReadOnly : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // Replaces every pixel from the caller's rows (borrowed for the call).
    virtual void replacePixels(const uint8_t* bytes, ZIntSize size, int64_t bytesPerRow) = 0;
};
