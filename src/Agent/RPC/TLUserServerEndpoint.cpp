#include "Agent/RPC/TLUserServerEndpoint.h"

#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLUserServerEndpoint);

ZRef<TLUserServerEndpoint> TLUserServerEndpoint::create() { return ZRef<TLUserServerEndpoint>(new TLUserServerEndpoint); }

void* TLUserServerEndpoint::conformsTo(ZClassName name) {
    return ZConformsToChain<TLUserServerEndpoint, ZObject>(this, name);
}

ZRef<ZSocketEndpoint> TLUserServerEndpoint::endpoint() {
    return ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
}
