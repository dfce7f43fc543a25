// ZHTTPAuthChallenge: an authentication challenge of a 401 response, for the
// protection space that asked. Subclasses answer it for a credential with the
// value of the "Authorization" field: ZHTTPBasicAuthChallenge and
// ZHTTPDigestAuthChallenge.
//
// parseParameters reads the parameters of a challenge value (RFC 7235):
// after the scheme, comma-separated name=value pairs, each value a token or
// a quoted string with backslash escapes. Names are compared without case
// (they are stored lowercased); a repeated name keeps its last value.
//
// Threads: a challenge is used on one thread at a time.
#pragma once

#include <map>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZHTTPCredential;
class ZHTTPProtectionSpace;
class ZString;

class ZHTTPAuthChallenge : public ZObject {
    Z_DECLARE_CLASS();

public:
    using Parameters = std::map<std::string, std::string>;

    void* conformsTo(ZClassName name) override;

    ZRef<ZHTTPProtectionSpace> protectionSpace() const;

    // The value of the "Authorization" field for the credential, for a
    // request with the method and target (the target's path and query).
    // kZOK with value set; kZErrFail when the credential or the challenge
    // lacks what the scheme needs.
    virtual ZResult responseForCredential(ZHTTPCredential* credential, const ZString* method, const ZString* uri,
                                          ZRef<ZString>& value) = 0;

    // The scheme of a challenge value (its first token), lowercased; "" when
    // there is none.
    static std::string schemeOfHeader(const std::string& value);
    // The parameters after the scheme. False for a malformed list (a name
    // without "=", an unterminated quoted string, stray characters).
    static bool parseParameters(const std::string& value, Parameters& out);

protected:
    explicit ZHTTPAuthChallenge(ZHTTPProtectionSpace* space);
    ~ZHTTPAuthChallenge() override;

private:
    ZRef<ZHTTPProtectionSpace> m_protectionSpace;
};
