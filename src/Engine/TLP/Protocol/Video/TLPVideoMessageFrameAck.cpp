#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameAck.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageFrameAck);

TLPVideoMessageFrameAck::~TLPVideoMessageFrameAck() = default;

ZRef<TLPVideoMessageFrameAck> TLPVideoMessageFrameAck::init() {
    return ZRef<TLPVideoMessageFrameAck>(new TLPVideoMessageFrameAck());
}

void* TLPVideoMessageFrameAck::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageFrameAck, ZObject, MDataCoding>(this, name);
}

ZResult TLPVideoMessageFrameAck::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_value1, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_value2, 2));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_value3, 3));
    return kZOK;
}

ZResult TLPVideoMessageFrameAck::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_value1, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_value2, 2, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_value3, 3, 0));
    return kZOK;
}
