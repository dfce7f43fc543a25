#include "Engine/TLP/Protocol/Video/TLPVideoMessageCursorLocation.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageCursorLocation);

TLPVideoMessageCursorLocation::~TLPVideoMessageCursorLocation() = default;

ZRef<TLPVideoMessageCursorLocation> TLPVideoMessageCursorLocation::init() {
    return ZRef<TLPVideoMessageCursorLocation>(new TLPVideoMessageCursorLocation());
}

ZRef<TLPVideoMessageCursorLocation> TLPVideoMessageCursorLocation::messageWith(double x, double y) {
    ZRef<TLPVideoMessageCursorLocation> message = init();
    message->m_x = x;
    message->m_y = y;
    return message;
}

void* TLPVideoMessageCursorLocation::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageCursorLocation, TLPVideoMessage>(this, name);
}

ZResult TLPVideoMessageCursorLocation::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_x), 1));
    TLP_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_y), 2));
    return kZOK;
}

ZResult TLPVideoMessageCursorLocation::decodeWithCoder(MDataDecoder& decoder) {
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 1, 0));
        m_x = value;
    }
    {
        float value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeFloat(&value, 2, 0));
        m_y = value;
    }
    return kZOK;
}
