// Geometry records (plain structures, copied by value) and the pure functions
// on them. ZRange, ZMakeRange and ZNotFound come from ZRange.h.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZRange.h"

struct ZPoint {
    double x = 0;
    double y = 0;
};

struct ZSize {
    double width = 0;
    double height = 0;
};

struct ZRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct ZIntPoint {
    int64_t x = 0;
    int64_t y = 0;
    friend bool operator==(const ZIntPoint&, const ZIntPoint&) = default;
};

struct ZIntSize {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const ZIntSize&, const ZIntSize&) = default;
};

struct ZIntRect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const ZIntRect&, const ZIntRect&) = default;
};

// Ranges. Ends are computed in unsigned 64-bit arithmetic.
// The overlap, {0, 0} when there is none.
ZRange ZIntersectionRange(ZRange a, ZRange b);
// The smallest range covering both.
ZRange ZUnionRange(ZRange a, ZRange b);
// r.location <= location < r.location + r.length.
bool ZLocationInRange(uint64_t location, ZRange r);

inline constexpr ZPoint ZMakePoint(double x, double y) { return ZPoint{x, y}; }
inline constexpr ZSize ZMakeSize(double width, double height) { return ZSize{width, height}; }
inline constexpr ZRect ZMakeRect(double x, double y, double width, double height) {
    return ZRect{x, y, width, height};
}
inline constexpr ZIntPoint ZMakeIntPoint(int64_t x, int64_t y) { return ZIntPoint{x, y}; }
inline constexpr ZIntSize ZMakeIntSize(int64_t width, int64_t height) { return ZIntSize{width, height}; }
inline constexpr ZIntRect ZMakeIntRect(int64_t x, int64_t y, int64_t width, int64_t height) {
    return ZIntRect{x, y, width, height};
}

// Integer rectangles: sums and differences wrap like the machine's 64-bit
// arithmetic rather than overflowing.
// {p.x, p.y, q.x - p.x, q.y - p.y}.
ZIntRect ZIntRectFromPoints(ZIntPoint p, ZIntPoint q);
// The smallest rectangle containing both.
ZIntRect ZIntRectUnion(ZIntRect a, ZIntRect b);
ZRect ZRectUnion(ZRect a, ZRect b);
// The overlap, {0, 0, 0, 0} when none has positive area.
ZIntRect ZIntRectIntersection(ZIntRect a, ZIntRect b);
// True when the rectangles overlap with positive area.
bool ZIntRectIntersectsRect(ZIntRect a, ZIntRect b);
bool ZRectIntersectsRect(ZRect a, ZRect b);
// r.x <= p.x < r.x + r.width and r.y <= p.y < r.y + r.height.
bool ZIntRectContainsPoint(ZIntRect r, ZIntPoint p);
bool ZRectContainsPoint(ZRect r, ZPoint p);
// All four components equal; a NaN is never equal.
bool ZRectEqualToRect(ZRect a, ZRect b);
// p moved from rectangle from to rectangle to, scaled and rounded half away
// from zero; the origin of to when from has no width or no height.
ZIntPoint ZIntRectMapPoint(ZIntRect from, ZIntPoint p, ZIntRect to);
// Each component truncated toward zero (saturating; NaN gives 0).
ZIntPoint ZIntPointFromPoint(ZPoint p);
// Each component truncated toward zero to a 32-bit integer (saturating; NaN
// gives 0) and back to a double.
ZRect ZRectIntegral(ZRect r);
ZRect ZMakeIntegralRect(double x, double y, double width, double height);
