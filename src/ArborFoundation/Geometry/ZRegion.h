// ZRegion: a set of pixels described by non-overlapping rectangles, kept in a
// pixman 32-bit region (sorted in bands, as the library keeps it). Capture
// code unites changed rectangles into one and reads them back one by one.
//
// Rectangles cross in and out as ZIntRect. Going in, x and y are cut to
// their low 32 bits (signed) and width and height to theirs (unsigned); a
// rectangle with a width or height of 0 or less is empty and adds nothing,
// and one that would reach past the largest 32-bit coordinate is clipped
// there. Coming out, a box {x1, y1, x2, y2} is {x1, y1, x2 - x1, y2 - y1}.
//
// Threads: no lock; a region belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZRegion : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new empty region; null when memory is short.
    static ZRef<ZRegion> region();
    // A new region of the one rectangle (empty for an empty rectangle).
    static ZRef<ZRegion> regionWithRect(const ZIntRect& rect);

    // Changes this region to its union with the argument (a null region adds
    // nothing). kZOK, or kZErrFail when the library ran out of memory (the
    // region is then empty).
    ZResult unionRect(const ZIntRect& rect);
    ZResult unionRegion(const ZRegion* other);

    // New regions; this one is unchanged. Null when memory is short. A null
    // region counts as empty.
    ZRef<ZRegion> regionByUnioningRect(const ZIntRect& rect) const;
    ZRef<ZRegion> regionByUnioningRegion(const ZRegion* other) const;
    ZRef<ZRegion> regionByIntersectingRect(const ZIntRect& rect) const;
    ZRef<ZRegion> regionByIntersectingRegion(const ZRegion* other) const;

    // The number of rectangles; 0 for an empty region.
    uint64_t rectCount() const;
    // Rectangle i in the library's order; {0, 0, 0, 0} when i is not below
    // rectCount.
    ZIntRect rectAtIndex(uint64_t i) const;
    // The number of pixels: the sum of width times height over the
    // rectangles, in 64-bit arithmetic (saturating at the largest value).
    int64_t area() const;

    // Equal: the other is a region with the same pixels.
    bool isEqual(const ZObject* other) const override;
    // "<ZRegion: " count, a line feed, then "x1:y1 width:height" and a line
    // feed per rectangle, then ">".
    ZRef<ZString> description() const override;
    // A new region with the same rectangles.
    ZRef<ZObject> copy() const override;
    void* conformsTo(ZClassName name) override;

protected:
    struct Native;  // the pixman region, defined in the .cpp

    explicit ZRegion(std::unique_ptr<Native> native);
    // Finishes the library's region.
    ~ZRegion() override;

private:
    // Wraps a region value the library produced; null when memory is short.
    static ZRef<ZRegion> regionWithNative(std::unique_ptr<Native> native);

    std::unique_ptr<Native> m_native;
};
