// ZThumbnailer: turns a bitmap, or a region of one, into an encoded image of
// a fixed target size. The pixels are scaled into a thumbnail bitmap kept
// between calls (remade only when the source format changes, resized only
// when the thumbnail size changes) and handed to the image encoder.
//
// Threads: no lock; one thread uses a thumbnailer at a time, since the
// thumbnail bitmap is shared between calls.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZBitmap;
class ZBitmapGeneric;
class ZImageEncoder;
class ZMutableData;

// Placement of the source in the thumbnail.
enum : int32_t {
    // The thumbnail has the target size; the largest centred part of the
    // region with the target's aspect ratio is scaled to fill it.
    kZThumbnailCrop = 0,
    // The thumbnail has the target size; the region, fitted with its aspect
    // ratio, is centred and the bars beside it take the colour. Every code
    // other than the three others pads.
    kZThumbnailPad = 1,
    // The region is scaled to the target size whatever its aspect ratio.
    kZThumbnailStretch = 2,
    // The thumbnail takes the region's size fitted into the target size.
    kZThumbnailFit = 3,
};

class ZThumbnailer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new thumbnailer of the target size (both sides at least 1 for any
    // thumbnail to be made) encoding with the encoder (retained; may be null,
    // and then no thumbnail is made). Null when memory is short.
    static ZRef<ZThumbnailer> thumbnailerWithSize(ZIntSize size, ZImageEncoder* encoder);

    void* conformsTo(ZClassName name) override;

    // The encoded thumbnail of the region of the bitmap, placed by the mode;
    // colour (packed RGBA) fills the bars of the pad mode. Null when there is
    // no encoder, the bitmap has no pixels, the region is empty or not wholly
    // inside the bitmap, the target size is empty, or the encoder fails (the
    // thumbnail bitmap then keeps the drawn pixels).
    ZRef<ZMutableData> thumbnailForBitmap(ZBitmap* bitmap, ZIntRect region, int32_t mode, uint32_t colour);
    // thumbnailForBitmap over the whole bitmap.
    ZRef<ZMutableData> thumbnail(ZBitmap* bitmap, int32_t mode, uint32_t colour);

    ZIntSize targetSize() const { return m_targetSize; }
    // The bitmap the last call drew, or null before the first.
    ZBitmap* thumbnailBitmap() const;

protected:
    ZThumbnailer(ZIntSize size, ZImageEncoder* encoder);
    ~ZThumbnailer() override;

private:
    // Scales the region into m_thumbnail by the mode.
    void place(ZBitmap& source, ZIntRect region, int32_t mode, uint32_t colour);

    ZRef<ZImageEncoder> m_encoder;     // writes the thumbnail; may be null
    ZIntSize m_targetSize;             // the thumbnail size in pixels
    ZRef<ZBitmapGeneric> m_thumbnail;  // reused between calls; null until the first
};
