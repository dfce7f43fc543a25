// TLPInputMessageUnicode: input message 4, text to type.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class ZString;

class TLPInputMessageUnicode : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 4;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageUnicode> init();

    // 1: viewer value (an event time), not used by the host
    double eventTime() const { return m_eventTime; }
    void setEventTime(double value) { m_eventTime = value; }
    // 2: text to type
    ZString* text() const { return m_text.get(); }
    void setText(ZRef<ZString> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageUnicode() = default;
    ~TLPInputMessageUnicode() override;

private:
    double m_eventTime = 0;
    ZRef<ZString> m_text;
};
