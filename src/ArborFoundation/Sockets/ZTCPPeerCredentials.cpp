#include "ArborFoundation/Sockets/ZTCPPeerCredentials.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZTCPPeerCredentials);

ZRef<ZTCPPeerCredentials> ZTCPPeerCredentials::sharedCredentials() { return ZSharedInstance<ZTCPPeerCredentials>(); }

void* ZTCPPeerCredentials::conformsTo(ZClassName name) { return ZConformsToChain<ZTCPPeerCredentials, ZObject>(this, name); }
