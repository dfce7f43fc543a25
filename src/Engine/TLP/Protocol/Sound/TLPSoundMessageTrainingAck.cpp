#include "Engine/TLP/Protocol/Sound/TLPSoundMessageTrainingAck.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPSoundMessageTrainingAck);

TLPSoundMessageTrainingAck::~TLPSoundMessageTrainingAck() = default;

ZRef<TLPSoundMessageTrainingAck> TLPSoundMessageTrainingAck::init() {
    return ZRef<TLPSoundMessageTrainingAck>(new TLPSoundMessageTrainingAck());
}

void* TLPSoundMessageTrainingAck::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSoundMessageTrainingAck, ZObject, MDataCoding>(this, name);
}

ZResult TLPSoundMessageTrainingAck::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_value1, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_value2, 2));
    return kZOK;
}

ZResult TLPSoundMessageTrainingAck::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_value1, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_value2, 2, 0));
    return kZOK;
}
