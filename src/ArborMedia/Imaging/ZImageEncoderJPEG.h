// ZImageEncoderJPEG: writes bitmaps as baseline JPEG with libjpeg.
//
// Colour is taken from R, G and B (alpha is ignored); 16-bit pixels are
// widened to 8 bits per channel first. The quality (0.7 after construction)
// becomes libjpeg's 1 to 100 scale.
//
// Registered under "ZImageEncoder", first; accepts kZImageTypeJPEG only.
#pragma once

#include "ArborMedia/Imaging/MImageEncoderQuality.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"

class ZImageEncoderJPEG : public ZImageEncoder, public MImageEncoderQuality {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZImageEncoderJPEG> encoder();
    // The registry's creator: a new encoder.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // kZErrInvalidArguments for a null bitmap or output; kZErrFail for a
    // bitmap without pixels, a side above 65500 or a libjpeg failure.
    ZResult encode(ZBitmap* bitmap, ZMutableData* output) override;
    bool acceptsType(ZImageType type) const override;
    ZResult setType(ZImageType type) override;

    void setQuality(float quality) override;
    float quality() const { return m_quality; }
    // libjpeg's quality for a stored quality: quality x 100 truncated and
    // brought into 1 to 100 (0.7 gives 70); NaN gives 70.
    static int libjpegQuality(float quality);

protected:
    ZImageEncoderJPEG() = default;
    ~ZImageEncoderJPEG() override = default;

private:
    float m_quality = 0.7f;  // as set; brought into range when encoding
};
