// TLPVideoMessageNewCursorImage: video message 16, a new cursor image with its hot spot, the
// cache slot the viewer keeps it in and its scale.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class ZBitmap;

class TLPVideoMessageNewCursorImage : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 16;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageNewCursorImage> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageNewCursorImage> messageWith(ZRef<ZBitmap> image, int64_t hotSpotX, int64_t hotSpotY,
                                                           int64_t slot, double scale);

    // 1: the cursor image
    ZBitmap* image() const { return m_image.get(); }
    void setImage(ZRef<ZBitmap> value);
    // 2: hot-spot x, pixels
    int64_t hotSpotX() const { return m_hotSpotX; }
    void setHotSpotX(int64_t value) { m_hotSpotX = value; }
    // 3: hot-spot y, pixels
    int64_t hotSpotY() const { return m_hotSpotY; }
    void setHotSpotY(int64_t value) { m_hotSpotY = value; }
    // 4: cursor-cache slot; written only when 0 or more, -1 (no cache) when absent
    int64_t slot() const { return m_slot; }
    void setSlot(int64_t value) { m_slot = value; }
    // 5: scale factor of the image; 1.0 when absent
    double scale() const { return m_scale; }
    void setScale(double value) { m_scale = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageNewCursorImage() = default;
    ~TLPVideoMessageNewCursorImage() override;

private:
    ZRef<ZBitmap> m_image;
    int64_t m_hotSpotX = 0;
    int64_t m_hotSpotY = 0;
    int64_t m_slot = -1;
    double m_scale = 1.0;
};
