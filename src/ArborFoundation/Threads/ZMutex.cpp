#include "ArborFoundation/Threads/ZMutex.h"

#include <new>

Z_DEFINE_CLASS_NAME(ZMutex);

ZRef<ZMutex> ZMutex::create() { return ZRef<ZMutex>(new ZMutex); }

void* ZMutex::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZMutex*>(this);
    return ZObject::conformsTo(name);
}
