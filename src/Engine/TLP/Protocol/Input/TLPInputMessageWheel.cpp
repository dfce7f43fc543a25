#include "Engine/TLP/Protocol/Input/TLPInputMessageWheel.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageWheel);

TLPInputMessageWheel::~TLPInputMessageWheel() = default;

ZRef<TLPInputMessageWheel> TLPInputMessageWheel::init() {
    return ZRef<TLPInputMessageWheel>(new TLPInputMessageWheel());
}

void* TLPInputMessageWheel::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageWheel, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageWheel::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_eventTime, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeFloat(m_deltaX, 2));
    TLP_RETURN_IF_FAILED(encoder.encodeFloat(m_deltaY, 3));
    TLP_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_x), 4));
    TLP_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_y), 5));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_isPrecise, 6));
    return kZOK;
}

ZResult TLPInputMessageWheel::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_eventTime, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeFloat(&m_deltaX, 2, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeFloat(&m_deltaY, 3, 0));
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 4, 0));
        m_x = value;
    }
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 5, 0));
        m_y = value;
    }
    if (TLPMessageCoding::hasField(decoder, 6))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_isPrecise, 6, 0));
    return kZOK;
}
