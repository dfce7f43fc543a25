#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <new>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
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
    return ZRef<ZOpenSSLCertificate>(new ZOpenSSLCertificate(certificate, freeWhenDone));
}

ZOpenSSLCertificate::ZOpenSSLCertificate(x509_st* certificate, bool freeWhenDone)
    : m_certificate(certificate), m_freeWhenDone(freeWhenDone) {}

ZOpenSSLCertificate::~ZOpenSSLCertificate() {
    if (m_freeWhenDone)
        X509_free(m_certificate);
}

void* ZOpenSSLCertificate::conformsTo(ZClassName name) {
    return ZConformsToChain<ZOpenSSLCertificate, ZSSLCertificate>(this, name);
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

ZRef<ZOpenSSLCertificate> ZOpenSSLCertificate::certificateWithPEMData(const ZData* data) {
    if (!data || data->length() == 0 || data->length() > INT_MAX)
        return nullptr;
    BIO* bio = BIO_new_mem_buf(data->bytes(), static_cast<int>(data->length()));
    if (!bio)
        return nullptr;
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate)
        return nullptr;
    ZRef<ZOpenSSLCertificate> result = certificateWithX509(certificate, /*freeWhenDone=*/true);
    if (!result)
        X509_free(certificate);
    return result;
}

namespace {

// Everything written to a memory BIO, as UTF-8 text; null when empty.
ZRef<ZString> stringFromMemoryBIO(BIO* bio) {
    const uint64_t written = BIO_number_written(bio);
    if (written == 0 || written > INT_MAX)
        return nullptr;
    ZRef<ZMutableData> buffer = ZMutableData::dataWithLength(static_cast<size_t>(written));
    if (!buffer)
        return nullptr;
    const int count = BIO_read(bio, buffer->mutableBytes(), static_cast<int>(written));
    if (count <= 0)
        return nullptr;
    return ZString::stringWithBytes(buffer->bytes(), static_cast<uint64_t>(count), kZStringEncodingUTF8);
}

ZRef<ZString> nameOnOneLine(const X509_NAME* name) {
    if (!name)
        return nullptr;
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return nullptr;
    ZRef<ZString> text;
    if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE) >= 0)
        text = stringFromMemoryBIO(bio);
    BIO_free(bio);
    return text;
}

ZRef<ZString> commonNameOf(const X509_NAME* name) {
    if (!name)
        return nullptr;
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return nullptr;
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    ASN1_STRING* value = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (!value)
        return nullptr;
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return nullptr;
    ZRef<ZString> text = ZString::stringWithBytes(utf8, static_cast<uint64_t>(length), kZStringEncodingUTF8);
    OPENSSL_free(utf8);
    return text;
}

}  // namespace

ZRef<ZData> ZOpenSSLCertificate::publicKey() const {
    EVP_PKEY* key = X509_get_pubkey(m_certificate);
    if (!key) {
        ZLog("ZOpenSSLCertificate", this, kZLogDebug, "X509_get_pubkey() failed\n");
        return nullptr;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PublicKey(key, &der);
    EVP_PKEY_free(key);
    if (length <= 0) {
        ZLog("ZOpenSSLCertificate", this, kZLogDebug, "crypto_cert_get_public_key: i2d_PublicKey() failed\n");
        return nullptr;
    }
    ZRef<ZData> data = ZData::dataWithBytes(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return data;
}

ZRef<ZString> ZOpenSSLCertificate::subject() const {
    return nameOnOneLine(X509_get_subject_name(m_certificate));
}

ZRef<ZString> ZOpenSSLCertificate::issuer() const {
    return nameOnOneLine(X509_get_issuer_name(m_certificate));
}

ZRef<ZString> ZOpenSSLCertificate::subjectCommonName() const {
    return commonNameOf(X509_get_subject_name(m_certificate));
}

ZRef<ZString> ZOpenSSLCertificate::issuerCommonName() const {
    return commonNameOf(X509_get_issuer_name(m_certificate));
}

ZRef<ZArray> ZOpenSSLCertificate::subjectAltNames() const {
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(m_certificate, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return nullptr;
    ZRef<ZMutableArray> result = ZMutableArray::array();
    const int count = sk_GENERAL_NAME_num(names);
    for (int i = 0; result && i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (!name || name->type != GEN_DNS)
            continue;
        const ASN1_IA5STRING* dns = name->d.dNSName;
        ZRef<ZString> text = ZString::stringWithBytes(ASN1_STRING_get0_data(dns),
                                                      static_cast<uint64_t>(ASN1_STRING_length(dns)),
                                                      kZStringEncodingUTF8);
        if (text)
            (void)result->addObject(text.get());  // a missing name can only make a match fail
    }
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    if (!result || result->count() == 0)
        return nullptr;
    return result;
}

ZRef<ZData> ZOpenSSLCertificate::derData() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return nullptr;
    ZRef<ZData> data;
    if (i2d_X509_bio(bio, m_certificate) == 1) {
        const char* bytes = nullptr;
        const long length = BIO_get_mem_data(bio, &bytes);
        if (length > 0)
            data = ZData::dataWithBytes(bytes, static_cast<size_t>(length));
    }
    BIO_free(bio);
    return data;
}
