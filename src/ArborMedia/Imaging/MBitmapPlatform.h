// MBitmapPlatform: the interface the platform bitmap class answers; it is
// registered with the class registry under this interface's name,
// "ZBitmapPlatform". ZBitmap::platformBitmap hands it the caller's options.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class MBitmapPlatform : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // Takes the caller's options before the format is set; may ignore them.
    virtual void initWithOptions(const void* options) = 0;
};
