#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameData.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageFrameData);

TLPVideoMessageFrameData::~TLPVideoMessageFrameData() = default;

ZRef<TLPVideoMessageFrameData> TLPVideoMessageFrameData::init() {
    return ZRef<TLPVideoMessageFrameData>(new TLPVideoMessageFrameData());
}

void TLPVideoMessageFrameData::setSample(ZRef<ZMediaSample> value) { m_sample = std::move(value); }

void TLPVideoMessageFrameData::setEncoderName(ZRef<ZString> value) { m_encoderName = std::move(value); }

void TLPVideoMessageFrameData::setSourceName(ZRef<ZString> value) { m_sourceName = std::move(value); }

void* TLPVideoMessageFrameData::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageFrameData, ZObject, MDataCoding>(this, name);
}

ZResult TLPVideoMessageFrameData::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(m_subtype, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(m_reserved, 2));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::encodeNested(encoder, m_sample.get(), 3));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_expectsAck ? 1 : 0, 4));
    if (m_hasStatistics)
        TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_captureLatency, 5));
    if (m_hasStatistics)
        TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_encodeTime, 6));
    if (m_hasStatistics && m_hasQuality)
        TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_quality, 7));
    if (m_hasStatistics && m_encoderName)
        TLP_RETURN_IF_FAILED(encoder.encodeString(m_encoderName.get(), 8));
    if (m_hasStatistics)
        TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_encoderValue, 9));
    if (m_hasStatistics && m_sourceName)
        TLP_RETURN_IF_FAILED(encoder.encodeString(m_sourceName.get(), 10));
    if (m_hasStatistics && m_hasBitRate)
        TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_bitRate, 11));
    if (m_hasStatistics)
        TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_totalTime, 12));
    return kZOK;
}

ZResult TLPVideoMessageFrameData::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(TLPMessageCoding::decodeMediaSample(decoder, 3, m_sample));
    {
        int64_t value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&value, 4, 0));
        m_expectsAck = value != 0;  // any non-zero value reads as 1
    }
    if (TLPMessageCoding::hasField(decoder, 5))
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_captureLatency, 5, 0));
    if (TLPMessageCoding::hasField(decoder, 6))
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_encodeTime, 6, 0));
    if (TLPMessageCoding::hasField(decoder, 7))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_quality, 7, 0));
    if (TLPMessageCoding::hasField(decoder, 8))
        TLP_RETURN_IF_FAILED(decoder.decodeString(m_encoderName, 8, 0));
    if (TLPMessageCoding::hasField(decoder, 9))
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_encoderValue, 9, 0));
    if (TLPMessageCoding::hasField(decoder, 10))
        TLP_RETURN_IF_FAILED(decoder.decodeString(m_sourceName, 10, 0));
    if (TLPMessageCoding::hasField(decoder, 11))
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_bitRate, 11, 0));
    if (TLPMessageCoding::hasField(decoder, 12))
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_totalTime, 12, 0));
    m_hasStatistics = TLPMessageCoding::hasField(decoder, 5);
    m_hasQuality = TLPMessageCoding::hasField(decoder, 7);
    m_hasBitRate = TLPMessageCoding::hasField(decoder, 11);
    return kZOK;
}
