#include "Engine/TLP/Protocol/Input/TLPInputMessageTabletPoint.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageTabletPoint);

TLPInputMessageTabletPoint::~TLPInputMessageTabletPoint() = default;

ZRef<TLPInputMessageTabletPoint> TLPInputMessageTabletPoint::init() {
    return ZRef<TLPInputMessageTabletPoint>(new TLPInputMessageTabletPoint());
}

void* TLPInputMessageTabletPoint::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageTabletPoint, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageTabletPoint::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_x), 1));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_y), 2));
    Z_RETURN_IF_FAILED(encoder.encodeDouble(m_eventTime, 3));
    Z_RETURN_IF_FAILED(encoder.encodeUInt64(m_value4, 4));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_presenceMask, 5));
    Z_RETURN_IF_FAILED(encoder.encodeUInt16(m_deviceKind, 6));
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(m_isTouching, 7));
    Z_RETURN_IF_FAILED(encoder.encodeUInt16(m_penButtons, 8));
    if ((m_presenceMask & 0x8) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeDouble(m_tiltX, 9));
    if ((m_presenceMask & 0x10) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeDouble(m_tiltY, 10));
    if ((m_presenceMask & 0x4) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeDouble(m_pressure, 11));
    if ((m_presenceMask & 0x40) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt16(m_value12, 12));
    if ((m_presenceMask & 0x20) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeDouble(m_rotation, 13));
    if ((m_presenceMask & 0x1) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt32(m_himetricX, 14));
    if ((m_presenceMask & 0x1) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt32(m_himetricY, 15));
    if ((m_presenceMask & 0x2) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value16, 16));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt16(m_value17, 17));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt16(m_value18, 18));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt16(m_value19, 19));
    return kZOK;
}

ZResult TLPInputMessageTabletPoint::decodeWithCoder(MDataDecoder& decoder) {
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 1, 0));
        m_x = value;
    }
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 2, 0));
        m_y = value;
    }
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_eventTime, 3, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt64(&m_value4, 4, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_presenceMask, 5, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt16(&m_deviceKind, 6, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_isTouching, 7, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt16(&m_penButtons, 8, 0));
    if (TLPMessageCoding::hasField(decoder, 9))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_tiltX, 9, 0));
    if (TLPMessageCoding::hasField(decoder, 10))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_tiltY, 10, 0));
    if (TLPMessageCoding::hasField(decoder, 11))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_pressure, 11, 0));
    if (TLPMessageCoding::hasField(decoder, 12))
        TLP_RETURN_IF_FAILED(decoder.decodeInt16(&m_value12, 12, 0));
    if (TLPMessageCoding::hasField(decoder, 13))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_rotation, 13, 0));
    if (TLPMessageCoding::hasField(decoder, 14))
        TLP_RETURN_IF_FAILED(decoder.decodeInt32(&m_himetricX, 14, 0));
    if (TLPMessageCoding::hasField(decoder, 15))
        TLP_RETURN_IF_FAILED(decoder.decodeInt32(&m_himetricY, 15, 0));
    if (TLPMessageCoding::hasField(decoder, 16))
        TLP_RETURN_IF_FAILED(decoder.decodeInt32(&m_value16, 16, 0));
    if (TLPMessageCoding::hasField(decoder, 17))
        TLP_RETURN_IF_FAILED(decoder.decodeInt16(&m_value17, 17, 0));
    if (TLPMessageCoding::hasField(decoder, 18))
        TLP_RETURN_IF_FAILED(decoder.decodeInt16(&m_value18, 18, 0));
    if (TLPMessageCoding::hasField(decoder, 19))
        TLP_RETURN_IF_FAILED(decoder.decodeInt16(&m_value19, 19, 0));
    return kZOK;
}
