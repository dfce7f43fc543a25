#include "Engine/TLP/Protocol/Sound/TLPSoundMessageError.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPSoundMessageError);

TLPSoundMessageError::~TLPSoundMessageError() = default;

ZRef<TLPSoundMessageError> TLPSoundMessageError::init() {
    return ZRef<TLPSoundMessageError>(new TLPSoundMessageError());
}

ZRef<TLPSoundMessageError> TLPSoundMessageError::messageWith(int32_t result, ZRef<ZString> text) {
    ZRef<TLPSoundMessageError> message = init();
    message->m_result = result;
    message->m_text = std::move(text);
    return message;
}

void TLPSoundMessageError::setText(ZRef<ZString> value) { m_text = std::move(value); }

void* TLPSoundMessageError::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSoundMessageError, ZObject, MDataCoding>(this, name);
}

ZResult TLPSoundMessageError::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_result, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeString(m_text.get(), 2));
    return kZOK;
}

ZResult TLPSoundMessageError::decodeWithCoder(MDataDecoder& decoder) {
    {
        int64_t value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&value, 1, 0));
        m_result = static_cast<int32_t>(value);
    }
    TLP_RETURN_IF_FAILED(decoder.decodeString(m_text, 2, 0));
    return kZOK;
}
