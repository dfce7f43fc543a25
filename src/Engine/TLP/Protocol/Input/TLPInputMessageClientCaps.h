// TLPInputMessageClientCaps: input message 0, the viewer's request for the host's input
// capabilities; the body is the code alone.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class TLPInputMessageClientCaps : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 0;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageClientCaps> init();

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageClientCaps() = default;
    ~TLPInputMessageClientCaps() override;
};
