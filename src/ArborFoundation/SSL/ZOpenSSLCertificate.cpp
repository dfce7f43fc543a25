#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZOpenSSLCertificate);

ZRef<ZOpenSSLCertificate> ZOpenSSLCertificate::certificateWithData(const ZData* data) {
    if (!data || data->length() == 0 || data->length() > INT_MAX)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data->bytes());
    const long length = static_cast<long>(data->length());

    // DER first: d2i_X509 advances the pointer, so it works on a copy.
    const unsigned char* cursor = bytes;
    X509* certificate = d2i_X509(nullptr, &cursor, length);
    if (!certificate) {
        BIO* bio = BIO_new_mem_buf(bytes, static_cast<int>(length));
        if (!bio)
            return nullptr;
        certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    if (!certificate)
        return nullptr;
    ZRef<ZOpenSSLCertificate> result = certificateWithX509(certificate, /*freeWhenDone=*/true);
    if (!result)
        X509_free(certificate);
    return result;
}

ZRef<ZOpenSSLCertificate> ZOpenSSLCertificate::certificateWithX509(x509_st* certificate, bool freeWhenDone) {
    if (!certificate)
        return nullptr;
    return ZRef<ZOpenSSLCertificate>(new (std::nothrow) ZOpenSSLCertificate(certificate, freeWhenDone));
}

ZOpenSSLCertificate::ZOpenSSLCertificate(x509_st* certificate, bool freeWhenDone)
    : m_certificate(certificate), m_freeWhenDone(freeWhenDone) {}

ZOpenSSLCertificate::~ZOpenSSLCertificate() {
    if (m_freeWhenDone)
        X509_free(m_certificate);
}

void* ZOpenSSLCertificate::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZOpenSSLCertificate*>(this);
    return ZSSLCertificate::conformsTo(name);
}

ZRef<ZData> ZOpenSSLCertificate::sha1Digest() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(m_certificate, EVP_sha1(), digest, &length) != 1)
        return nullptr;
    return ZData::dataWithBytes(digest, length);
}

ZRef<ZMutableString> ZOpenSSLCertificate::fingerprint() const {
    ZRef<ZData> digest = sha1Digest();
    if (!digest)
        return nullptr;
    return fingerprintOfDigest(static_cast<const unsigned char*>(digest->bytes()), digest->length());
}

ZRef<ZMutableString> ZOpenSSLCertificate::fingerprintOfDigest(const unsigned char* digest, size_t length) {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    for (size_t i = 0; i < length; ++i) {
        if (text->length() > 0)
            text->appendCharacter(u':');
        text->appendFormat("%02x", static_cast<uint32_t>(digest[i]));
    }
    return text;
}
