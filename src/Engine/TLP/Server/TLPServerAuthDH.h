// TLPServerAuthDH: the legacy key agreement of authentication method 4. The
// response is 256 bytes: a 128-byte credential block (AES-128-ECB with the
// derived key) holding a 64-byte user name field and a 64-byte password
// field, then the viewer's 128-byte public value. The key serves only to
// decrypt the block. No lock: the protocol server uses it under its own.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "Engine/TLP/Server/TLPDiffieHellman.h"

struct TLPDHChallengeRecord;
struct TLPDHResponseRecord;
class ZData;

class TLPServerAuthDH : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr uint64_t kFieldLength = 64;

    static ZRef<TLPServerAuthDH> create();
    void* conformsTo(ZClassName name) override;

    // As TLPServerAuthDH2's.
    ZResult makeChallenge(TLPDHChallengeRecord& challenge);
    // kZOK with both 64-byte fields as new data; otherwise both outputs are
    // null: kZErrInvalidArguments for a public value outside [2, p - 2],
    // kZErrNotReady before makeChallenge.
    ZResult readResponse(const TLPDHResponseRecord& response, ZRef<ZData>& user, ZRef<ZData>& secret);

protected:
    TLPServerAuthDH() = default;
    ~TLPServerAuthDH() override;

private:
    TLPDiffieHellman m_agreement;
};
