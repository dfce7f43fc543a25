#include "Engine/TLP/Protocol/Video/TLPVideoMessageNewCursorImage.h"

#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRecords.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageNewCursorImage);

TLPVideoMessageNewCursorImage::~TLPVideoMessageNewCursorImage() = default;

ZRef<TLPVideoMessageNewCursorImage> TLPVideoMessageNewCursorImage::init() {
    return ZRef<TLPVideoMessageNewCursorImage>(new TLPVideoMessageNewCursorImage());
}

ZRef<TLPVideoMessageNewCursorImage> TLPVideoMessageNewCursorImage::messageWith(ZRef<ZBitmap> image, int64_t hotSpotX,
                                                                               int64_t hotSpotY, int64_t slot,
                                                                               double scale) {
    ZRef<TLPVideoMessageNewCursorImage> message = init();
    message->m_image = std::move(image);
    message->m_hotSpotX = hotSpotX;
    message->m_hotSpotY = hotSpotY;
    message->m_slot = slot;
    message->m_scale = scale;
    return message;
}

void TLPVideoMessageNewCursorImage::setImage(ZRef<ZBitmap> value) { m_image = std::move(value); }

void* TLPVideoMessageNewCursorImage::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageNewCursorImage, TLPVideoMessage>(this, name);
}

ZResult TLPVideoMessageNewCursorImage::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(TLPVideoRecords::encodeBitmap(encoder, m_image.get(), 1));
    TLP_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_hotSpotX), 2));
    TLP_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_hotSpotY), 3));
    if (m_slot >= 0)
        TLP_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_slot), 4));
    TLP_RETURN_IF_FAILED(encoder.encodeDouble(m_scale, 5));
    return kZOK;
}

ZResult TLPVideoMessageNewCursorImage::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(TLPVideoRecords::decodeBitmap(decoder, 1, m_image));
    {
        int32_t value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeInt32(&value, 2, 0));
        m_hotSpotX = value;
    }
    {
        int32_t value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeInt32(&value, 3, 0));
        m_hotSpotY = value;
    }
    if (TLPMessageCoding::hasField(decoder, 4)) {
        int32_t value = 0;
        TLP_RETURN_IF_FAILED(decoder.decodeInt32(&value, 4, 0));
        m_slot = value;
    }
    if (TLPMessageCoding::hasField(decoder, 5))
        TLP_RETURN_IF_FAILED(decoder.decodeDouble(&m_scale, 5, 0));
    return kZOK;
}
