// ZHTTPDigestAuthChallenge: the Digest scheme (RFC 2617, RFC 7616) with MD5
// and MD5-sess, qop "auth" or none.
//
// The response value carries username, realm, nonce, uri, and with qop auth
// also cnonce, nc (eight lowercase hexadecimal digits) and qop, then the
// response, and the server's opaque and algorithm when it gave them. Each
// value computed advances the nonce count.
//
// Threads: as ZHTTPAuthChallenge.
#pragma once

#include <cstdint>

#include "ArborModules/HTTPProto/ZHTTPAuthChallenge.h"

class ZHTTPDigestAuthChallenge : public ZHTTPAuthChallenge {
    Z_DECLARE_CLASS();

public:
    // Makes the client nonce; replaceable so that tests can fix it.
    using CnonceSource = ZRef<ZString> (*)();

    // From a challenge value ("Digest realm=..., nonce=..., ..."). Null when
    // the scheme is not Digest, the parameters do not parse, or realm or
    // nonce is missing. A qop list is accepted when it offers "auth".
    static ZRef<ZHTTPDigestAuthChallenge> challengeWithHeader(ZHTTPProtectionSpace* space, const ZString* value);
    static ZRef<ZHTTPDigestAuthChallenge> challengeWithParameters(ZHTTPProtectionSpace* space,
                                                                 const Parameters& parameters);

    void* conformsTo(ZClassName name) override;

    // kZErrFail without user name or password, for an algorithm other than
    // MD5 and MD5-sess, or a qop list without "auth".
    ZResult responseForCredential(ZHTTPCredential* credential, const ZString* method, const ZString* uri,
                                  ZRef<ZString>& value) override;

    const std::string& realm() const { return m_realm; }
    const std::string& nonce() const { return m_nonce; }
    // "auth", or "" when the server asked for none (or only for others).
    const std::string& qop() const { return m_qop; }
    const std::string& algorithm() const { return m_algorithm; }
    uint32_t nonceCount() const { return m_nonceCount; }
    void setNonceCount(uint32_t count) { m_nonceCount = count; }

    // Null restores the random source (a new GUID's text).
    static void setCnonceSource(CnonceSource source);

protected:
    explicit ZHTTPDigestAuthChallenge(ZHTTPProtectionSpace* space);
    ~ZHTTPDigestAuthChallenge() override;

private:
    std::string m_realm;
    std::string m_nonce;
    std::string m_qop;         // the chosen quality of protection
    bool m_hasQop = false;     // the server sent a qop parameter
    std::string m_algorithm;   // as sent, or ""
    std::string m_opaque;
    bool m_hasOpaque = false;
    uint32_t m_nonceCount = 1;
};
