// ZImageDecoder: the base of the image decoders. A decoder turns encoded
// image bytes into pixels of a bitmap, sizing the bitmap to the image; the
// bitmap keeps its pixel format.
#pragma once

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

protected:
    ZImageDecoder() = default;
    ~ZImageDecoder() override = default;
};
