#include "ArborFoundation/Threads/ZWaitHandle.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZWaitHandle);

ZRef<ZWaitHandle> ZWaitHandle::create() { return ZCreateInstance<ZWaitHandle>(); }

void* ZWaitHandle::conformsTo(ZClassName name) { return ZConformsToChain<ZWaitHandle, ZObject>(this, name); }
