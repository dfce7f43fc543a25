// TLPVideoRDPLogonError: video message 23, a logon failure reported by a
// capture source backed by a remote session.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoRDPLogonError : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 23;

    static ZRef<TLPVideoRDPLogonError> init();
    static ZRef<TLPVideoRDPLogonError> messageWith(uint32_t errorCode);

    // 1: the source's error code, as an unsigned 32-bit value
    uint32_t errorCode() const { return m_errorCode; }

    void* conformsTo(ZClassName name) override;
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Field 1 is required.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoRDPLogonError() = default;
    ~TLPVideoRDPLogonError() override;

private:
    uint32_t m_errorCode = 0;
};
