#include "ArborModules/SSLStream/OpenSSL/ZSSLSystemTrustOpenSSL.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <new>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSSLSystemTrustOpenSSL);
Z_REGISTER_IMPLEMENTATION(ZSSLSystemTrustOpenSSL, ZSSLSystemTrust, &ZSSLSystemTrustOpenSSL::create, 1);

namespace {

const char kTag[] = "ZSSLSysTrustOpenSSL";

std::mutex s_anchorsLock;                       // guards s_addedAnchors
std::vector<ZRef<ZOpenSSLCertificate>> s_addedAnchors;  // added with addTrustAnchor

}  // namespace

ZRef<ZObject> ZSSLSystemTrustOpenSSL::create() {
    return ZRef<ZObject>(new ZSSLSystemTrustOpenSSL());
}

void* ZSSLSystemTrustOpenSSL::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSSLSystemTrustOpenSSL, ZSSLSystemTrust>(this, name);
}

ZResult ZSSLSystemTrustOpenSSL::addTrustAnchor(ZSSLCertificate* certificate) {
    ZOpenSSLCertificate* openSSL = ZConformsTo<ZOpenSSLCertificate>(certificate);
    if (!openSSL)
        return kZErrInvalidArguments;
    std::lock_guard<std::mutex> lock(s_anchorsLock);
    s_addedAnchors.push_back(ZRef<ZOpenSSLCertificate>(openSSL));
    return kZOK;
}

void ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors() {
    std::vector<ZRef<ZOpenSSLCertificate>> dropped;
    std::lock_guard<std::mutex> lock(s_anchorsLock);
    dropped.swap(s_addedAnchors);
}

ZResult ZSSLSystemTrustOpenSSL::verifyChain(const ZArray* certificates, const ZString* host, uint32_t* status) {
    if (status)
        *status = 1;
    if (!certificates || certificates->count() == 0)
        return kZErrFail;
    ZOpenSSLCertificate* leaf = ZConformsTo<ZOpenSSLCertificate>(certificates->objectAtIndexUnretained(0));
    if (!leaf)
        return kZErrFail;

    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    if (!store || !untrusted || !context) {
        X509_STORE_CTX_free(context);
        sk_X509_free(untrusted);
        X509_STORE_free(store);
        ZLog(kTag, this, kZLogDebug, "cannot make a certificate store");
        return kZErrFail;
    }
    if (X509_STORE_set_default_paths(store) != 1)
        ZLog(kTag, this, kZLogDebug, "system certificate paths not loaded");
    {
        std::lock_guard<std::mutex> lock(s_anchorsLock);
        for (const ZRef<ZOpenSSLCertificate>& anchor : s_addedAnchors)
            X509_STORE_add_cert(store, anchor->x509());
    }
    // Every certificate after the leaf only helps build the chain; none is
    // trusted for being sent by the peer.
    for (uint64_t i = 1; i < certificates->count(); ++i) {
        if (ZOpenSSLCertificate* c = ZConformsTo<ZOpenSSLCertificate>(certificates->objectAtIndexUnretained(i)))
            sk_X509_push(untrusted, c->x509());
    }

    bool isTrusted = false;
    bool isNameMismatch = false;  // trusted but for the host name
    const char* hostText = host ? host->UTF8String() : nullptr;
    if (!hostText || !*hostText) {
        ZLog(kTag, this, kZLogDebug, "no host name, chain not trusted");
    } else if (X509_STORE_CTX_init(context, store, leaf->x509(), untrusted) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An IP address is matched against IP entries, a name against DNS names.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, hostText) != 1)
            X509_VERIFY_PARAM_set1_host(param, hostText, 0);
        isTrusted = X509_verify_cert(context) == 1;
        const int error = isTrusted ? X509_V_OK : X509_STORE_CTX_get_error(context);
        if (!isTrusted)
            ZLog(kTag, this, kZLogDebug, "chain refused: %s", X509_verify_cert_error_string(error));
        // A name mismatch ends the check before later ones: check the chain
        // again without the name, so that only a chain trusted in every other
        // respect is reported as a name mismatch.
        if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            X509_STORE_CTX_cleanup(context);
            if (X509_STORE_CTX_init(context, store, leaf->x509(), untrusted) == 1) {
                X509_VERIFY_PARAM_set_purpose(X509_STORE_CTX_get0_param(context), X509_PURPOSE_SSL_SERVER);
                isNameMismatch = X509_verify_cert(context) == 1;
            }
        }
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);  // the certificates belong to their wrappers
    X509_STORE_free(store);
    if (status)
        *status = isTrusted ? 0 : isNameMismatch ? 1 | kNameMismatch : 1;
    return kZOK;
}
