// ZImageEncoder: the base of the image encoders. An encoder writes a bitmap
// as encoded image bytes of one type (PNG, JPEG).
//
// Encoders register with the class registry under "ZImageEncoder";
// encoderForType and encodeBitmap pick one in registry order.
//
// Threads: an encoder is used by one thread at a time; separate encoders may
// run on separate threads.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZBitmap;
class ZMutableData;

using ZImageType = int32_t;
enum : ZImageType {
    kZImageTypePNG = 0,
    kZImageTypeJPEG = 1,
};

class ZImageEncoder : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    void* conformsTo(ZClassName name) override;

    // Replaces the output's content with the encoded image: kZOK, or a
    // negative code with the output's content undefined. The bitmap is read
    // between lockPixels and unlockPixels; a flipped bitmap is written
    // upright. A bitmap without pixels (no buffer, a side of 0) fails.
    virtual ZResult encode(ZBitmap* bitmap, ZMutableData* output) = 0;
    virtual bool acceptsType(ZImageType type) const = 0;
    // kZOK for a type the encoder accepts, kZErrFail otherwise; an encoder
    // writes one type only, so nothing changes either way.
    virtual ZResult setType(ZImageType type) = 0;

    // A new instance of the first registered encoder that accepts the type,
    // with the type set; empty when none does.
    static ZRef<ZImageEncoder> encoderForType(ZImageType type);
    // Encodes with each registered encoder that accepts the type, in
    // registry order, until one succeeds: kZOK, the last failure, or
    // kZErrFail when no encoder accepts the type.
    static ZResult encodeBitmap(ZBitmap* bitmap, ZMutableData* output, ZImageType type);

protected:
    ZImageEncoder() = default;
    ~ZImageEncoder() override = default;
};
