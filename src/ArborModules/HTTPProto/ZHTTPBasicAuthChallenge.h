// ZHTTPBasicAuthChallenge: the Basic scheme (RFC 7617): "Basic " and the
// base64 text of the UTF-8 user name and password joined by ":".
//
// Threads: as ZHTTPAuthChallenge.
#pragma once

#include "ArborModules/HTTPProto/ZHTTPAuthChallenge.h"

class ZHTTPBasicAuthChallenge : public ZHTTPAuthChallenge {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZHTTPBasicAuthChallenge> challengeWithProtectionSpace(ZHTTPProtectionSpace* space);

    void* conformsTo(ZClassName name) override;

    // kZErrFail without a user name or a password; method and uri unused.
    ZResult responseForCredential(ZHTTPCredential* credential, const ZString* method, const ZString* uri,
                                  ZRef<ZString>& value) override;

protected:
    explicit ZHTTPBasicAuthChallenge(ZHTTPProtectionSpace* space);
    ~ZHTTPBasicAuthChallenge() override;
};
