// TLPVideoStateChange: video message 20, the capture source's state byte
// after it reported a change.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoStateChange : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 20;

    static ZRef<TLPVideoStateChange> init();
    static ZRef<TLPVideoStateChange> messageWith(uint8_t state);

    // 1: the capture source's state
    uint8_t state() const { return m_state; }

    void* conformsTo(ZClassName name) override;
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Field 1 is required.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoStateChange() = default;
    ~TLPVideoStateChange() override;

private:
    uint8_t m_state = 0;
};
