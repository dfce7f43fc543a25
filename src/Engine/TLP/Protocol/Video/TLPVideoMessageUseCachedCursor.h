// TLPVideoMessageUseCachedCursor: video message 17, switches the cursor to a cached image.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoMessageUseCachedCursor : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 17;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageUseCachedCursor> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageUseCachedCursor> messageWith(int32_t slot);

    // 1: cursor-cache slot whose image becomes the cursor
    int32_t slot() const { return m_slot; }
    void setSlot(int32_t value) { m_slot = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageUseCachedCursor() = default;
    ~TLPVideoMessageUseCachedCursor() override;

private:
    int32_t m_slot = 0;
};
