// TLPVideoRDPReconnectToken: video message 22, a token from the viewer for
// capture sources backed by a remote session.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class ZData;

class TLPVideoRDPReconnectToken : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 22;

    static ZRef<TLPVideoRDPReconnectToken> init();
    static ZRef<TLPVideoRDPReconnectToken> messageWith(ZRef<ZData> token);

    // 1: the token's bytes
    ZData* token() const { return m_token.get(); }

    void* conformsTo(ZClassName name) override;
    // Field 0, then the token as a byte string (an empty one for none).
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Field 1 is required, as a byte string.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoRDPReconnectToken() = default;
    ~TLPVideoRDPReconnectToken() override;

private:
    ZRef<ZData> m_token;
};
