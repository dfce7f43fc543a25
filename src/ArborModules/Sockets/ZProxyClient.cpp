#include "ArborModules/Sockets/ZProxyClient.h"

Z_DEFINE_CLASS_NAME(ZProxyClient);

void* ZProxyClient::conformsTo(ZClassName name) {
    return ZConformsToChain<ZProxyClient, ZObject, MCancellable>(this, name);
}
