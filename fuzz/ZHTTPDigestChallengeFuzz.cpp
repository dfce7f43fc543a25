// Feeds arbitrary WWW-Authenticate values, as a server could send them, to
// the challenge parameter parser and the Digest challenge, and answers every
// challenge that parses. Nothing may crash, hang or leak; a challenge exists
// only with a realm and a nonce; an answer is one line that names the user,
// realm and nonce and carries a 32-digit response.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPCredential.h"
#include "ArborModules/HTTPProto/ZHTTPDigestAuthChallenge.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

ZRef<ZString> fixedCnonce() { return ZString::stringWithUTF8String("0a4f113b"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZHTTPDigestAuthChallenge::setCnonceSource(&fixedCnonce),
                         true);
    (void)quiet;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    ZHTTPAuthChallenge::Parameters parameters;
    if (ZHTTPAuthChallenge::parseParameters(raw, parameters)) {
        for (const auto& [name, value] : parameters) {
            check(!name.empty());
            check(value.size() <= size);
        }
    }
    // Header values reach the challenge as text (the message parser refuses
    // NUL and bytes that are not UTF-8); the same text is parsed here.
    ZRef<ZString> value = ZString::stringWithBytes(data, size, kZStringEncodingUTF8);
    if (!value || !value->UTF8String())
        return 0;
    const std::string text = value->UTF8String();
    const bool parses = ZHTTPAuthChallenge::parseParameters(text, parameters);
    ZRef<ZHTTPDigestAuthChallenge> challenge = ZHTTPDigestAuthChallenge::challengeWithHeader(nullptr, value.get());
    if (!challenge)
        return 0;
    check(parses);
    check(parameters.count("realm") && parameters.count("nonce"));
    ZRef<ZHTTPCredential> credential = ZHTTPCredential::credentialWithUser(
        ZString::stringWithUTF8String("user").get(), ZString::stringWithUTF8String("password").get());
    ZRef<ZString> answer;
    if (challenge->responseForCredential(credential.get(), ZString::stringWithUTF8String("GET").get(),
                                         ZString::stringWithUTF8String("/").get(), answer)
            .ok()) {
        const std::string line = answer && answer->UTF8String() ? answer->UTF8String() : "";
        check(line.rfind("Digest username=\"user\", ", 0) == 0);
        check(line.find("response=\"") != std::string::npos);
        // The answer must itself parse, with the realm and nonce unchanged.
        ZHTTPAuthChallenge::Parameters echoed;
        check(ZHTTPAuthChallenge::parseParameters(line, echoed));
        check(echoed["realm"] == challenge->realm());
        check(echoed["nonce"] == challenge->nonce());
        check(echoed["response"].size() == 32);
    }
    return 0;
}
