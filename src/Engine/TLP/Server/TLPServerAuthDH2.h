// TLPServerAuthDH2: the second-generation key agreement of an authentication
// request. It makes the challenge, and from the viewer's response derives
// the key, decrypts the credential block and unpacks its two fields.
//
// Response of L bytes (0 < L <= 65535), split at S = L - (L mod 128), or
// S = L - 128 when L is a multiple of 128: bytes [0, S) are the credential
// block (AES-128-ECB with the derived key), bytes [S, L) the viewer's public
// value. The plain block holds varint U, U bytes of user name, varint P,
// P bytes of secret (password, access code or token), then padding.
//
// The derived key becomes the session key only after a response that
// decoded whole. No lock: the protocol server uses it under its own.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "Engine/TLP/Server/TLPDiffieHellman.h"

struct TLPDHChallengeRecord;
class ZData;

class TLPServerAuthDH2 : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLPServerAuthDH2> create();
    void* conformsTo(ZClassName name) override;

    // Fills the challenge with a new private value. kZErrFail when the
    // random source fails.
    ZResult makeChallenge(TLPDHChallengeRecord& challenge);
    // Answers the response. kZOK with each field a new data (null for a
    // field of length 0); otherwise both outputs are null and no key is kept:
    // kZErrInsufficientData for an empty response, a credential block that
    // ends early or a field longer than what remains; kZErrOverflow for a
    // negative field length; kZErrInvalidArguments for a public value
    // outside [2, p - 2]; kZErrNotReady before makeChallenge.
    ZResult readResponse(const uint8_t* bytes, uint64_t length, ZRef<ZData>& user, ZRef<ZData>& secret);
    // The 16-byte session key after a good response, else null.
    ZRef<ZData> sessionKey() const { return m_sessionKey; }

    // Where the credential block ends in a response of the length.
    static uint64_t credentialLength(uint64_t responseLength);

protected:
    TLPServerAuthDH2() = default;
    ~TLPServerAuthDH2() override;

private:
    TLPDiffieHellman m_agreement;
    ZRef<ZData> m_sessionKey;
};
