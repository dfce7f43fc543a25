#include "ArborMedia/Media/ZVideoOut.h"

Z_DEFINE_CLASS_NAME(MVideoOut);
Z_DEFINE_CLASS_NAME(ZVideoOut);

ZVideoOut::ZVideoOut() = default;

ZVideoOut::~ZVideoOut() = default;

void* ZVideoOut::conformsTo(ZClassName name) {
    return ZConformsToChain<ZVideoOut, ZObject, MVideoOut, MMediaDest>(this, name);
}
