#include "Engine/TLP/Protocol/Input/TLPInputMessageKeyboard.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageKeyboard);

TLPInputMessageKeyboard::~TLPInputMessageKeyboard() = default;

ZRef<TLPInputMessageKeyboard> TLPInputMessageKeyboard::init() {
    return ZRef<TLPInputMessageKeyboard>(new TLPInputMessageKeyboard());
}

void TLPInputMessageKeyboard::setCharacters(ZRef<ZString> value) { m_characters = std::move(value); }

void* TLPInputMessageKeyboard::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageKeyboard, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageKeyboard::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_eventTime, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeInt32(m_keySymbol, 2));
    if (m_characters)
        TLP_RETURN_IF_FAILED(encoder.encodeString(m_characters.get(), 3));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_isDown, 4));
    return kZOK;
}

ZResult TLPInputMessageKeyboard::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_eventTime, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeInt32(&m_keySymbol, 2, 0));
    if (TLPMessageCoding::hasField(decoder, 3))
        TLP_RETURN_IF_FAILED(decoder.decodeString(m_characters, 3, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_isDown, 4, 0));
    return kZOK;
}
