// TLPVideoLockScreen: video message 12, the viewer asks to lock (1) or unlock
// (any other value) the host's screen, with an optional text to show on it.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class ZString;

class TLPVideoLockScreen : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 12;

    // Every field zeroed, ready to be decoded into.
    static ZRef<TLPVideoLockScreen> init();
    // A message carrying the values given (the text retained; may be null).
    static ZRef<TLPVideoLockScreen> messageWith(uint8_t lock, ZRef<ZString> text);

    // 1: 1 locks, any other value unlocks
    uint8_t lock() const { return m_lock; }
    bool isLockRequest() const { return m_lock == 1; }
    // 2: the text shown on the locked screen, or null
    ZString* text() const { return m_text.get(); }

    void* conformsTo(ZClassName name) override;
    // Field 0, field 1, and field 2 only when there is a text.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Field 1 is required; field 2 is read when it occurs.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoLockScreen() = default;
    ~TLPVideoLockScreen() override;

private:
    uint8_t m_lock = 0;
    ZRef<ZString> m_text;
};
