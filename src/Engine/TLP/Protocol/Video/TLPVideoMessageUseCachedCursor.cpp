#include "Engine/TLP/Protocol/Video/TLPVideoMessageUseCachedCursor.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageUseCachedCursor);

TLPVideoMessageUseCachedCursor::~TLPVideoMessageUseCachedCursor() = default;

ZRef<TLPVideoMessageUseCachedCursor> TLPVideoMessageUseCachedCursor::init() {
    return ZRef<TLPVideoMessageUseCachedCursor>(new TLPVideoMessageUseCachedCursor());
}

ZRef<TLPVideoMessageUseCachedCursor> TLPVideoMessageUseCachedCursor::messageWith(int32_t slot) {
    ZRef<TLPVideoMessageUseCachedCursor> message = init();
    message->m_slot = slot;
    return message;
}

void* TLPVideoMessageUseCachedCursor::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageUseCachedCursor, TLPVideoMessage>(this, name);
}

ZResult TLPVideoMessageUseCachedCursor::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeInt32(m_slot, 1));
    return kZOK;
}

ZResult TLPVideoMessageUseCachedCursor::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeInt32(&m_slot, 1, 0));
    return kZOK;
}
