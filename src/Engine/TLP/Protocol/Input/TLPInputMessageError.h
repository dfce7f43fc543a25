// TLPInputMessageError: input message 8, the host's refusal of input.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class ZString;

class TLPInputMessageError : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 8;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageError> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPInputMessageError> messageWith(int32_t result, ZRef<ZString> text);

    // 1: result code, sent as its 32-bit pattern
    int32_t result() const { return m_result; }
    void setResult(int32_t value) { m_result = value; }
    // 2: text; written only when set
    ZString* text() const { return m_text.get(); }
    void setText(ZRef<ZString> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageError() = default;
    ~TLPInputMessageError() override;

private:
    int32_t m_result = 0;
    ZRef<ZString> m_text;
};
