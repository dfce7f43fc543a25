#include "ArborFoundation/Threads/ZMutex.h"

#include <new>

Z_DEFINE_CLASS_NAME(ZMutex);

ZRef<ZMutex> ZMutex::create() { return ZRef<ZMutex>(new ZMutex); }

void* ZMutex::conformsTo(ZClassName name) { return ZConformsToChain<ZMutex, ZObject>(this, name); }
