#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientInfo.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageClientInfo);

TLPVideoMessageClientInfo::~TLPVideoMessageClientInfo() = default;

ZRef<TLPVideoMessageClientInfo> TLPVideoMessageClientInfo::init() {
    return ZRef<TLPVideoMessageClientInfo>(new TLPVideoMessageClientInfo());
}

void* TLPVideoMessageClientInfo::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageClientInfo, TLPVideoMessage>(this, name);
}

ZResult TLPVideoMessageClientInfo::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(TLPMessageCoding::encodeIntegerList(encoder, m_formats, 1));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value2, 2));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value3, 3));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_h264MaxWidth), 4));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_h264MaxHeight), 5));
    Z_RETURN_IF_FAILED(TLPMessageCoding::encodeIntegerList(encoder, m_features, 6));
    Z_RETURN_IF_FAILED(encoder.encodeInt64(m_cursorCacheSize, 7));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value8, 8));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value9, 9));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_hevcMaxWidth), 10));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_hevcMaxHeight), 11));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value12, 12));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value13, 13));
    return kZOK;
}

ZResult TLPVideoMessageClientInfo::decodeWithCoder(MDataDecoder& decoder) {
    Z_RETURN_IF_FAILED(TLPMessageCoding::decodeIntegerList(decoder, 1, m_formats));
    Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value2, 2, 0));
    Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value3, 3, 0));
    {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 4, 0));
        m_h264MaxWidth = value;
    }
    {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 5, 0));
        m_h264MaxHeight = value;
    }
    Z_RETURN_IF_FAILED(TLPMessageCoding::decodeIntegerList(decoder, 6, m_features));
    Z_RETURN_IF_FAILED(decoder.decodeInt64(&m_cursorCacheSize, 7, 0));
    if (TLPMessageCoding::hasField(decoder, 8))
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value8, 8, 0));
    if (TLPMessageCoding::hasField(decoder, 8))
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value9, 9, 0));
    if (TLPMessageCoding::hasField(decoder, 10)) {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 10, 0));
        m_hevcMaxWidth = value;
    }
    if (TLPMessageCoding::hasField(decoder, 10)) {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 11, 0));
        m_hevcMaxHeight = value;
    }
    if (TLPMessageCoding::hasField(decoder, 12))
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value12, 12, 0));
    if (TLPMessageCoding::hasField(decoder, 12))
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value13, 13, 0));
    return kZOK;
}
