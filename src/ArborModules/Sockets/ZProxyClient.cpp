#include "ArborModules/Sockets/ZProxyClient.h"

#include <cstring>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZProxyClient);

void* ZProxyClient::conformsTo(ZClassName name) {
    return ZConformsToChain<ZProxyClient, ZObject, MCancellable>(this, name);
}

bool ZProxyClient::isScheme(const ZString* scheme, const char* name) {
    const char* text = scheme ? scheme->UTF8String() : nullptr;
    return text && std::strcmp(text, name) == 0;
}

void ZProxyClient::performCompletion(ZRef<ZSelector> completion, ZResult code) {
    if (!completion)
        return;
    (void)ZCheckResult(code);  // traced here; the completion hands it on
    completion->retainTarget();
    completion->perform(static_cast<MObject*>(this), code);
    completion->releaseTarget();
}
