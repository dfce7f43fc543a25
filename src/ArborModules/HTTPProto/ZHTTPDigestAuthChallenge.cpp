#include "ArborModules/HTTPProto/ZHTTPDigestAuthChallenge.h"

#include <atomic>
#include <cctype>
#include <cstdio>

#include "ArborFoundation/Crypto/ZMD5.h"
#include "ArborFoundation/Identifiers/ZGUID.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborModules/HTTPProto/ZHTTPCredential.h"

Z_DEFINE_CLASS_NAME(ZHTTPDigestAuthChallenge);

namespace {

constexpr char kLogTag[] = "ZHTTPDigestAuthChallenge";

std::atomic<ZHTTPDigestAuthChallenge::CnonceSource> s_cnonceSource{nullptr};

std::string lowercase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string md5(const std::string& text) {
    ZRef<ZString> string = ZString::stringWithBytes(text.data(), text.size(), kZStringEncodingUTF8);
    ZRef<ZMutableString> digest = ZMD5::hexDigestOfString(string.get(), /*uppercase=*/false);
    return digest && digest->UTF8String() ? digest->UTF8String() : std::string();
}

// A quoted-string: backslashes and quote marks escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

ZHTTPDigestAuthChallenge::ZHTTPDigestAuthChallenge(ZHTTPProtectionSpace* space) : ZHTTPAuthChallenge(space) {}

ZHTTPDigestAuthChallenge::~ZHTTPDigestAuthChallenge() = default;

void* ZHTTPDigestAuthChallenge::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPDigestAuthChallenge, ZHTTPAuthChallenge>(this, name);
}

void ZHTTPDigestAuthChallenge::setCnonceSource(CnonceSource source) { s_cnonceSource.store(source); }

ZRef<ZHTTPDigestAuthChallenge> ZHTTPDigestAuthChallenge::challengeWithHeader(ZHTTPProtectionSpace* space,
                                                                             const ZString* value) {
    const std::string text = ZStringToUTF8(value);
    if (schemeOfHeader(text) != "digest")
        return nullptr;
    Parameters parameters;
    if (!parseParameters(text, parameters)) {
        ZLog(kLogTag, nullptr, kZLogDebug, "malformed www-Authenticate header");
        return nullptr;
    }
    return challengeWithParameters(space, parameters);
}

ZRef<ZHTTPDigestAuthChallenge> ZHTTPDigestAuthChallenge::challengeWithParameters(ZHTTPProtectionSpace* space,
                                                                                 const Parameters& parameters) {
    auto realm = parameters.find("realm");
    auto nonce = parameters.find("nonce");
    if (realm == parameters.end() || nonce == parameters.end()) {
        ZLog(kLogTag, nullptr, kZLogDebug, "wrong www-Authenticate header (realm is null = %d, nonce is null = %d).",
             realm == parameters.end() ? 1 : 0, nonce == parameters.end() ? 1 : 0);
        return nullptr;
    }
    ZRef<ZHTTPDigestAuthChallenge> challenge(new ZHTTPDigestAuthChallenge(space));
    challenge->m_realm = realm->second;
    challenge->m_nonce = nonce->second;
    if (auto qop = parameters.find("qop"); qop != parameters.end()) {
        challenge->m_hasQop = true;
        // A comma-separated list of options; "auth" is the one spoken here.
        std::string list = qop->second;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos)
                end = list.size();
            std::string option = list.substr(start, end - start);
            const size_t first = option.find_first_not_of(" \t");
            const size_t last = option.find_last_not_of(" \t");
            option = first == std::string::npos ? std::string() : option.substr(first, last - first + 1);
            if (lowercase(option) == "auth")
                challenge->m_qop = "auth";
            start = end + 1;
        }
    }
    if (auto algorithm = parameters.find("algorithm"); algorithm != parameters.end())
        challenge->m_algorithm = algorithm->second;
    if (auto opaque = parameters.find("opaque"); opaque != parameters.end()) {
        challenge->m_opaque = opaque->second;
        challenge->m_hasOpaque = true;
    }
    return challenge;
}

ZResult ZHTTPDigestAuthChallenge::responseForCredential(ZHTTPCredential* credential, const ZString* method,
                                                        const ZString* uri, ZRef<ZString>& value) {
    ZRef<ZString> userString = credential ? credential->user() : nullptr;
    ZRef<ZString> passwordString = credential ? credential->password() : nullptr;
    if (!userString || !passwordString || m_realm.empty() || m_nonce.empty())
        return kZErrFail;
    const std::string user = ZStringToUTF8(userString.get());
    const std::string password = ZStringToUTF8(passwordString.get());
    const std::string methodText = ZStringToUTF8(method);
    const std::string uriText = ZStringToUTF8(uri);

    std::string cnonce;
    if (CnonceSource source = s_cnonceSource.load()) {
        cnonce = ZStringToUTF8(source().get());
    } else {
        ZRef<ZGUID> guid = ZGUID::randomGUID();
        cnonce = guid ? ZStringToUTF8(guid->string().get()) : std::string();
    }
    if (cnonce.empty())
        return kZErrFail;

    std::string ha1 = md5(user + ":" + m_realm + ":" + password);
    const std::string algorithm = lowercase(m_algorithm);
    if (algorithm == "md5-sess") {
        ha1 = md5(ha1 + ":" + m_nonce + ":" + cnonce);
    } else if (!algorithm.empty() && algorithm != "md5") {
        ZLog(kLogTag, this, kZLogDebug, "not implemented hash algorithm \"%s\".", m_algorithm.c_str());
        return kZErrFail;
    }
    if (m_hasQop && m_qop.empty()) {
        ZLog(kLogTag, this, kZLogDebug, "no supported qop offered");
        return kZErrFail;
    }
    const std::string ha2 = md5(methodText + ":" + uriText);
    if (ha1.empty() || ha2.empty())
        return kZErrFail;

    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", m_nonceCount);
    std::string text = "Digest username=" + quoted(user) + ", realm=" + quoted(m_realm) +
                       ", nonce=" + quoted(m_nonce) + ", uri=" + quoted(uriText);
    std::string response;
    if (m_qop == "auth") {
        response = md5(ha1 + ":" + m_nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
        text += ", cnonce=" + quoted(cnonce) + ", nc=" + nc + ", qop=\"auth\"";
    } else {
        response = md5(ha1 + ":" + m_nonce + ":" + ha2);
    }
    text += ", response=" + quoted(response);
    if (m_hasOpaque)
        text += ", opaque=" + quoted(m_opaque);
    if (!m_algorithm.empty())
        text += ", algorithm=" + m_algorithm;
    value = ZString::stringWithBytes(text.data(), text.size(), kZStringEncodingUTF8);
    if (!value)
        return kZErrFail;
    ++m_nonceCount;
    return kZOK;
}
