#include "Engine/TLP/Protocol/Input/TLPInputMessageMouse.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageMouse);

TLPInputMessageMouse::~TLPInputMessageMouse() = default;

ZRef<TLPInputMessageMouse> TLPInputMessageMouse::init() {
    return ZRef<TLPInputMessageMouse>(new TLPInputMessageMouse());
}

void* TLPInputMessageMouse::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageMouse, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageMouse::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeDouble(m_eventTime, 1));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_x), 2));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_y), 3));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_buttons, 4));
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(m_pauseAfter, 5));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_secondX), 6));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_secondY), 7));
    return kZOK;
}

ZResult TLPInputMessageMouse::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_eventTime, 1, 0));
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 2, 0));
        m_x = value;
    }
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 3, 0));
        m_y = value;
    }
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_buttons, 4, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_pauseAfter, 5, 0));
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 6, 0));
        m_secondX = value;
    }
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 7, 0));
        m_secondY = value;
    }
    return kZOK;
}
