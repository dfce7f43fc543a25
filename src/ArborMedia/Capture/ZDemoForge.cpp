#include "ArborMedia/Capture/ZDemoForge.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZDemoForge);

ZRef<ZDemoForge> ZDemoForge::create() { return ZCreateInstance<ZDemoForge>(); }

void* ZDemoForge::conformsTo(ZClassName name) { return ZConformsToChain<ZDemoForge, ZObject>(this, name); }
