#include "Engine/TLP/Protocol/Video/TLPVideoMessageStartVideo.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRecords.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageStartVideo);

TLPVideoMessageStartVideo::~TLPVideoMessageStartVideo() = default;

ZRef<TLPVideoMessageStartVideo> TLPVideoMessageStartVideo::init() {
    return ZRef<TLPVideoMessageStartVideo>(new TLPVideoMessageStartVideo());
}

ZRef<TLPVideoMessageStartVideo> TLPVideoMessageStartVideo::messageWith(
    uint32_t displayId, ZIntRect sourceRect, ZIntSize destinationSize, int64_t pictureMode,
    std::vector<int64_t> formats, int32_t value6, int32_t value7, int64_t h264Width, int64_t h264Height,
    int32_t value10, int32_t value11, int64_t hevcWidth, int64_t hevcHeight, int64_t h264MacroblockBudget,
    int64_t hevcMacroblockBudget) {
    ZRef<TLPVideoMessageStartVideo> message = init();
    message->m_displayId = displayId;
    message->m_sourceRect = sourceRect;
    message->m_destinationSize = destinationSize;
    message->m_pictureMode = pictureMode;
    message->m_formats = std::move(formats);
    message->m_value6 = value6;
    message->m_value7 = value7;
    message->m_h264Width = h264Width;
    message->m_h264Height = h264Height;
    message->m_value10 = value10;
    message->m_value11 = value11;
    message->m_hevcWidth = hevcWidth;
    message->m_hevcHeight = hevcHeight;
    message->m_h264MacroblockBudget = h264MacroblockBudget;
    message->m_hevcMacroblockBudget = hevcMacroblockBudget;
    return message;
}

void* TLPVideoMessageStartVideo::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageStartVideo, ZObject, MDataCoding>(this, name);
}

ZResult TLPVideoMessageStartVideo::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_displayId, 1));
    Z_RETURN_IF_FAILED(TLPVideoRecords::encodeRect(encoder, m_sourceRect, 2));
    Z_RETURN_IF_FAILED(TLPVideoRecords::encodeSize(encoder, m_destinationSize, 3));
    Z_RETURN_IF_FAILED(encoder.encodeInt64(m_pictureMode, 4));
    Z_RETURN_IF_FAILED(TLPMessageCoding::encodeIntegerList(encoder, m_formats, 5));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value6, 6));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value7, 7));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_h264Width), 8));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_h264Height), 9));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value10, 10));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(m_value11, 11));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_hevcWidth), 12));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_hevcHeight), 13));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_h264MacroblockBudget), 14));
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_hevcMacroblockBudget), 15));
    return kZOK;
}

ZResult TLPVideoMessageStartVideo::decodeWithCoder(MDataDecoder& decoder) {
    Z_RETURN_IF_FAILED(decoder.decodeUInt32(&m_displayId, 1, 0));
    Z_RETURN_IF_FAILED(TLPVideoRecords::decodeRect(decoder, 2, m_sourceRect));
    Z_RETURN_IF_FAILED(TLPVideoRecords::decodeSize(decoder, 3, m_destinationSize));
    if (TLPMessageCoding::hasField(decoder, 4))
        Z_RETURN_IF_FAILED(decoder.decodeInt64(&m_pictureMode, 4, 0));
    Z_RETURN_IF_FAILED(TLPMessageCoding::decodeIntegerList(decoder, 5, m_formats));
    if (TLPMessageCoding::hasField(decoder, 6))
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value6, 6, 0));
    if (TLPMessageCoding::hasField(decoder, 6))
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value7, 7, 0));
    if (TLPMessageCoding::hasField(decoder, 6)) {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 8, 0));
        m_h264Width = value;
    }
    if (TLPMessageCoding::hasField(decoder, 6)) {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 9, 0));
        m_h264Height = value;
    }
    if (TLPMessageCoding::hasField(decoder, 10))
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value10, 10, 0));
    if (TLPMessageCoding::hasField(decoder, 10))
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&m_value11, 11, 0));
    if (TLPMessageCoding::hasField(decoder, 10)) {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 12, 0));
        m_hevcWidth = value;
    }
    if (TLPMessageCoding::hasField(decoder, 10)) {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 13, 0));
        m_hevcHeight = value;
    }
    if (TLPMessageCoding::hasField(decoder, 14)) {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 14, 0));
        m_h264MacroblockBudget = value;
    }
    if (TLPMessageCoding::hasField(decoder, 14)) {
        int32_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt32(&value, 15, 0));
        m_hevcMacroblockBudget = value;
    }
    return kZOK;
}
