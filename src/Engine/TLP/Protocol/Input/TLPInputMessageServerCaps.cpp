#include "Engine/TLP/Protocol/Input/TLPInputMessageServerCaps.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPInputMessageServerCaps);

TLPInputMessageServerCaps::~TLPInputMessageServerCaps() = default;

ZRef<TLPInputMessageServerCaps> TLPInputMessageServerCaps::init() {
    return ZRef<TLPInputMessageServerCaps>(new TLPInputMessageServerCaps());
}

ZRef<TLPInputMessageServerCaps> TLPInputMessageServerCaps::messageWith(uint8_t flag,
                                                                       std::vector<ZRef<ZString>> shortcuts,
                                                                       std::vector<int64_t> codes) {
    ZRef<TLPInputMessageServerCaps> message = init();
    message->m_flag = flag;
    message->m_shortcuts = std::move(shortcuts);
    message->m_codes = std::move(codes);
    return message;
}

void TLPInputMessageServerCaps::setShortcuts(std::vector<ZRef<ZString>> value) { m_shortcuts = std::move(value); }

void* TLPInputMessageServerCaps::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessageServerCaps, TLPInputMessage>(this, name);
}

ZResult TLPInputMessageServerCaps::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_flag, 1));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::encodeStringList(encoder, m_shortcuts, 2));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::encodeIntegerList(encoder, m_codes, 3));
    return kZOK;
}

ZResult TLPInputMessageServerCaps::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_flag, 1, 0));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::decodeStringList(decoder, 2, m_shortcuts));
    TLP_RETURN_IF_FAILED(TLPMessageCoding::decodeIntegerList(decoder, 3, m_codes));
    return kZOK;
}
