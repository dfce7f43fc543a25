#include "ArborModules/HTTPProto/ZHTTPBasicAuthChallenge.h"

#include <string>

#include "ArborFoundation/Crypto/ZBase64.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPCredential.h"

Z_DEFINE_CLASS_NAME(ZHTTPBasicAuthChallenge);

ZHTTPBasicAuthChallenge::ZHTTPBasicAuthChallenge(ZHTTPProtectionSpace* space) : ZHTTPAuthChallenge(space) {}

ZHTTPBasicAuthChallenge::~ZHTTPBasicAuthChallenge() = default;

ZRef<ZHTTPBasicAuthChallenge> ZHTTPBasicAuthChallenge::challengeWithProtectionSpace(ZHTTPProtectionSpace* space) {
    return ZRef<ZHTTPBasicAuthChallenge>(new ZHTTPBasicAuthChallenge(space));
}

void* ZHTTPBasicAuthChallenge::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPBasicAuthChallenge, ZHTTPAuthChallenge>(this, name);
}

ZResult ZHTTPBasicAuthChallenge::responseForCredential(ZHTTPCredential* credential, const ZString* method,
                                                       const ZString* uri, ZRef<ZString>& value) {
    ZRef<ZString> user = credential ? credential->user() : nullptr;
    ZRef<ZString> password = credential ? credential->password() : nullptr;
    if (!user || !password || !user->UTF8String() || !password->UTF8String())
        return kZErrFail;
    const std::string pair = std::string(user->UTF8String()) + ":" + password->UTF8String();
    ZRef<ZData> bytes = ZData::dataWithBytes(pair.data(), pair.size());
    ZRef<ZString> encoded = ZBase64::encode(bytes.get());
    if (!encoded)
        return kZErrFail;
    value = ZString::stringWithFormat("Basic %N", encoded.get());
    return value ? ZResult(kZOK) : ZResult(kZErrFail);
}
