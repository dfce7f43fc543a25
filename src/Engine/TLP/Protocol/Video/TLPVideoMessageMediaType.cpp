#include "Engine/TLP/Protocol/Video/TLPVideoMessageMediaType.h"

#include "ArborMedia/Media/ZMediaType.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageMediaType);

TLPVideoMessageMediaType::~TLPVideoMessageMediaType() = default;

ZRef<TLPVideoMessageMediaType> TLPVideoMessageMediaType::init() {
    return ZRef<TLPVideoMessageMediaType>(new TLPVideoMessageMediaType());
}

ZRef<TLPVideoMessageMediaType> TLPVideoMessageMediaType::messageWith(int64_t subtype, ZRef<ZMediaType> mediaType) {
    ZRef<TLPVideoMessageMediaType> message = init();
    message->m_subtype = subtype;
    message->m_mediaType = std::move(mediaType);
    return message;
}

void TLPVideoMessageMediaType::setMediaType(ZRef<ZMediaType> value) { m_mediaType = std::move(value); }

void* TLPVideoMessageMediaType::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageMediaType, ZObject, MDataCoding>(this, name);
}

ZResult TLPVideoMessageMediaType::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_subtype, 1));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::encodeNested(encoder, m_mediaType.get(), 2));
    return kZOK;
}

ZResult TLPVideoMessageMediaType::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(TLPMessageCoding::decodeMediaType(decoder, 2, 0, m_mediaType));
    return kZOK;
}
