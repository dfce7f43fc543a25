#include "ArborModules/Sockets/ZProxyClient.h"

Z_DEFINE_CLASS_NAME(ZProxyClient);

void* ZProxyClient::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZProxyClient*>(this);
    if (void* p = ZObject::conformsTo(name))
        return p;
    if (name == MCancellable::kClassName)
        return static_cast<MCancellable*>(this);
    return nullptr;
}
