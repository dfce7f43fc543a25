// ZOpenSSLCertificate: a certificate held as an OpenSSL X509.
//
// The object either owns its X509 (freed when the object goes) or borrows one
// whose owner keeps it alive longer, such as a certificate of a peer's chain
// that the TLS session owns.
//
// Threads: the certificate never changes after creation; any thread may ask
// for its digest and fingerprint.
#pragma once

#include <cstddef>

#include "ArborFoundation/SSL/ZSSLCertificate.h"

struct x509_st;  // OpenSSL's X509
class ZArray;
class ZData;
class ZMutableString;
class ZString;

class ZOpenSSLCertificate : public ZSSLCertificate {
    Z_DECLARE_CLASS();

public:
    // A certificate read from DER bytes or from PEM text ("-----BEGIN
    // CERTIFICATE-----"); null when the data holds neither.
    static ZRef<ZOpenSSLCertificate> certificateWithData(const ZData* data);
    // Wraps the X509; with freeWhenDone the object takes over the caller's
    // reference to it and frees it when destroyed. Null for a null X509.
    static ZRef<ZOpenSSLCertificate> certificateWithX509(x509_st* certificate, bool freeWhenDone);
    // The first certificate of PEM text; owning. Null when there is none.
    static ZRef<ZOpenSSLCertificate> certificateWithPEMData(const ZData* data);

    void* conformsTo(ZClassName name) override;

    // A new data with the SHA-1 digest (20 bytes) of the certificate's DER
    // encoding; null when OpenSSL cannot compute it.
    virtual ZRef<ZData> sha1Digest() const;
    // The SHA-1 digest as lower-case hexadecimal pairs joined by ":"
    // ("0a:ff:00:..."; 59 characters). Null when there is no digest.
    virtual ZRef<ZMutableString> fingerprint() const;

    // The fingerprint text of any digest: each byte as two lower-case hex
    // digits, ":" between bytes; the empty string for an empty digest.
    static ZRef<ZMutableString> fingerprintOfDigest(const unsigned char* digest, size_t length);

    // The DER encoding of the public key, or null.
    virtual ZRef<ZData> publicKey() const;
    // The subject (issuer) name on one line ("CN = localhost, O = ..."), or
    // null when it cannot be printed.
    virtual ZRef<ZString> subject() const;
    virtual ZRef<ZString> issuer() const;
    // The first common-name entry of the subject (issuer), or null.
    virtual ZRef<ZString> subjectCommonName() const;
    virtual ZRef<ZString> issuerCommonName() const;
    // The DNS names of the subject-alternative-name extension in certificate
    // order (other kinds skipped); null when there are none.
    virtual ZRef<ZArray> subjectAltNames() const;
    // The certificate in DER, or null.
    virtual ZRef<ZData> derData() const;
    // The X509, borrowed: valid while this object lives.
    x509_st* x509() const { return m_certificate; }

protected:
    ZOpenSSLCertificate(x509_st* certificate, bool freeWhenDone);
    ~ZOpenSSLCertificate() override;

private:
    x509_st* m_certificate;  // never null
    bool m_freeWhenDone;     // X509_free on destruction
};
