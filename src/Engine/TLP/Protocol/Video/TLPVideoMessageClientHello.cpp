#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientHello.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageClientHello);

TLPVideoMessageClientHello::~TLPVideoMessageClientHello() = default;

ZRef<TLPVideoMessageClientHello> TLPVideoMessageClientHello::init() {
    return ZRef<TLPVideoMessageClientHello>(new TLPVideoMessageClientHello());
}

void* TLPVideoMessageClientHello::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageClientHello, ZObject, MDataCoding>(this, name);
}

ZResult TLPVideoMessageClientHello::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_version, 1));
    return kZOK;
}

ZResult TLPVideoMessageClientHello::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_version, 1, 0));
    return kZOK;
}
