// TLPInputMessageSetDisplay: input message 7, the display whose coordinate space the
// following positions use.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class TLPInputMessageSetDisplay : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 7;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageSetDisplay> init();

    // 1: display id
    uint32_t displayId() const { return m_displayId; }
    void setDisplayId(uint32_t value) { m_displayId = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageSetDisplay() = default;
    ~TLPInputMessageSetDisplay() override;

private:
    uint32_t m_displayId = 0;
};
