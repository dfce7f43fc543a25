#include "Engine/TLP/Protocol/Sound/TLPSoundMessageServerFormats.h"

#include "ArborMedia/Media/ZMediaType.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPSoundMessageServerFormats);

TLPSoundMessageServerFormats::~TLPSoundMessageServerFormats() = default;

ZRef<TLPSoundMessageServerFormats> TLPSoundMessageServerFormats::init() {
    return ZRef<TLPSoundMessageServerFormats>(new TLPSoundMessageServerFormats());
}

ZRef<TLPSoundMessageServerFormats> TLPSoundMessageServerFormats::messageWith(int64_t version,
                                                                             std::vector<ZRef<ZMediaType>> formats,
                                                                             std::vector<int64_t> requestCodes) {
    ZRef<TLPSoundMessageServerFormats> message = init();
    message->m_version = version;
    message->m_formats = std::move(formats);
    message->m_requestCodes = std::move(requestCodes);
    return message;
}

void TLPSoundMessageServerFormats::setFormats(std::vector<ZRef<ZMediaType>> value) { m_formats = std::move(value); }

void* TLPSoundMessageServerFormats::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSoundMessageServerFormats, ZObject, MDataCoding>(this, name);
}

ZResult TLPSoundMessageServerFormats::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeInt64(m_version, 1));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::encodeMediaTypes(encoder, m_formats, 2));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::encodeIntegerList(encoder, m_requestCodes, 3));
    return kZOK;
}

ZResult TLPSoundMessageServerFormats::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeInt64(&m_version, 1, 0));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::decodeMediaTypes(decoder, 2, m_formats));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::decodeIntegerList(decoder, 3, m_requestCodes));
    return kZOK;
}
