// ZSampleInfoRects: the changed rectangles of a frame, attached to its sample
// under "rects". Capture sources append a region's rectangles; encoders read
// them to code only what changed.
//
// Coding: field 0 the count (int32), field 1 count x 32 bytes, each rectangle
// as x, y, width, height in signed 64-bit little-endian integers.
//
// Threads: no lock; immutable once attached to a sample.
#pragma once

#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZRegion;

class ZSampleInfoRects : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZSampleInfoRects> init();
    // The region's rectangles in the region's order; null for a null region
    // or when memory is short.
    static ZRef<ZSampleInfoRects> initWithRegion(const ZRegion* region);

    // The list itself: producers append, encoders read.
    std::vector<ZIntRect>& rects() { return m_rects; }
    const std::vector<ZIntRect>& rects() const { return m_rects; }

    // One line "ZSampleInfoRects[i] x:y width:height" per rectangle.
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Fails for a missing or negative count, or a byte field that is not
    // exactly count x 32 bytes; the list is then left as it was.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    ZSampleInfoRects();
    ~ZSampleInfoRects() override;

private:
    std::vector<ZIntRect> m_rects;
};
