#include "Engine/TLP/Protocol/Input/TLPInputMessageUnicode.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageUnicode);

TLPInputMessageUnicode::~TLPInputMessageUnicode() = default;

ZRef<TLPInputMessageUnicode> TLPInputMessageUnicode::init() {
    return ZRef<TLPInputMessageUnicode>(new TLPInputMessageUnicode());
}

void TLPInputMessageUnicode::setText(ZRef<ZString> value) { m_text = std::move(value); }

void* TLPInputMessageUnicode::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageUnicode, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageUnicode::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_eventTime, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeString(m_text.get(), 2));
    return kZOK;
}

ZResult TLPInputMessageUnicode::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_eventTime, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeString(m_text, 2, 0));
    return kZOK;
}
