// ZSSLSystemTrustOpenSSL: the system trust over OpenSSL's default verify
// paths (/etc/ssl/certs and the SSL_CERT_FILE / SSL_CERT_DIR overrides),
// plus anchors the process adds. A chain passes when it leads to a trusted
// root, every certificate is within its validity period, the leaf may serve
// TLS servers, and the host matches by the standard rules (DNS names with a
// wildcard only as the whole left-most label, case-insensitive; an IP
// address only against IP-address entries). Without a host nothing passes.
//
// Threads: verifyChain and addTrustAnchor from any thread.
#pragma once

#include "ArborModules/SSLStream/ZSSLSystemTrust.h"

class ZSSLCertificate;

class ZSSLSystemTrustOpenSSL : public ZSSLSystemTrust {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new object with count 0, or null.
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    // Status 0 when the chain passes, 1 otherwise; result 0. -1 for an empty
    // array, a first element that is no OpenSSL certificate, or a store that
    // cannot be made.
    ZResult verifyChain(const ZArray* certificates, const ZString* host, uint32_t* status) override;

    // Trusts the certificate as a root for the rest of the process, beside
    // the system's. For deployments with a private root, and for tests.
    static ZResult addTrustAnchor(ZSSLCertificate* certificate);
    // Forgets every anchor added with addTrustAnchor.
    static void removeAddedTrustAnchors();

protected:
    ZSSLSystemTrustOpenSSL() = default;
    ~ZSSLSystemTrustOpenSSL() override = default;
};
