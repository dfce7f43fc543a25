#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientFormats.h"

#include "ArborMedia/Media/ZMediaType.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPSoundMessageClientFormats);

TLPSoundMessageClientFormats::~TLPSoundMessageClientFormats() = default;

ZRef<TLPSoundMessageClientFormats> TLPSoundMessageClientFormats::init() {
    return ZRef<TLPSoundMessageClientFormats>(new TLPSoundMessageClientFormats());
}

void TLPSoundMessageClientFormats::setFormats(std::vector<ZRef<ZMediaType>> value) { m_formats = std::move(value); }

void* TLPSoundMessageClientFormats::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSoundMessageClientFormats, ZObject, MDataCoding>(this, name);
}

ZResult TLPSoundMessageClientFormats::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(m_value1, 1));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::encodeMediaTypes(encoder, m_formats, 2));
    return kZOK;
}

ZResult TLPSoundMessageClientFormats::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_value1, 1, 0));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::decodeMediaTypes(decoder, 2, m_formats));
    return kZOK;
}
