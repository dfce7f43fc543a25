// TLPClipboardMessageDataRequest: clipboard message 3, a request for the data of the listed
// types of a transaction; an empty list asks for the whole clipboard.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessage.h"

class TLClipboard;

class TLPClipboardMessageDataRequest : public TLPClipboardMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 3;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPClipboardMessageDataRequest> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPClipboardMessageDataRequest> messageWith(uint32_t transaction, ZRef<TLClipboard> clipboard);

    // 1: transaction number
    uint32_t transaction() const { return m_transaction; }
    void setTransaction(uint32_t value) { m_transaction = value; }
    // 2: the types, with their data where there is any; the reader makes a new TLClipboard
    TLClipboard* clipboard() const { return m_clipboard.get(); }
    void setClipboard(ZRef<TLClipboard> value);

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPClipboardMessageDataRequest() = default;
    ~TLPClipboardMessageDataRequest() override;

private:
    uint32_t m_transaction = 0;
    ZRef<TLClipboard> m_clipboard;
};
