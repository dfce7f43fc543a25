// ZImageEncoderPNG: writes bitmaps as 8-bit PNG with libpng.
//
// 32-bit bitmaps become RGB, or RGBA when hasAlpha is set (the bytes are
// written as stored); 16-bit bitmaps become RGB. With tryPalette an image of
// at most 256 colours becomes a palette image of 1, 2, 4 or 8 bits, unless
// alpha is written and some pixel is not opaque (a palette carries no
// alpha here). fastCompression trades size for speed (zlib level 1, no row
// filters) instead of the smallest output (level 9).
//
// Registered under "ZImageEncoder"; accepts kZImageTypePNG only.
#pragma once

#include "ArborMedia/Imaging/ZImageEncoder.h"

class ZImageEncoderPNG : public ZImageEncoder {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZImageEncoderPNG> encoder();
    // The registry's creator: a new encoder.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // kZErrInvalidArguments for a null bitmap or output; kZErrFail for a
    // bitmap without pixels, a side above 2^31 - 1 or a libpng failure.
    ZResult encode(ZBitmap* bitmap, ZMutableData* output) override;
    bool acceptsType(ZImageType type) const override;
    ZResult setType(ZImageType type) override;

    // All three are false after construction.
    void setHasAlpha(bool hasAlpha) { m_hasAlpha = hasAlpha; }
    bool hasAlpha() const { return m_hasAlpha; }
    void setFastCompression(bool fast) { m_fastCompression = fast; }
    bool fastCompression() const { return m_fastCompression; }
    void setTryPalette(bool tryPalette) { m_tryPalette = tryPalette; }
    bool tryPalette() const { return m_tryPalette; }

protected:
    ZImageEncoderPNG() = default;
    ~ZImageEncoderPNG() override = default;

private:
    bool m_hasAlpha = false;         // 32-bit bitmaps keep their fourth byte as alpha
    bool m_fastCompression = false;  // level 1 without filters instead of level 9
    bool m_tryPalette = false;       // a palette image when the colours allow one
};
