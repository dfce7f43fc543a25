#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <climits>
#include <new>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLHelper.h"
#include "ArborModules/SSLStream/ZSSLStream.h"

Z_DEFINE_CLASS_NAME(ZOpenSSLContext);

struct ZOpenSSLContext::Native {
    SSL_CTX* context = nullptr;
};

namespace {
const char kTag[] = "ZOpenSSLContext";

BIO* memoryBIOWithData(const ZData* data) {
    if (!data || data->length() == 0 || data->length() > INT_MAX)
        return nullptr;
    return BIO_new_mem_buf(data->bytes(), static_cast<int>(data->length()));
}
}  // namespace

ZRef<ZOpenSSLContext> ZOpenSSLContext::context() {
    ZRef<ZOpenSSLContext> context(new ZOpenSSLContext());
    if (!context->m_helper)
        return nullptr;
    return context;
}

ZOpenSSLContext::ZOpenSSLContext()
    : m_native(new Native()),
      m_helper(ZClassFactory::shared()->createInstance(/*byIdentity=*/true, ZOpenSSLHelper::kClassName)) {}

ZOpenSSLContext::~ZOpenSSLContext() {
    if (m_native) {
        SSL_CTX_free(m_native->context);
        delete m_native;
    }
}

void* ZOpenSSLContext::nativeContext() const {
    return m_native ? m_native->context : nullptr;
}

ZResult ZOpenSSLContext::initClient(uint64_t options) {
    if (!m_native || m_native->context)
        return kZErrFail;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return kZErrFail;
    m_native->context = context;

    uint64_t sslOptions = 0;
    if (options & kZSSLOptionAllCiphers) {
        SSL_CTX_set_cipher_list(context, "ALL");
    } else if (options & kZSSLOptionAnonymous) {
        if (SSL_CTX_set_cipher_list(context, "@SECLEVEL=0:ADH") != 1)
            ZLog(kTag, this, kZLogDebug, "failed to set cipher suite");
        sslOptions |= SSL_OP_NO_TLSv1_3;
    }
    if (options & kZSSLOptionNoCompression)
        sslOptions |= SSL_OP_NO_COMPRESSION;
    if (options & kZSSLOptionDontInsertEmptyFragments)
        sslOptions |= SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
    if (options & kZSSLOptionNoTLSv1)
        sslOptions |= SSL_OP_NO_TLSv1;
    if (options & kZSSLOptionNoTLSv1_1)
        sslOptions |= SSL_OP_NO_TLSv1_1;
    SSL_CTX_set_options(context, sslOptions);
    // A server without secure renegotiation is refused whatever the flags say.
    SSL_CTX_clear_options(context, SSL_OP_LEGACY_SERVER_CONNECT);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // The trust store stays empty: the peer check falls back to the system
    // trust, whose roots and expiry rules the system keeps current.
    return kZOK;
}

ZResult ZOpenSSLContext::initServer(uint64_t options, const ZData* chainPEM, const ZData* keyPEM) {
    if (!m_native || m_native->context)
        return kZErrFail;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return kZErrFail;
    m_native->context = context;
    uint64_t sslOptions = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION;
    if (!(options & 0x80))
        sslOptions |= SSL_OP_NO_SSLv3;
    SSL_CTX_set_options(context, sslOptions);

    // The chain: the leaf first, then every further certificate as a chain
    // certificate, up to the end of the PEM text.
    BIO* chain = memoryBIOWithData(chainPEM);
    if (!chain)
        return kZErrFail;
    ERR_clear_error();
    bool isChainUsable = false;
    X509* leaf = PEM_read_bio_X509_AUX(chain, nullptr, SSL_CTX_get_default_passwd_cb(context),
                                       SSL_CTX_get_default_passwd_cb_userdata(context));
    if (leaf && SSL_CTX_use_certificate(context, leaf) == 1 && ERR_peek_error() == 0) {
        isChainUsable = SSL_CTX_clear_chain_certs(context) == 1;
        while (isChainUsable) {
            X509* certificate = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
            if (!certificate)
                break;
            if (SSL_CTX_add0_chain_cert(context, certificate) != 1) {
                X509_free(certificate);
                isChainUsable = false;
            }
        }
        if (isChainUsable) {
            const unsigned long last = ERR_peek_last_error();
            if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)
                ERR_clear_error();
            else if (last != 0)
                isChainUsable = false;
        }
    }
    X509_free(leaf);
    BIO_free(chain);
    if (!isChainUsable) {
        ERR_clear_error();
        ZLog(kTag, this, kZLogDebug, "certificate chain unusable");
        return kZErrFail;
    }

    BIO* keyBIO = memoryBIOWithData(keyPEM);
    if (!keyBIO)
        return kZErrFail;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBIO, nullptr, nullptr, nullptr);
    BIO_free(keyBIO);
    if (!key) {
        ERR_clear_error();
        ZLog(kTag, this, kZLogDebug, "private key unusable");
        return kZErrFail;
    }
    const bool isKeyUsable = SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    EVP_PKEY_free(key);
    if (!isKeyUsable) {
        ERR_clear_error();
        ZLog(kTag, this, kZLogDebug, "private key does not fit the certificate");
        return kZErrFail;
    }
    return kZOK;
}
