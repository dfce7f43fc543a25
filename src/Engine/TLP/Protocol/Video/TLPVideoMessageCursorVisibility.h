// TLPVideoMessageCursorVisibility: video message 18, shows or hides the cursor.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoMessageCursorVisibility : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 18;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageCursorVisibility> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageCursorVisibility> messageWith(bool isVisible);

    // 1: 1 visible, 0 hidden
    bool isVisible() const { return m_isVisible; }
    void setIsVisible(bool value) { m_isVisible = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageCursorVisibility() = default;
    ~TLPVideoMessageCursorVisibility() override;

private:
    bool m_isVisible = false;
};
