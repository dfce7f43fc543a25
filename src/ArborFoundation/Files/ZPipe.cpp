#include "ArborFoundation/Files/ZPipe.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZPipe);

void* ZPipe::conformsTo(ZClassName name) { return ZConformsToChain<ZPipe, ZObject>(this, name); }

ZRef<ZPipe> ZPipe::pipe() {
    ZRef<ZPipe> pipe = ZCreateInstance<ZPipe>();
    if (!pipe || pipe->open().failed())
        return nullptr;
    return pipe;
}
