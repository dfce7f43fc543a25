// TLPVideoSetScreenSize: video message 21, the viewer's request for another
// screen size from the capture source.
#pragma once

#include <cstdint>

#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoSetScreenSize : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 21;

    // Every field zeroed, ready to be decoded into.
    static ZRef<TLPVideoSetScreenSize> init();
    static ZRef<TLPVideoSetScreenSize> messageWith(int64_t width, int64_t height);

    // 1: width
    int64_t width() const { return m_width; }
    // 2: height
    int64_t height() const { return m_height; }

    void* conformsTo(ZClassName name) override;
    // Field 0, then fields 1 and 2 as signed integers.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Fields 1 and 2; stops at the first failure.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoSetScreenSize() = default;
    ~TLPVideoSetScreenSize() override;

private:
    int64_t m_width = 0;
    int64_t m_height = 0;
};
