#include "ArborMedia/Displays/ZScreenshotCapture.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZScreenshotCapture);

ZRef<ZScreenshotCapture> ZScreenshotCapture::create() { return ZCreateInstance<ZScreenshotCapture>(); }

void* ZScreenshotCapture::conformsTo(ZClassName name) {
    return ZConformsToChain<ZScreenshotCapture, ZObject>(this, name);
}
