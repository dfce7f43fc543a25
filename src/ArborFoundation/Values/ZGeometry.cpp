#include "ArborFoundation/Values/ZGeometry.h"

#include "ArborFoundation/Values/ZTruncation.h"

namespace {

// Two's-complement arithmetic without signed overflow.
int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
int64_t wrapNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// Truncating division; the one overflowing case (min / -1) wraps to min.
int64_t wrapDiv(int64_t a, int64_t b) {
    if (b == -1)
        return wrapNeg(a);
    return a / b;
}

// One axis of ZIntRectMapPoint: (offset * toExtent + half) / fromExtent, the
// half taking the sign of the scaled offset so halves round away from zero.
int64_t mapAxis(int64_t offset, int64_t fromExtent, int64_t toExtent) {
    int64_t scaled = wrapMul(offset, toExtent);
    int64_t half = fromExtent / 2;
    if (scaled < 0)
        half = wrapNeg(half);
    return wrapDiv(wrapAdd(scaled, half), fromExtent);
}

}  // namespace

ZRange ZIntersectionRange(ZRange a, ZRange b) {
    uint64_t start = a.location > b.location ? a.location : b.location;
    uint64_t aEnd = a.location + a.length;
    uint64_t bEnd = b.location + b.length;
    uint64_t end = aEnd < bEnd ? aEnd : bEnd;
    if (static_cast<int64_t>(end - start) <= 0)
        return ZMakeRange(0, 0);
    return ZMakeRange(start, end - start);
}

ZRange ZUnionRange(ZRange a, ZRange b) {
    uint64_t start = a.location < b.location ? a.location : b.location;
    uint64_t aEnd = a.location + a.length;
    uint64_t bEnd = b.location + b.length;
    uint64_t end = aEnd > bEnd ? aEnd : bEnd;
    return ZMakeRange(start, end - start);
}

bool ZLocationInRange(uint64_t location, ZRange r) {
    // The difference form cannot overflow where r.location + r.length would.
    return location >= r.location && location - r.location < r.length;
}

ZIntRect ZIntRectFromPoints(ZIntPoint p, ZIntPoint q) {
    return ZIntRect{p.x, p.y, wrapSub(q.x, p.x), wrapSub(q.y, p.y)};
}

ZIntRect ZIntRectUnion(ZIntRect a, ZIntRect b) {
    int64_t x = a.x < b.x ? a.x : b.x;
    int64_t y = a.y < b.y ? a.y : b.y;
    int64_t aRight = wrapAdd(a.x, a.width), bRight = wrapAdd(b.x, b.width);
    int64_t aBottom = wrapAdd(a.y, a.height), bBottom = wrapAdd(b.y, b.height);
    int64_t right = aRight > bRight ? aRight : bRight;
    int64_t bottom = aBottom > bBottom ? aBottom : bBottom;
    return ZIntRect{x, y, wrapSub(right, x), wrapSub(bottom, y)};
}

ZRect ZRectUnion(ZRect a, ZRect b) {
    double x = a.x < b.x ? a.x : b.x;
    double y = a.y < b.y ? a.y : b.y;
    double right = a.x + a.width > b.x + b.width ? a.x + a.width : b.x + b.width;
    double bottom = a.y + a.height > b.y + b.height ? a.y + a.height : b.y + b.height;
    return ZRect{x, y, right - x, bottom - y};
}

ZIntRect ZIntRectIntersection(ZIntRect a, ZIntRect b) {
    int64_t left = a.x > b.x ? a.x : b.x;
    int64_t top = a.y > b.y ? a.y : b.y;
    int64_t aRight = wrapAdd(a.x, a.width), bRight = wrapAdd(b.x, b.width);
    int64_t aBottom = wrapAdd(a.y, a.height), bBottom = wrapAdd(b.y, b.height);
    int64_t right = aRight < bRight ? aRight : bRight;
    int64_t bottom = aBottom < bBottom ? aBottom : bBottom;
    if (left < right && top < bottom)
        return ZIntRect{left, top, wrapSub(right, left), wrapSub(bottom, top)};
    return ZIntRect{0, 0, 0, 0};
}

bool ZIntRectIntersectsRect(ZIntRect a, ZIntRect b) {
    return a.x < wrapAdd(b.x, b.width) && b.x < wrapAdd(a.x, a.width) && a.y < wrapAdd(b.y, b.height) &&
           b.y < wrapAdd(a.y, a.height);
}

bool ZRectIntersectsRect(ZRect a, ZRect b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool ZIntRectContainsPoint(ZIntRect r, ZIntPoint p) {
    return r.x <= p.x && p.x < wrapAdd(r.x, r.width) && r.y <= p.y && p.y < wrapAdd(r.y, r.height);
}

bool ZRectContainsPoint(ZRect r, ZPoint p) {
    return r.x <= p.x && p.x < r.x + r.width && r.y <= p.y && p.y < r.y + r.height;
}

bool ZRectEqualToRect(ZRect a, ZRect b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

ZIntPoint ZIntRectMapPoint(ZIntRect from, ZIntPoint p, ZIntRect to) {
    if (from.width == 0 || from.height == 0)
        return ZIntPoint{to.x, to.y};
    int64_t x = mapAxis(wrapSub(p.x, from.x), from.width, to.width);
    int64_t y = mapAxis(wrapSub(p.y, from.y), from.height, to.height);
    return ZIntPoint{wrapAdd(to.x, x), wrapAdd(to.y, y)};
}

ZIntPoint ZIntPointFromPoint(ZPoint p) { return ZIntPoint{ZTruncateToInt64(p.x), ZTruncateToInt64(p.y)}; }

ZRect ZRectIntegral(ZRect r) {
    auto integral = [](double v) { return static_cast<double>(ZTruncateToInt32(v)); };
    return ZRect{integral(r.x), integral(r.y), integral(r.width), integral(r.height)};
}

ZRect ZMakeIntegralRect(double x, double y, double width, double height) {
    return ZRectIntegral(ZRect{x, y, width, height});
}
