#include "Engine/TLP/Protocol/Input/TLPInputMessageSetDisplay.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageSetDisplay);

TLPInputMessageSetDisplay::~TLPInputMessageSetDisplay() = default;

ZRef<TLPInputMessageSetDisplay> TLPInputMessageSetDisplay::init() {
    return ZRef<TLPInputMessageSetDisplay>(new TLPInputMessageSetDisplay());
}

void* TLPInputMessageSetDisplay::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageSetDisplay, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageSetDisplay::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(m_displayId, 1));
    return kZOK;
}

ZResult TLPInputMessageSetDisplay::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_displayId, 1, 0));
    return kZOK;
}
