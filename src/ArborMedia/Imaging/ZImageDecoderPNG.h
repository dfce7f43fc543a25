// ZImageDecoderPNG: decodes PNG images with libpng into 32-bit bitmaps.
//
// Every PNG colour type and depth becomes 8-bit R, G, B, A in the bitmap's
// byte order (RGBA32, BGRA32; other 4-byte codes get the RGBA32 order), with
// alpha premultiplied, or straight as stored when straightAlpha is set (for
// readers that carry the pixels on, as the clipboard's DIBs do); images
// without alpha get 255. Samples are taken as
// stored: gamma and colour-space chunks do not change them. 16-bit samples
// keep their high byte.
//
// Registered under "ZImageDecoder", first in the search.
#pragma once

#include "ArborMedia/Imaging/ZImageDecoder.h"

class ZImageDecoderPNG : public ZImageDecoder {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZImageDecoderPNG> decoder();
    // The registry's creator: a new decoder.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Always false.
    bool preferred() const override;
    // kZErrFail for a null data or bitmap, data that does not start with
    // the PNG signature, a 16-bit bitmap format, an image larger than
    // maxPixels, corrupt or truncated data (up to the end chunk), or a
    // bitmap without a buffer of the image's size. Never reads outside the
    // data nor writes outside the bitmap's rows.
    ZResult decode(const ZData* data, ZBitmap* bitmap) override;

    // False after construction: colours are premultiplied by their alpha.
    void setStraightAlpha(bool straightAlpha) { m_straightAlpha = straightAlpha; }
    bool straightAlpha() const { return m_straightAlpha; }

protected:
    ZImageDecoderPNG() = default;
    ~ZImageDecoderPNG() override = default;

private:
    bool m_straightAlpha = false;
};
