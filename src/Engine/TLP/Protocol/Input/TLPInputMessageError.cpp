#include "Engine/TLP/Protocol/Input/TLPInputMessageError.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageError);

TLPInputMessageError::~TLPInputMessageError() = default;

ZRef<TLPInputMessageError> TLPInputMessageError::init() {
    return ZRef<TLPInputMessageError>(new TLPInputMessageError());
}

ZRef<TLPInputMessageError> TLPInputMessageError::messageWith(int32_t result, ZRef<ZString> text) {
    ZRef<TLPInputMessageError> message = init();
    message->m_result = result;
    message->m_text = std::move(text);
    return message;
}

void TLPInputMessageError::setText(ZRef<ZString> value) { m_text = std::move(value); }

void* TLPInputMessageError::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageError, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageError::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(static_cast<uint32_t>(m_result), 1));
    if (m_text)
        Z_RETURN_IF_FAILED(encoder.encodeString(m_text.get(), 2));
    return kZOK;
}

ZResult TLPInputMessageError::decodeWithCoder(MDataDecoder& decoder) {
    {
        uint32_t value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&value, 1, 0));
        m_result = static_cast<int32_t>(value);
    }
    if (TLPMessageCoding::hasField(decoder, 2))
        TLP_RETURN_IF_FAILED(decoder.decodeString(m_text, 2, 0));
    return kZOK;
}
