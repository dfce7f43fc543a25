// ZImageDecoderGDI: the decoder of the image formats besides PNG that reach
// the system: JPEG (JFIF, Exif, progressive) through libjpeg-turbo and TIFF
// (clipboards carry "public.tiff") through libtiff. GIF, BMP and ICO are
// not read: no caller hands them to a decoder.
//
// Output: RGBA32 bitmaps get R, G, B, A bytes, BGRA32 ones B, G, R, A, with
// straight (not premultiplied) alpha, 255 for images without alpha; RGB565
// bitmaps get the top bits of R, G and B. Other formats, RGB555 included,
// are refused.
//
// Registered under "ZImageDecoder", after the PNG decoder.
#pragma once

#include "ArborMedia/Imaging/ZImageDecoder.h"

class ZImageDecoderGDI : public ZImageDecoder {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZImageDecoderGDI> decoder();
    // The registry's creator: a new decoder.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Always false.
    bool preferred() const override;
    // kZErrFail for a null data or bitmap, a refused bitmap format, data
    // that is neither JPEG nor TIFF, an image larger than maxPixels (checked
    // before anything is allocated), corrupt or truncated data, or a bitmap
    // without a buffer of the image's size. Never reads outside the data.
    ZResult decode(const ZData* data, ZBitmap* bitmap) override;

protected:
    ZImageDecoderGDI() = default;
    ~ZImageDecoderGDI() override = default;
};
