#include "Service/Host/ZServiceUpdater.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZServiceUpdater);

ZRef<ZServiceUpdater> ZServiceUpdater::sharedUpdater() { return ZSharedInstance<ZServiceUpdater>(); }

void* ZServiceUpdater::conformsTo(ZClassName name) { return ZConformsToChain<ZServiceUpdater, ZObject>(this, name); }
