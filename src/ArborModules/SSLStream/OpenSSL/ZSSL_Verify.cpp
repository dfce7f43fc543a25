// The peer check of a TLS client connection.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSL.h"
#include "ArborModules/SSLStream/ZSSLStream.h"
#include "ArborModules/SSLStream/ZSSLSystemTrust.h"

namespace {

const char kTag[] = "ZSSL";

const char* textOrNull(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "NULL";
}

bool isIPAddress(const char* host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host);
    if (!address)
        return false;
    ASN1_OCTET_STRING_free(address);
    return true;
}

// Labels of a name split at "."; a trailing "." gives no empty last label.
std::vector<std::string> labelsOf(const char* text) {
    std::vector<std::string> labels;
    std::string current;
    for (const char* p = text; p && *p; ++p) {
        if (*p == '.') {
            labels.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
        }
    }
    if (!current.empty())
        labels.push_back(current);
    return labels;
}

}  // namespace

bool ZSSL::hostMatchesName(const ZString* name, const ZString* host) {
    const char* nameText = name ? name->UTF8String() : nullptr;
    const char* hostText = host ? host->UTF8String() : nullptr;
    if (!nameText || !hostText || isIPAddress(hostText))
        return false;
    const std::vector<std::string> nameLabels = labelsOf(nameText);
    const std::vector<std::string> hostLabels = labelsOf(hostText);
    // Both names are whole: same number of labels, none empty.
    if (nameLabels.empty() || nameLabels.size() != hostLabels.size())
        return false;
    for (size_t i = 0; i < nameLabels.size(); ++i) {
        if (nameLabels[i].empty() || hostLabels[i].empty())
            return false;
        if (nameLabels[i] == hostLabels[i])
            continue;
        // "*" stands for one whole label, only on the left of a name that
        // keeps at least two labels of its own (never "*.com").
        const bool isWildcard = i == 0 && nameLabels[0] == "*" && nameLabels.size() >= 3;
        if (!isWildcard)
            return false;
    }
    return true;
}

ZResult ZSSL::checkPeerCertificate(const ZString* host) {
    Lock lock(m_lock);
    SSL* ssl = nativeSSL();
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
        ZLog(kTag, this, kZLogDebug, "Self signed cert");
        return kZSSLErrSelfSigned;
    }
    if (verdict != X509_V_OK) {
        ZLog(kTag, this, kZLogDebug, "Certificate doesn't verify %ld", verdict);
        return kZSSLErrChain;
    }
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (!certificate) {
        if (m_options & kZSSLOptionAnonymous) {
            ZLog(kTag, this, kZLogDebug, "allowing no ssl certificate");
            return kZOK;
        }
        ZLog(kTag, this, kZLogDebug, "no peer certificate, failing");
        return kZSSLErrHandshake;
    }
    ZRef<ZOpenSSLCertificate> wrapper = ZOpenSSLCertificate::certificateWithX509(certificate, /*freeWhenDone=*/true);
    if (!wrapper) {
        X509_free(certificate);
        return kZErrFail;
    }
    return namesVerdict(wrapper.get(), host);
}

ZResult ZSSL::namesVerdict(ZOpenSSLCertificate* certificate, const ZString* host) {
    const bool hasDNSNames = certificate->subjectAltNames().get() != nullptr;
    const char* hostText = host ? host->UTF8String() : nullptr;
    bool isMatch = false;
    if (hostText && *hostText) {
        // An IP address against the IP entries; a name against the DNS names
        // (the common name only when there are none), by the standard rules.
        if (isIPAddress(hostText))
            isMatch = X509_check_ip_asc(certificate->x509(), hostText, 0) == 1;
        else
            isMatch = X509_check_host(certificate->x509(), hostText, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                      nullptr) == 1;
    }
    if (isMatch)
        return kZOK;
    if (hasDNSNames)
        return kZSSLErrAltNames;
    ZLog(kTag, this, kZLogDebug, "Common name doesn't match host name");
    return kZSSLErrCommonName;
}

ZResult ZSSL::verifyPeer(const ZString* host) {
    Lock lock(m_lock);
    const ZResult internal = checkPeerCertificate(host);
    if (internal.code() == kZOK)
        return internal;
    ZLog(kTag, this, kZLogDebug, "cert for %s verify using internal trust failed", textOrNull(host));
    ZRef<ZSSLSystemTrust> trust = ZCreateInstance<ZSSLSystemTrust>();
    if (!trust)
        return internal;
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(nativeSSL());
    if (!chain || sk_X509_num(chain) == 0) {
        ZLog(kTag, this, kZLogDebug, "no peer certs");
        return internal;
    }
    ZRef<ZMutableArray> certificates = ZMutableArray::array();
    if (!certificates)
        return internal;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        ZRef<ZOpenSSLCertificate> c = ZOpenSSLCertificate::certificateWithX509(sk_X509_value(chain, i), false);
        if (!c)
            continue;
        ZRef<ZMutableString> fingerprint = c->fingerprint();
        ZLog(kTag, this, kZLogDebug, "adding to chain: %s", textOrNull(fingerprint.get()));
        ZRef<ZString> subject = c->subjectCommonName();
        ZRef<ZString> issuer = c->issuerCommonName();
        ZLog(kTag, this, kZLogDebug, "subject: %s, issuer: %s", textOrNull(subject.get()), textOrNull(issuer.get()));
        // A chain with a certificate left out is not handed on for verifying.
        if (ZCheckResult(certificates->addObject(c.get())).failed())
            return internal;
    }
    uint32_t status = 0;
    const ZResult result = trust->verifyChain(certificates.get(), host, &status);
    if (result.failed())
        return result;
    if ((status & ZSSLSystemTrust::kNameMismatch) != 0 && certificates->count() > 0) {
        // The system trusts the chain but the host name does not match: that
        // is the answer, not the internal chain verdict.
        ZLog(kTag, this, kZLogDebug, "Cert for %s is for another name", textOrNull(host));
        auto* leaf = ZConformsTo<ZOpenSSLCertificate>(certificates->objectAtIndexUnretained(0));
        const ZResult names = leaf ? namesVerdict(leaf, host) : internal;
        return names.ok() ? internal : names;
    }
    if ((status & ~2u) != 0) {
        ZLog(kTag, this, kZLogDebug, "Cert for %s does not verify", textOrNull(host));
        // The caller learns why: the connection's own verdict (chain, self
        // signed, names), not a bare failure.
        return internal;
    }
    return kZOK;
}
