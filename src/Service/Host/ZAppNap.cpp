#include "Service/Host/ZAppNap.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZAppNap);

ZRef<ZAppNap> ZAppNap::sharedAppNap() { return ZSharedInstance<ZAppNap>(); }

void* ZAppNap::conformsTo(ZClassName name) { return ZConformsToChain<ZAppNap, ZObject>(this, name); }
