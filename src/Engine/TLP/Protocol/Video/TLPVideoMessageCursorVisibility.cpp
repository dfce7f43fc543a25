#include "Engine/TLP/Protocol/Video/TLPVideoMessageCursorVisibility.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageCursorVisibility);

TLPVideoMessageCursorVisibility::~TLPVideoMessageCursorVisibility() = default;

ZRef<TLPVideoMessageCursorVisibility> TLPVideoMessageCursorVisibility::init() {
    return ZRef<TLPVideoMessageCursorVisibility>(new TLPVideoMessageCursorVisibility());
}

ZRef<TLPVideoMessageCursorVisibility> TLPVideoMessageCursorVisibility::messageWith(bool isVisible) {
    ZRef<TLPVideoMessageCursorVisibility> message = init();
    message->m_isVisible = isVisible;
    return message;
}

void* TLPVideoMessageCursorVisibility::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageCursorVisibility, TLPVideoMessage>(this, name);
}

ZResult TLPVideoMessageCursorVisibility::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_isVisible ? 1 : 0, 1));
    return kZOK;
}

ZResult TLPVideoMessageCursorVisibility::decodeWithCoder(MDataDecoder& decoder) {
    {
        int64_t value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeInt64(&value, 1, 0));
        m_isVisible = value != 0;  // any non-zero value reads as 1
    }
    return kZOK;
}
