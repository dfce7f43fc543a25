#include "ArborFoundation/System/ZLocationManager.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZLocationManager);

ZRef<ZLocationManager> ZLocationManager::create() { return ZCreateInstance<ZLocationManager>(); }

void* ZLocationManager::conformsTo(ZClassName name) {
    return ZConformsToChain<ZLocationManager, ZObject>(this, name);
}
