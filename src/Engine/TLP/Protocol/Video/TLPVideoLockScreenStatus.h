// TLPVideoLockScreenStatus: video message 13, whether the host's screen is
// locked and whether a screen locker can work on it.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoLockScreenStatus : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 13;

    static ZRef<TLPVideoLockScreenStatus> init();
    static ZRef<TLPVideoLockScreenStatus> messageWith(bool isLocked, bool isAvailable);

    // 1: the screen is locked
    bool isLocked() const { return m_isLocked; }
    // 2: a locker is available
    bool isAvailable() const { return m_isAvailable; }

    void* conformsTo(ZClassName name) override;
    // Field 0, then fields 1 and 2 as 0 or 1.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Both fields are required; any non-zero value reads as true.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoLockScreenStatus() = default;
    ~TLPVideoLockScreenStatus() override;

private:
    bool m_isLocked = false;
    bool m_isAvailable = false;
};
