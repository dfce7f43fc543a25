#include "Engine/TLP/Protocol/Input/TLPInputMessageClientCaps.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageClientCaps);

TLPInputMessageClientCaps::~TLPInputMessageClientCaps() = default;

ZRef<TLPInputMessageClientCaps> TLPInputMessageClientCaps::init() {
    return ZRef<TLPInputMessageClientCaps>(new TLPInputMessageClientCaps());
}

void* TLPInputMessageClientCaps::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageClientCaps, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageClientCaps::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    return kZOK;
}

ZResult TLPInputMessageClientCaps::decodeWithCoder(MDataDecoder& decoder) {
    (void)decoder;  // the body is the code alone
    return kZOK;
}
