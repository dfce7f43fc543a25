#include "Engine/TLP/Protocol/Input/TLPInputMessageTabletProximity.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageTabletProximity);

TLPInputMessageTabletProximity::~TLPInputMessageTabletProximity() = default;

ZRef<TLPInputMessageTabletProximity> TLPInputMessageTabletProximity::init() {
    return ZRef<TLPInputMessageTabletProximity>(new TLPInputMessageTabletProximity());
}

void* TLPInputMessageTabletProximity::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageTabletProximity, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageTabletProximity::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(m_isEntering, 1));
    Z_RETURN_IF_FAILED(encoder.encodeDouble(m_eventTime, 2));
    Z_RETURN_IF_FAILED(encoder.encodeUInt64(m_value3, 3));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_presenceMask, 4));
    Z_RETURN_IF_FAILED(encoder.encodeUInt16(m_deviceKind, 5));
    if ((m_presenceMask & 0x80) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_x), 6));
    if ((m_presenceMask & 0x80) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_y), 7));
    if ((m_presenceMask & 0x1) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt32(m_himetricX, 8));
    if ((m_presenceMask & 0x1) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeInt32(m_himetricY, 9));
    if ((m_presenceMask & 0x8) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeDouble(m_tiltX, 10));
    if ((m_presenceMask & 0x8) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeDouble(m_tiltY, 11));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeUInt16(m_value12, 12));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeUInt16(m_value13, 13));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeUInt16(m_value14, 14));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeUInt16(m_value15, 15));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeUInt16(m_value16, 16));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_value17, 17));
    if ((m_presenceMask & 0x100) != 0)
        Z_RETURN_IF_FAILED(encoder.encodeUInt64(m_value18, 18));
    return kZOK;
}

ZResult TLPInputMessageTabletProximity::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_isEntering, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_eventTime, 2, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt64(&m_value3, 3, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_presenceMask, 4, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt16(&m_deviceKind, 5, 0));
    if (TLPMessageCoding::hasField(decoder, 6)) {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 6, 0));
        m_x = value;
    }
    if (TLPMessageCoding::hasField(decoder, 7)) {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 7, 0));
        m_y = value;
    }
    if (TLPMessageCoding::hasField(decoder, 8))
        TLP_RETURN_IF_FAILED(decoder.decodeInt32(&m_himetricX, 8, 0));
    if (TLPMessageCoding::hasField(decoder, 9))
        TLP_RETURN_IF_FAILED(decoder.decodeInt32(&m_himetricY, 9, 0));
    if (TLPMessageCoding::hasField(decoder, 10))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_tiltX, 10, 0));
    if (TLPMessageCoding::hasField(decoder, 11))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_tiltY, 11, 0));
    if (TLPMessageCoding::hasField(decoder, 12))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt16(&m_value12, 12, 0));
    if (TLPMessageCoding::hasField(decoder, 13))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt16(&m_value13, 13, 0));
    if (TLPMessageCoding::hasField(decoder, 14))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt16(&m_value14, 14, 0));
    if (TLPMessageCoding::hasField(decoder, 15))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt16(&m_value15, 15, 0));
    if (TLPMessageCoding::hasField(decoder, 16))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt16(&m_value16, 16, 0));
    if (TLPMessageCoding::hasField(decoder, 17))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_value17, 17, 0));
    if (TLPMessageCoding::hasField(decoder, 18))
        TLP_RETURN_IF_FAILED(decoder.decodeUInt64(&m_value18, 18, 0));
    return kZOK;
}
