// TLPVideoMessageCursorLocation: video message 15, the cursor position (held as doubles, sent
// as floats).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoMessageCursorLocation : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 15;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageCursorLocation> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageCursorLocation> messageWith(double x, double y);

    // 1: cursor x
    double x() const { return m_x; }
    void setX(double value) { m_x = value; }
    // 2: cursor y
    double y() const { return m_y; }
    void setY(double value) { m_y = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageCursorLocation() = default;
    ~TLPVideoMessageCursorLocation() override;

private:
    double m_x = 0;
    double m_y = 0;
};
