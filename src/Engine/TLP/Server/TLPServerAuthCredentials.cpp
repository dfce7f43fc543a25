#include "Engine/TLP/Server/TLPServerAuthCredentials.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"

Z_DEFINE_CLASS_NAME(TLPServerAuthCredentials);

ZRef<TLPServerAuthCredentials> TLPServerAuthCredentials::create(int32_t method, int32_t intent) {
    ZRef<TLPServerAuthCredentials> credentials(new TLPServerAuthCredentials);
    credentials->method = method;
    credentials->intent = intent;
    return credentials;
}

TLPServerAuthCredentials::~TLPServerAuthCredentials() = default;

void* TLPServerAuthCredentials::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServerAuthCredentials, ZObject>(this, name);
}
