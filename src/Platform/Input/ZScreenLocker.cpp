#include "Platform/Input/ZScreenLocker.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZScreenLocker);

ZRef<ZScreenLocker> ZScreenLocker::sharedLocker() { return ZSharedInstance<ZScreenLocker>(); }
