#include "PlatformBackends/ArborMedia/Capture/ZDemoForgeLinux.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZDemoForgeLinux);
Z_REGISTER_IMPLEMENTATION(ZDemoForgeLinux, ZDemoForge, &ZDemoForgeLinux::create, 1);

ZRef<ZObject> ZDemoForgeLinux::create() {
    ZRef<ZDemoForgeLinux> driver(new ZDemoForgeLinux());
    return ZRef<ZObject>(driver.get());
}

void* ZDemoForgeLinux::conformsTo(ZClassName name) { return ZConformsToChain<ZDemoForgeLinux, ZDemoForge>(this, name); }
