#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageClientCaps.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardRecords.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPClipboardMessageClientCaps);

TLPClipboardMessageClientCaps::~TLPClipboardMessageClientCaps() = default;

ZRef<TLPClipboardMessageClientCaps> TLPClipboardMessageClientCaps::init() {
    return ZRef<TLPClipboardMessageClientCaps>(new TLPClipboardMessageClientCaps());
}

void* TLPClipboardMessageClientCaps::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPClipboardMessageClientCaps, TLPClipboardMessage>(this, name);
}

void TLPClipboardMessageClientCaps::setCapabilities(ZRef<ZDictionary> value) { m_capabilities = std::move(value); }

ZResult TLPClipboardMessageClientCaps::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(TLPClipboardRecords::encodeCapabilities(encoder, m_capabilities.get()));
    return kZOK;
}

ZResult TLPClipboardMessageClientCaps::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(TLPClipboardRecords::decodeCapabilities(decoder, m_capabilities));
    return kZOK;
}
