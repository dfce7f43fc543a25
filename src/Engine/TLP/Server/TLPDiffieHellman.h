// TLPDiffieHellman: the key agreement both authenticators run: the 1024-bit
// MODP group of RFC 2409 (second Oakley group), generator 2, every number
// a 128-byte big-endian quantity.
//
// The session key is MD5 over a zeroed 128-byte buffer that holds the shared
// secret in its minimal big-endian form from byte 0 (a shorter secret is
// followed by zeros, not preceded by them), as viewers compute it.
//
// No lock: one owner at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "ArborFoundation/Core/ZResult.h"

struct TLPDHChallengeRecord;

class TLPDiffieHellman {
public:
    static constexpr uint64_t kLength = 128;
    static constexpr uint16_t kGenerator = 2;
    static constexpr uint64_t kKeyLength = 16;

    TLPDiffieHellman();
    ~TLPDiffieHellman();
    TLPDiffieHellman(const TLPDiffieHellman&) = delete;
    TLPDiffieHellman& operator=(const TLPDiffieHellman&) = delete;

    // Draws a new private value from the secure random source and writes the
    // group prime and our public value. kZErrFail when the random source or
    // the arithmetic fails (nothing usable is kept then).
    ZResult generate(uint8_t prime[kLength], uint8_t publicValue[kLength]);
    // generate into the challenge record, with the generator.
    ZResult fillChallenge(TLPDHChallengeRecord& challenge);
    // The key agreed with the peer's public value (1 to 128 big-endian
    // bytes). kZErrNotReady before generate; kZErrInvalidArguments for a
    // value outside [2, p - 2], which would force a known secret; kZErrFail
    // when the arithmetic fails. On failure the key holds nothing usable.
    ZResult deriveKey(const uint8_t* peerPublic, uint64_t length, uint8_t key[kKeyLength]);

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};
