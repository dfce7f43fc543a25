#include "Engine/TLP/Protocol/Video/TLPVideoSetScreenSize.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"

Z_DEFINE_CLASS_NAME(TLPVideoSetScreenSize);

TLPVideoSetScreenSize::~TLPVideoSetScreenSize() = default;

ZRef<TLPVideoSetScreenSize> TLPVideoSetScreenSize::init() { return ZRef<TLPVideoSetScreenSize>(new TLPVideoSetScreenSize()); }

ZRef<TLPVideoSetScreenSize> TLPVideoSetScreenSize::messageWith(int64_t width, int64_t height) {
    ZRef<TLPVideoSetScreenSize> message = init();
    message->m_width = width;
    message->m_height = height;
    return message;
}

void* TLPVideoSetScreenSize::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoSetScreenSize, TLPVideoMessage>(this, name);
}

ZResult TLPVideoSetScreenSize::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeInteger(m_width, 1));
    Z_RETURN_IF_FAILED(encoder.encodeInteger(m_height, 2));
    return kZOK;
}

ZResult TLPVideoSetScreenSize::decodeWithCoder(MDataDecoder& decoder) {
    Z_RETURN_IF_FAILED(decoder.decodeInteger(&m_width, 1, 0));
    Z_RETURN_IF_FAILED(decoder.decodeInteger(&m_height, 2, 0));
    return kZOK;
}
