// TLPSoundMessageError: sound message 7, a failure of the host's sound.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZString;

class TLPSoundMessageError : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 7;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPSoundMessageError> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPSoundMessageError> messageWith(int32_t result, ZRef<ZString> text);

    // 1: result code, sign-extended to 64 bits
    int32_t result() const { return m_result; }
    void setResult(int32_t value) { m_result = value; }
    // 2: text
    ZString* text() const { return m_text.get(); }
    void setText(ZRef<ZString> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPSoundMessageError() = default;
    ~TLPSoundMessageError() override;

private:
    int32_t m_result = 0;
    ZRef<ZString> m_text;
};
