#include "Engine/TLP/Protocol/Input/TLPInputMessageShortcut.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageShortcut);

TLPInputMessageShortcut::~TLPInputMessageShortcut() = default;

ZRef<TLPInputMessageShortcut> TLPInputMessageShortcut::init() {
    return ZRef<TLPInputMessageShortcut>(new TLPInputMessageShortcut());
}

void TLPInputMessageShortcut::setName(ZRef<ZString> value) { m_name = std::move(value); }

void* TLPInputMessageShortcut::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageShortcut, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageShortcut::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeString(m_name.get(), 1));
    return kZOK;
}

ZResult TLPInputMessageShortcut::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeString(m_name, 1, 0));
    return kZOK;
}
