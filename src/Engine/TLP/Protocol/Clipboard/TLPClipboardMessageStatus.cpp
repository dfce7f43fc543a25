#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessageStatus.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPClipboardMessageStatus);

TLPClipboardMessageStatus::~TLPClipboardMessageStatus() = default;

ZRef<TLPClipboardMessageStatus> TLPClipboardMessageStatus::init() {
    return ZRef<TLPClipboardMessageStatus>(new TLPClipboardMessageStatus());
}

ZRef<TLPClipboardMessageStatus> TLPClipboardMessageStatus::messageWith(uint32_t transaction, uint8_t status) {
    ZRef<TLPClipboardMessageStatus> message = init();
    message->m_transaction = transaction;
    message->m_status = status;
    return message;
}

void* TLPClipboardMessageStatus::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPClipboardMessageStatus, TLPClipboardMessage>(this, name);
}

ZResult TLPClipboardMessageStatus::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(m_transaction, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_status, 2));
    return kZOK;
}

ZResult TLPClipboardMessageStatus::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_transaction, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&m_status, 2, 0));
    return kZOK;
}
