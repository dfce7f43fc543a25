#include "Engine/TLP/Server/TLPServerAuthDH2.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Crypto/ZMD5.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZRandom.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Server/TLPServerAuthDH.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The viewer's side of the agreement, written from the wire description:
// public = 2^y mod p; key = MD5 of the shared secret written big-endian from
// byte 0 of a zeroed 128-byte buffer.
struct Viewer {
    BIGNUM* prime = BN_get_rfc2409_prime_1024(nullptr);
    BIGNUM* y = BN_new();
    BN_CTX* context = BN_CTX_new();
    explicit Viewer(unsigned long privateValue) { BN_set_word(y, privateValue); }
    ~Viewer() {
        BN_free(prime);
        BN_free(y);
        BN_CTX_free(context);
    }
    Bytes publicValue() {
        BIGNUM* g = BN_new();
        BIGNUM* v = BN_new();
        BN_set_word(g, 2);
        BN_mod_exp(v, g, y, prime, context);
        Bytes out(BN_num_bytes(v));
        BN_bn2bin(v, out.data());
        BN_free(g);
        BN_free(v);
        return out;
    }
    // The shared secret's minimal length and the key.
    size_t key(const Bytes& serverPublic, uint8_t key[16]) {
        BIGNUM* s = BN_bin2bn(serverPublic.data(), static_cast<int>(serverPublic.size()), nullptr);
        BIGNUM* shared = BN_new();
        BN_mod_exp(shared, s, y, prime, context);
        uint8_t buffer[128] = {};
        const size_t n = BN_bn2bin(shared, buffer);
        EXPECT_TRUE(ZMD5::digest(buffer, sizeof buffer, key));
        BN_free(s);
        BN_free(shared);
        return n;
    }
    // A whole response: the plain fields padded to blockLength, encrypted,
    // then the public value.
    Bytes response(const Bytes& serverPublic, const Bytes& plain, size_t blockLength) {
        uint8_t k[16];
        key(serverPublic, k);
        Bytes block = plain;
        block.resize(blockLength, 0);
        if (blockLength) {
            EXPECT_EQ(ZAESCryptorECB::cryptorWithKey(k, 128)->encrypt(block.data(), block.size(), nullptr), kZOK);
        }
        Bytes pub = publicValue();
        block.insert(block.end(), pub.begin(), pub.end());
        return block;
    }
};

Bytes fields(const std::string& user, const std::string& secret) {
    Bytes out;
    for (const std::string* field : {&user, &secret}) {
        uint8_t prefix[kZVarintMaxLength];
        out.insert(out.end(), prefix, prefix + ZVarintEncode(static_cast<int64_t>(field->size()), prefix));
        out.insert(out.end(), field->begin(), field->end());
    }
    return out;
}

std::string text(const ZRef<ZData>& data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "<null>";
}

// Private values from a counter: deterministic, and different on each draw.
uint8_t s_nextByte = 1;
bool countingSource(void* buffer, uint32_t length) {
    std::memset(buffer, s_nextByte++, length);
    return true;
}
bool failingSource(void*, uint32_t) { return false; }

struct RandomSource {
    explicit RandomSource(ZSecureRandomSource source) { ZSetSecureRandomSourceForTesting(source); }
    ~RandomSource() { ZSetSecureRandomSourceForTesting(nullptr); }
};

}  // namespace

TEST(TLPServerAuthDH2Test, ChallengeCarriesTheGroupAndAFreshPublicValue) {
    RandomSource source(&countingSource);
    ZRef<TLPServerAuthDH2> auth = TLPServerAuthDH2::create();
    TLPDHChallengeRecord first;
    ASSERT_EQ(auth->makeChallenge(first), kZOK);
    Viewer group(1);
    Bytes prime(128);
    BN_bn2bin(group.prime, prime.data());
    EXPECT_EQ(first.prime, prime);
    EXPECT_EQ(first.generator, 2);
    TLPDHChallengeRecord second;
    ASSERT_EQ(auth->makeChallenge(second), kZOK);
    EXPECT_NE(first.serverPublic, second.serverPublic);

    RandomSource broken(&failingSource);
    EXPECT_EQ(TLPServerAuthDH2::create()->makeChallenge(second).code(), kZErrFail);
}

TEST(TLPServerAuthDH2Test, ResponsesSplitAndUnpack) {
    struct Case {
        const char* name;
        unsigned long viewerPrivate;  // 344 gives a 44-byte public value
        Bytes plain;
        size_t blockLength;
        size_t responseLength;
        int32_t expected;
        std::string user, secret;
    } cases[] = {
        {"L=256", 123457, fields("", "4711"), 128, 256, kZOK, "<null>", "4711"},
        {"L=300", 344, fields("ann", "pw"), 256, 300, kZOK, "ann", "pw"},
        {"L=128: no credential block", 123457, {}, 0, 128, kZErrInsufficientData, "<null>", "<null>"},
        {"negative user length", 123457, {0x01}, 128, 256, kZErrOverflow, "<null>", "<null>"},
        {"field past the block", 123457, {0x02, 'a', 0xFE, 0x03}, 128, 256, kZErrInsufficientData, "<null>", "<null>"},
    };
    RandomSource source(&countingSource);
    for (const Case& c : cases) {
        ZRef<TLPServerAuthDH2> auth = TLPServerAuthDH2::create();
        TLPDHChallengeRecord challenge;
        ASSERT_EQ(auth->makeChallenge(challenge), kZOK);
        Viewer viewer(c.viewerPrivate);
        Bytes response = viewer.response(challenge.serverPublic, c.plain, c.blockLength);
        ASSERT_EQ(response.size(), c.responseLength) << c.name;
        ZRef<ZData> user, secret;
        EXPECT_EQ(auth->readResponse(response.data(), response.size(), user, secret).code(), c.expected) << c.name;
        EXPECT_EQ(text(user), c.user) << c.name;
        EXPECT_EQ(text(secret), c.secret) << c.name;
        // The key is the session key only after a good response.
        uint8_t key[16];
        viewer.key(challenge.serverPublic, key);
        if (c.expected == kZOK) {
            ASSERT_TRUE(auth->sessionKey());
            EXPECT_EQ(std::memcmp(auth->sessionKey()->bytes(), key, 16), 0) << c.name;
        } else {
            EXPECT_FALSE(auth->sessionKey()) << c.name;
        }
    }
}

TEST(TLPServerAuthDH2Test, AShortSharedSecretIsHashedWithTrailingZeros) {
    RandomSource source(&countingSource);
    ZRef<TLPServerAuthDH2> auth = TLPServerAuthDH2::create();
    TLPDHChallengeRecord challenge;
    ASSERT_EQ(auth->makeChallenge(challenge), kZOK);
    // Look for a viewer value whose shared secret has a leading zero byte.
    unsigned long y = 2;
    uint8_t key[16];
    for (; y < 20000; ++y) {
        Viewer probe(y);
        if (probe.key(challenge.serverPublic, key) < 128)
            break;
    }
    ASSERT_LT(y, 20000ul);
    Viewer viewer(y);
    Bytes response = viewer.response(challenge.serverPublic, fields("u", "s"), 128);
    ZRef<ZData> user, secret;
    ASSERT_EQ(auth->readResponse(response.data(), response.size(), user, secret), kZOK);
    EXPECT_EQ(text(user), "u");
    EXPECT_EQ(std::memcmp(auth->sessionKey()->bytes(), key, 16), 0);
}

TEST(TLPServerAuthDH2Test, PublicValuesThatForceAKnownSecretAreRefused) {
    Viewer group(1);
    Bytes p(128), pMinus1(128);
    BN_bn2bin(group.prime, p.data());
    BIGNUM* less = BN_dup(group.prime);
    BN_sub_word(less, 1);
    BN_bn2bin(less, pMinus1.data());
    BN_free(less);
    const Bytes values[] = {{0}, {1}, Bytes(128, 0), pMinus1, p, Bytes(128, 0xFF)};
    ZRef<TLPServerAuthDH2> auth = TLPServerAuthDH2::create();
    ZRef<TLPServerAuthDH> legacy = TLPServerAuthDH::create();
    TLPDHChallengeRecord challenge;
    ASSERT_EQ(auth->makeChallenge(challenge), kZOK);
    ASSERT_EQ(legacy->makeChallenge(challenge), kZOK);
    for (const Bytes& value : values) {
        Bytes response(128, 0x11);
        response.insert(response.end(), value.begin(), value.end());
        ZRef<ZData> user, secret;
        EXPECT_EQ(auth->readResponse(response.data(), response.size(), user, secret).code(), kZErrInvalidArguments);
        EXPECT_FALSE(user || secret || auth->sessionKey());
        TLPDHResponseRecord legacyResponse;
        std::memcpy(legacyResponse.clientPublic + 128 - value.size(), value.data(), value.size());
        EXPECT_EQ(legacy->readResponse(legacyResponse, user, secret).code(), kZErrInvalidArguments);
        EXPECT_FALSE(user || secret);
    }
    ZRef<ZData> user, secret;
    EXPECT_EQ(auth->readResponse(nullptr, 0, user, secret).code(), kZErrInsufficientData);
    EXPECT_EQ(TLPServerAuthDH2::create()->readResponse(values[5].data(), 128, user, secret).code(), kZErrNotReady);
}

TEST(TLPServerAuthDH2Test, LegacyFieldsAreWhole64ByteBlocks) {
    RandomSource source(&countingSource);
    ZRef<TLPServerAuthDH> auth = TLPServerAuthDH::create();
    TLPDHChallengeRecord challenge;
    ASSERT_EQ(auth->makeChallenge(challenge), kZOK);
    Viewer viewer(98765);
    Bytes plain = {'a', 'b', 'c'};
    plain.resize(64, 0);
    plain.insert(plain.end(), {'p', 'w'});
    Bytes wire = viewer.response(challenge.serverPublic, plain, 128);
    wire.insert(wire.begin() + 128, 128 - (wire.size() - 128), 0);  // public value at full width
    TLPDHResponseRecord response;
    ZByteBuffer in(wire.data(), wire.size());
    ASSERT_EQ(response.decode(in), kZOK);
    ZRef<ZData> user, secret;
    ASSERT_EQ(auth->readResponse(response, user, secret), kZOK);
    ASSERT_EQ(user->length(), 64u);
    EXPECT_EQ(std::string(static_cast<const char*>(user->bytes())), "abc");
    EXPECT_EQ(std::string(static_cast<const char*>(secret->bytes()), 2), "pw");
}
