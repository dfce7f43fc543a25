#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessagePromises.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardRecords.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPClipboardMessagePromises);

TLPClipboardMessagePromises::~TLPClipboardMessagePromises() = default;

ZRef<TLPClipboardMessagePromises> TLPClipboardMessagePromises::init() {
    return ZRef<TLPClipboardMessagePromises>(new TLPClipboardMessagePromises());
}

ZRef<TLPClipboardMessagePromises> TLPClipboardMessagePromises::messageWith(uint32_t transaction,
                                                                           ZRef<TLClipboard> clipboard) {
    ZRef<TLPClipboardMessagePromises> message = init();
    message->m_transaction = transaction;
    message->m_clipboard = std::move(clipboard);
    return message;
}

void TLPClipboardMessagePromises::setClipboard(ZRef<TLClipboard> value) { m_clipboard = std::move(value); }

void* TLPClipboardMessagePromises::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPClipboardMessagePromises, TLPClipboardMessage>(this, name);
}

ZResult TLPClipboardMessagePromises::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(m_transaction, 1));
    TLP_RETURN_IF_FAILED(TLPClipboardRecords::encodeContents(encoder, m_clipboard.get(), 2));
    return kZOK;
}

ZResult TLPClipboardMessagePromises::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_transaction, 1, 0));
    TLP_RETURN_IF_FAILED(TLPClipboardRecords::decodeContents(decoder, 2, m_clipboard));
    return kZOK;
}
