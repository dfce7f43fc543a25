#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientHello.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPSoundMessageClientHello);

TLPSoundMessageClientHello::~TLPSoundMessageClientHello() = default;

ZRef<TLPSoundMessageClientHello> TLPSoundMessageClientHello::init() {
    return ZRef<TLPSoundMessageClientHello>(new TLPSoundMessageClientHello());
}

void* TLPSoundMessageClientHello::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSoundMessageClientHello, ZObject, MDataCoding>(this, name);
}

ZResult TLPSoundMessageClientHello::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_version, 1));
    return kZOK;
}

ZResult TLPSoundMessageClientHello::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_version, 1, 0));
    return kZOK;
}
