#include "ArborFoundation/Streams/ZStream.h"

Z_DEFINE_CLASS_NAME(ZStream);

ZStream::~ZStream() = default;

void* ZStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZStream*>(this);
    if (void* p = ZObject::conformsTo(name))
        return p;
    if (name == MCancellable::kClassName)
        return static_cast<MCancellable*>(this);
    return nullptr;
}
