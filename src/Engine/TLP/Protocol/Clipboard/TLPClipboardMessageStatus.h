// TLPClipboardMessageStatus: clipboard message 5, how a transaction ended on the host: 0
// done, 1 filling the host clipboard failed, 2 keeping or placing a promise
// failed, 6 reading the host clipboard failed.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessage.h"

class TLPClipboardMessageStatus : public TLPClipboardMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 5;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPClipboardMessageStatus> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPClipboardMessageStatus> messageWith(uint32_t transaction, uint8_t status);

    // 1: transaction number
    uint32_t transaction() const { return m_transaction; }
    void setTransaction(uint32_t value) { m_transaction = value; }
    // 2: status
    uint8_t status() const { return m_status; }
    void setStatus(uint8_t value) { m_status = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPClipboardMessageStatus() = default;
    ~TLPClipboardMessageStatus() override;

private:
    uint32_t m_transaction = 0;
    uint8_t m_status = 0;
};
