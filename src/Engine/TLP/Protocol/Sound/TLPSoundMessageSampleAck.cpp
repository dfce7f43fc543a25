#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSampleAck.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPSoundMessageSampleAck);

TLPSoundMessageSampleAck::~TLPSoundMessageSampleAck() = default;

ZRef<TLPSoundMessageSampleAck> TLPSoundMessageSampleAck::init() {
    return ZRef<TLPSoundMessageSampleAck>(new TLPSoundMessageSampleAck());
}

void* TLPSoundMessageSampleAck::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSoundMessageSampleAck, ZObject, MDataCoding>(this, name);
}

ZResult TLPSoundMessageSampleAck::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_timestamp, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_bufferedMicroseconds, 2));
    return kZOK;
}

ZResult TLPSoundMessageSampleAck::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_timestamp, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_bufferedMicroseconds, 2, 0));
    return kZOK;
}
