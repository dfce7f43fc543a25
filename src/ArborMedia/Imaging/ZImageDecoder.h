// ZImageDecoder: the base of the image decoders. A decoder turns encoded
// image bytes into pixels of a bitmap, sizing the bitmap to the image; the
// bitmap keeps its pixel format.
//
// Decoders register with the class registry under "ZImageDecoder";
// decodeData tries them in registry order.
//
// Threads: decoders keep no state between calls; any thread may use one.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZBitmap;
class ZData;

class ZImageDecoder : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    void* conformsTo(ZClassName name) override;

    // True asks a search over the decoders to try this one first.
    virtual bool preferred() const = 0;
    // kZOK with the bitmap sized to the image and holding its pixels; a
    // negative code when the data is not an image this decoder reads or
    // cannot be decoded (the bitmap's content is then undefined).
    virtual ZResult decode(const ZData* data, ZBitmap* bitmap) = 0;

    // Decodes with the first registered decoder that succeeds: one new
    // instance of each, the preferred ones first, then the others, each
    // group in registry order. kZErrFail for a null data or bitmap or when
    // no decoder is registered; otherwise the last decoder's result when
    // every one fails.
    static ZResult decodeData(const ZData* data, ZBitmap* bitmap);

    // The most pixels (width x height) a decoder accepts from encoded data;
    // larger images fail before any pixel buffer is allocated. Encoded data
    // is outside input (clipboards, peers), and a few bytes can declare an
    // image of gigabytes. Any thread; a value below 1 counts as 1.
    static constexpr int64_t kDefaultMaxPixels = int64_t{1} << 26;
    static void setMaxPixels(int64_t pixels);
    static int64_t maxPixels();
    // True when an image of this size may be decoded: both sides at least 1
    // and the product within maxPixels.
    static bool acceptsImageSize(int64_t width, int64_t height);

protected:
    ZImageDecoder() = default;
    ~ZImageDecoder() override = default;
};
