#include "Engine/TLP/Protocol/Video/TLPVideoStateChange.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoStateChange);

TLPVideoStateChange::~TLPVideoStateChange() = default;

ZRef<TLPVideoStateChange> TLPVideoStateChange::init() { return ZRef<TLPVideoStateChange>(new TLPVideoStateChange()); }

ZRef<TLPVideoStateChange> TLPVideoStateChange::messageWith(uint8_t state) {
    ZRef<TLPVideoStateChange> message = init();
    message->m_state = state;
    return message;
}

void* TLPVideoStateChange::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoStateChange, TLPVideoMessage>(this, name);
}

ZResult TLPVideoStateChange::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_state, 1));
    return kZOK;
}

ZResult TLPVideoStateChange::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_state, 1, 0));
    return kZOK;
}
