#include "Service/RPC/TLAgentKickstarter.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(TLAgentKickstarter);

ZRef<TLAgentKickstarter> TLAgentKickstarter::sharedInstance() { return ZSharedInstance<TLAgentKickstarter>(); }

void* TLAgentKickstarter::conformsTo(ZClassName name) { return ZConformsToChain<TLAgentKickstarter, ZObject>(this, name); }
