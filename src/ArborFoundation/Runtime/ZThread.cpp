#include "ArborFoundation/Runtime/ZThread.h"

Z_DEFINE_CLASS_NAME(MCancellable);
Z_DEFINE_CLASS_NAME(ZThread);

void* ZThread::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZThread*>(this);
    if (void* p = ZObject::conformsTo(name))
        return p;
    if (name == MCancellable::kClassName)
        return static_cast<MCancellable*>(this);
    return nullptr;
}
