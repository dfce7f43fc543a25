#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageServerCaps.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardRecords.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPClipboardMessageServerCaps);

TLPClipboardMessageServerCaps::~TLPClipboardMessageServerCaps() = default;

ZRef<TLPClipboardMessageServerCaps> TLPClipboardMessageServerCaps::init() {
    return ZRef<TLPClipboardMessageServerCaps>(new TLPClipboardMessageServerCaps());
}

void* TLPClipboardMessageServerCaps::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPClipboardMessageServerCaps, TLPClipboardMessage>(this, name);
}

void TLPClipboardMessageServerCaps::setCapabilities(ZRef<ZDictionary> value) { m_capabilities = std::move(value); }

ZResult TLPClipboardMessageServerCaps::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(TLPClipboardRecords::encodeCapabilities(encoder, m_capabilities.get()));
    return kZOK;
}

ZResult TLPClipboardMessageServerCaps::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(TLPClipboardRecords::decodeCapabilities(decoder, m_capabilities));
    return kZOK;
}
