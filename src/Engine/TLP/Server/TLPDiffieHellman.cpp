#include "Engine/TLP/Server/TLPDiffieHellman.h"

#include <openssl/bn.h>

#include <cstring>

#include "ArborFoundation/Crypto/ZMD5.h"
#include "ArborFoundation/System/ZRandom.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"

namespace {

struct BNDeleter {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
struct ContextDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BigNumber = std::unique_ptr<BIGNUM, BNDeleter>;
using Context = std::unique_ptr<BN_CTX, ContextDeleter>;

}  // namespace

struct TLPDiffieHellman::Native {
    BigNumber prime{BN_get_rfc2409_prime_1024(nullptr)};
    BigNumber privateValue;  // null until generate succeeds
};

TLPDiffieHellman::TLPDiffieHellman() : m_native(new Native) {}

TLPDiffieHellman::~TLPDiffieHellman() = default;

ZResult TLPDiffieHellman::generate(uint8_t prime[kLength], uint8_t publicValue[kLength]) {
    m_native->privateValue.reset();
    if (!m_native->prime)
        return ZCheckResult(kZErrFail);
    uint8_t secret[kLength];
    // Without fresh randomness there is no secret to agree on.
    if (ZSecureRandomBytes(secret, sizeof secret).failed()) {
        OPENSSL_cleanse(secret, sizeof secret);
        return ZCheckResult(kZErrFail);
    }
    BigNumber x(BN_bin2bn(secret, sizeof secret, nullptr));
    OPENSSL_cleanse(secret, sizeof secret);
    BigNumber g(BN_new());
    BigNumber y(BN_new());
    Context context(BN_CTX_new());
    if (!x || !g || !y || !context || !BN_set_word(g.get(), kGenerator) ||
        !BN_mod_exp(y.get(), g.get(), x.get(), m_native->prime.get(), context.get()) ||
        BN_bn2binpad(y.get(), publicValue, kLength) != static_cast<int>(kLength) ||
        BN_bn2binpad(m_native->prime.get(), prime, kLength) != static_cast<int>(kLength))
        return ZCheckResult(kZErrFail);
    m_native->privateValue = std::move(x);
    return kZOK;
}

ZResult TLPDiffieHellman::fillChallenge(TLPDHChallengeRecord& challenge) {
    challenge.generator = kGenerator;
    challenge.prime.assign(kLength, 0);
    challenge.serverPublic.assign(kLength, 0);
    return generate(challenge.prime.data(), challenge.serverPublic.data());
}

ZResult TLPDiffieHellman::deriveKey(const uint8_t* peerPublic, uint64_t length, uint8_t key[kKeyLength]) {
    if (!m_native->privateValue)
        return ZCheckResult(kZErrNotReady);
    // One to 128 bytes: a number of the group.
    if (!peerPublic || length == 0 || length > kLength)
        return ZCheckResult(kZErrInvalidArguments);
    BigNumber peer(BN_bin2bn(peerPublic, static_cast<int>(length), nullptr));
    BigNumber upper(BN_dup(m_native->prime.get()));
    if (!peer || !upper || !BN_sub_word(upper.get(), 2))
        return ZCheckResult(kZErrFail);
    // 0, 1, p - 1 and anything from p on give a secret an eavesdropper knows.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), upper.get()) > 0)
        return ZCheckResult(kZErrInvalidArguments);
    BigNumber shared(BN_new());
    Context context(BN_CTX_new());
    if (!shared || !context ||
        !BN_mod_exp(shared.get(), peer.get(), m_native->privateValue.get(), m_native->prime.get(), context.get()))
        return ZCheckResult(kZErrFail);
    uint8_t buffer[kLength] = {};
    // Minimal form from byte 0; the zeros follow a short secret.
    BN_bn2bin(shared.get(), buffer);
    const bool isDigested = ZMD5::digest(buffer, sizeof buffer, key);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return isDigested ? ZResult(kZOK) : ZCheckResult(kZErrFail);
}
