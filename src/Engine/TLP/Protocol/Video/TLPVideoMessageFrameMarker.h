// TLPVideoMessageFrameMarker: video message 14, a marker around the frames of one picture.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPVideoMessageFrameMarker : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 14;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageFrameMarker> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageFrameMarker> messageWith(bool marker);

    // 1: the marker, written as a 64-bit 1 or 0
    bool marker() const { return m_marker; }
    void setMarker(bool value) { m_marker = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageFrameMarker() = default;
    ~TLPVideoMessageFrameMarker() override;

private:
    bool m_marker = false;
};
