// TLPClipboardMessageData: clipboard message 4, the data of a transaction.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessage.h"

class TLClipboard;

class TLPClipboardMessageData : public TLPClipboardMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 4;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPClipboardMessageData> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPClipboardMessageData> messageWith(uint32_t transaction, ZRef<TLClipboard> clipboard);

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
    TLPClipboardMessageData() = default;
    ~TLPClipboardMessageData() override;

private:
    uint32_t m_transaction = 0;
    ZRef<TLClipboard> m_clipboard;
};
