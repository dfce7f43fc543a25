#include "ArborFoundation/Files/ZDirectoryEnumerator.h"

Z_DEFINE_CLASS_NAME(ZDirectoryEnumerator);

void* ZDirectoryEnumerator::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZDirectoryEnumerator*>(this);
    if (void* p = ZObject::conformsTo(name))
        return p;
    if (name == ZEnumerator::kClassName)
        return static_cast<ZEnumerator*>(this);
    return nullptr;
}
