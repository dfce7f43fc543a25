#include "ArborFoundation/System/ZFirewallRuler.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZFirewallRuler);

ZRef<ZFirewallRuler> ZFirewallRuler::create() { return ZCreateInstance<ZFirewallRuler>(); }

void* ZFirewallRuler::conformsTo(ZClassName name) { return ZConformsToChain<ZFirewallRuler, ZObject>(this, name); }
