#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameMarker.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageFrameMarker);

TLPVideoMessageFrameMarker::~TLPVideoMessageFrameMarker() = default;

ZRef<TLPVideoMessageFrameMarker> TLPVideoMessageFrameMarker::init() {
    return ZRef<TLPVideoMessageFrameMarker>(new TLPVideoMessageFrameMarker());
}

ZRef<TLPVideoMessageFrameMarker> TLPVideoMessageFrameMarker::messageWith(bool marker) {
    ZRef<TLPVideoMessageFrameMarker> message = init();
    message->m_marker = marker;
    return message;
}

void* TLPVideoMessageFrameMarker::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageFrameMarker, ZObject, MDataCoding>(this, name);
}

ZResult TLPVideoMessageFrameMarker::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeInt64(m_marker ? 1 : 0, 1));
    return kZOK;
}

ZResult TLPVideoMessageFrameMarker::decodeWithCoder(MDataDecoder& decoder) {
    {
        int64_t value = 0;
        Z_RETURN_IF_FAILED(decoder.decodeInt64(&value, 1, 0));
        m_marker = value != 0;  // any non-zero value reads as 1
    }
    return kZOK;
}
