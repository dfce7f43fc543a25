#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSample.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPSoundMessageSample);

TLPSoundMessageSample::~TLPSoundMessageSample() = default;

ZRef<TLPSoundMessageSample> TLPSoundMessageSample::init() {
    return ZRef<TLPSoundMessageSample>(new TLPSoundMessageSample());
}

ZRef<TLPSoundMessageSample> TLPSoundMessageSample::messageWith(int64_t streamNumber, ZRef<ZMediaSample> sample,
                                                               int64_t encodeTime, ZRef<ZString> codecName) {
    ZRef<TLPSoundMessageSample> message = init();
    message->m_streamNumber = streamNumber;
    message->m_sample = std::move(sample);
    message->m_encodeTime = encodeTime;
    message->m_codecName = std::move(codecName);
    return message;
}

void TLPSoundMessageSample::setSample(ZRef<ZMediaSample> value) { m_sample = std::move(value); }

void TLPSoundMessageSample::setCodecName(ZRef<ZString> value) { m_codecName = std::move(value); }

void* TLPSoundMessageSample::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSoundMessageSample, ZObject, MDataCoding>(this, name);
}

ZResult TLPSoundMessageSample::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_streamNumber, 1));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::encodeNested(encoder, m_sample.get(), 2));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_encodeTime, 3));
    if (m_codecName)
        TLP_RETURN_IF_FAILED(encoder.encodeString(m_codecName.get(), 4));
    return kZOK;
}

ZResult TLPSoundMessageSample::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_streamNumber, 1, 0));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::decodeMediaSample(decoder, 2, m_sample));
    if (TLPMessageCoding::hasField(decoder, 3))
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_encodeTime, 3, 0));
    if (TLPMessageCoding::hasField(decoder, 4))
        TLP_RETURN_IF_FAILED(decoder.decodeString(m_codecName, 4, 0));
    return kZOK;
}
