// ZImageDecoderJPEG: decodes JFIF images with libjpeg, reading the encoded
// bytes in place from a ZData.
//
// The class is not registered with the class registry: code that wants
// libjpeg decoding of JFIF data makes one with decoder().
//
// Threads: a decoder keeps no state; any thread may use it.
#pragma once

#include "ArborMedia/Imaging/ZImageDecoder.h"

struct jpeg_decompress_struct;

class ZImageDecoderJPEG : public ZImageDecoder {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZImageDecoderJPEG> decoder();

    void* conformsTo(ZClassName name) override;

    // Always false.
    bool preferred() const override;
    // Decodes JFIF data into the bitmap, sized to the image, in the bitmap's
    // format (RGBA32 and BGRA32 get alpha 255; the 16-bit formats keep the
    // top bits of each channel). kZErrFail when the data has fewer than 10
    // bytes or its bytes 6 to 9 are not "JFIF", when libjpeg reports an
    // error or any warning (corrupt or truncated data stops the decoding at
    // once), for an image of more than 500 scans or more than maxPixels
    // pixels (checked before anything is allocated), or when the bitmap has no
    // buffer of the image's size.
    // kZErrInvalidArguments for a null bitmap or a format without a known
    // pixel layout. Never reads outside the data.
    ZResult decode(const ZData* data, ZBitmap* bitmap) override;
    // decode without the JFIF check: any JPEG stream libjpeg reads (JFIF,
    // Exif, none of these), by the same rules; kZErrFail for a null data.
    static ZResult decodeJPEGData(const ZData* data, ZBitmap* bitmap);

    // Points the decompressor's data source at the data's bytes, in place:
    // the caller keeps the data alive and unchanged until the decompressor
    // is finished or destroyed. The source record comes from the
    // decompressor's permanent pool and is reused when the decompressor
    // already has one. When the bytes run out, the source answers an
    // end-of-image marker, however often it is asked. A null data is empty.
    static void setMemorySource(const ZData* data, jpeg_decompress_struct* decompressor);

protected:
    ZImageDecoderJPEG() = default;
    ~ZImageDecoderJPEG() override = default;
};
