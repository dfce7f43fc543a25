#include "ArborMedia/Capture/ZDesktopDuplication.h"

Z_DEFINE_CLASS_NAME(ZDesktopDuplication);

ZDesktopDuplication::~ZDesktopDuplication() = default;

void* ZDesktopDuplication::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDesktopDuplication, ZObject>(this, name);
}
