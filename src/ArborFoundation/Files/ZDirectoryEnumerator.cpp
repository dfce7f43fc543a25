#include "ArborFoundation/Files/ZDirectoryEnumerator.h"

Z_DEFINE_CLASS_NAME(ZDirectoryEnumerator);

void* ZDirectoryEnumerator::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDirectoryEnumerator, ZObject, ZEnumerator>(this, name);
}
