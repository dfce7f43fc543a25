#include "ArborMedia/Imaging/ZPolygon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float kTolerance = 1e-5f;
constexpr double kCubicTolerance = 1e-6;

// The ray every polygon test casts: along +x.
constexpr ZVector kPolygonRay{1, 0, 0, 1};

// z of (b - a) x (c - a): positive for a left turn a -> b -> c.
float turn(const ZVector& a, const ZVector& b, const ZVector& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// True when a comes before b in the counter-clockwise order around the
// pivot; points on one ray from the pivot go nearer first.
bool precedesAround(const ZVector& pivot, const ZVector& a, const ZVector& b) {
    const float cross = turn(pivot, a, b);
    if (cross > kTolerance)
        return true;
    if (cross < -kTolerance)
        return false;
    const ZVector da = a.subtract(pivot);
    const ZVector db = b.subtract(pivot);
    return da.x * da.x + da.y * da.y < db.x * db.x + db.y * db.y;
}

}  // namespace

bool ZPointInTriangle(const ZVector& p, const ZVector& a, const ZVector& b, const ZVector& c) {
    const ZVector e0 = b.subtract(a);
    const ZVector e1 = c.subtract(a);
    const ZVector e2 = p.subtract(a);
    const float d00 = e0.dot(e0);
    const float d01 = e0.dot(e1);
    const float d02 = e0.dot(e2);
    const float d11 = e1.dot(e1);
    const float d12 = e1.dot(e2);
    const float k = 1 / (d00 * d11 - d01 * d01);
    const float u = (d11 * d02 - d01 * d12) * k;
    const float v = (d00 * d12 - d01 * d02) * k;
    return u >= 0 && v >= 0 && u + v < 1;
}

bool ZRayHitsSegment(const ZVector& origin, const ZVector& direction, const ZVector& a, const ZVector& b) {
    const ZVector e = a.subtract(origin);
    const ZVector s = b.subtract(a);
    if (s.x * s.x + s.y * s.y < kTolerance) {
        // A point: the ray passes through it when both axes give one t.
        const float t1 = e.x / direction.x;
        const float t2 = e.y / direction.y;
        return std::fabs(t1 - t2) < kTolerance && t1 >= 0;
    }
    float u = 0;
    float t = 0;
    if (std::fabs(direction.x) > kTolerance) {
        const float slope = direction.y / direction.x;
        const float den = slope * s.x - s.y;
        if (std::fabs(den) < kTolerance)
            return false;  // parallel
        u = (e.y - slope * e.x) / den;
        t = (s.x * u + e.x) / direction.x;
    } else {
        const float slope = direction.x / direction.y;
        const float den = slope * s.y - s.x;
        if (std::fabs(den) < kTolerance)
            return false;  // parallel
        u = (e.x - slope * e.y) / den;
        t = (s.y * u + e.y) / direction.y;
    }
    return t >= 0 && u >= 0 && u <= 1;
}

bool ZPointInPolygon(const ZVector& p, const ZGrowableVector<ZVector>& vertices) {
    const uint64_t count = vertices.count();
    if (count < 3)
        return false;
    bool isInside = false;
    for (uint64_t i = 0; i < count; ++i) {
        const ZVector& previous = vertices[i == 0 ? count - 1 : i - 1];
        if (ZRayHitsSegment(p, kPolygonRay, vertices[i], previous))
            isInside = !isInside;
    }
    return isInside;
}

bool ZPointInIndexedPolygon(const ZVector& p, const ZGrowableVector<ZVector>& vertices,
                            const ZGrowableVector<uint64_t>& indices) {
    const uint64_t count = indices.count();
    if (count < 3)
        return false;
    // Every index must name a vertex before any is read.
    for (uint64_t index : indices) {
        if (index >= vertices.count())
            return false;
    }
    bool isInside = false;
    for (uint64_t i = 0; i < count; ++i) {
        const ZVector& previous = vertices[indices[i == 0 ? count - 1 : i - 1]];
        if (ZRayHitsSegment(p, kPolygonRay, vertices[indices[i]], previous))
            isInside = !isInside;
    }
    return isInside;
}

float ZLineSide(const ZVector& p, const ZVector& a, const ZVector& b) {
    return (b.x - a.x) * p.y + (a.y - b.y) * p.x + (a.x * b.y - b.x * a.y);
}

ZResult ZConvexHull(const ZGrowableVector<ZVector>& points, ZGrowableVector<uint64_t>& hull) {
    const uint64_t count = points.count();
    if (count <= 3) {
        if (const ZResult r = ZCheckResult(hull.resize(count)); r.failed())
            return r;
        for (uint64_t i = 0; i < count; ++i)
            hull[i] = i;
        return kZOK;
    }
    // Entry i + 1 is point i; entry 0 becomes the scan's sentinel.
    if (const ZResult r = ZCheckResult(hull.resize(count + 1)); r.failed())
        return r;
    for (uint64_t i = 0; i < count; ++i)
        hull[i + 1] = i;
    // The lowest point (the first among equal y) is the pivot, in entry 1.
    uint64_t lowest = 1;
    for (uint64_t i = 2; i <= count; ++i) {
        if (points[hull[i]].y < points[hull[lowest]].y)
            lowest = i;
    }
    std::swap(hull[1], hull[lowest]);
    const ZVector pivot = points[hull[1]];
    // The rest in angular order by neighbour exchanges (an insertion sort,
    // which needs no strict weak order from the tolerant comparison).
    for (uint64_t i = 3; i <= count; ++i) {
        for (uint64_t j = i; j > 2 && precedesAround(pivot, points[hull[j]], points[hull[j - 1]]); --j)
            std::swap(hull[j], hull[j - 1]);
    }
    hull[0] = hull[count];
    // Graham scan: keep entries 1..m as the hull so far, dropping those that
    // do not make a left turn.
    uint64_t m = 1;
    for (uint64_t i = 2; i <= count; ++i) {
        while (m > 0 && turn(points[hull[m - 1]], points[hull[m]], points[hull[i]]) <= 0) {
            if (m > 1) {
                --m;
                continue;
            }
            if (i == count)
                break;
            ++i;
        }
        ++m;
        std::swap(hull[m], hull[i]);
    }
    // Entries 1..m are the hull.
    if (const ZResult r = ZCheckResult(hull.removeAt(0)); r.failed())
        return r;
    return ZCheckResult(hull.resize(m));
}

bool ZSegmentsIntersect(ZPoint p1, ZPoint p2, ZPoint p3, ZPoint p4, ZPoint* intersection) {
    const double den = (p4.y - p3.y) * (p2.x - p1.x) - (p4.x - p3.x) * (p2.y - p1.y);
    if (std::fabs(den) < 1e-5)
        return false;  // parallel
    const double na = (p4.x - p3.x) * (p1.y - p3.y) - (p4.y - p3.y) * (p1.x - p3.x);
    const double nb = (p2.x - p1.x) * (p1.y - p3.y) - (p2.y - p1.y) * (p1.x - p3.x);
    // na / den and nb / den in 0..1, by signs and magnitudes.
    if (den > 0) {
        if (na < 0 || na > den || nb < 0 || nb > den)
            return false;
    } else if (!(den < na && na < 0 && den < nb && nb < 0)) {
        return false;
    }
    if (intersection) {
        const double ua = na / den;
        *intersection = ZMakePoint(p1.x + ua * (p2.x - p1.x), p1.y + ua * (p2.y - p1.y));
    }
    return true;
}

int32_t ZSolveCubic(double a, double b, double c, double d, double roots[3]) {
    if (std::fabs(a) <= kCubicTolerance) {
        if (std::fabs(b) <= kCubicTolerance) {
            if (std::fabs(c) <= kCubicTolerance)
                return 0;
            roots[0] = -d / c;
            return 1;
        }
        const double disc = c * c - 4 * b * d;
        if (disc <= -kCubicTolerance)
            return 0;
        if (disc > kCubicTolerance) {
            const double root = std::sqrt(disc);
            roots[0] = (-c - root) / (2 * b);
            roots[1] = (root - c) / (2 * b);
            return 2;
        }
        roots[0] = -c / (2 * b);
        return 1;
    }
    const double bn = b / a;
    const double q = (2 * bn * bn * bn - 9 * bn * c / a) / 27 + d / a;
    const double p = c / a - bn * bn / 3;
    const double disc = q * q + 4 * p * p * p / 27;
    const double shift = -bn / 3;
    if (disc > kCubicTolerance) {
        const double root = std::sqrt(disc);
        roots[0] = std::cbrt((root - q) / 2) + std::cbrt((-q - root) / 2) + shift;
        return 1;
    }
    if (disc < -kCubicTolerance) {
        // Here p < 0. Rounding may carry the cosine just past +-1.
        const double m = 2 * std::sqrt(-p / 3);
        const double cosine = std::clamp(-(q / 2) * std::sqrt(-27 / (p * p * p)), -1.0, 1.0);
        const double t = std::acos(cosine) / 3;
        constexpr double third = 2 * std::numbers::pi / 3;
        roots[0] = m * std::cos(t) + shift;
        roots[1] = m * std::cos(t + third) + shift;
        roots[2] = m * std::cos(t + 2 * third) + shift;
        return 3;
    }
    const double r = q < 0 ? std::cbrt(-q / 2) : -std::cbrt(q / 2);
    roots[0] = 2 * r + shift;
    roots[1] = shift - r;
    return 2;
}

ZResult ZGaussianKernel(int64_t radius, bool normalise, ZGrowableVector<float>& weights) {
    if (radius < 0)
        return ZCheckResult(kZErrInvalidArguments);
    // side = 2 radius + 1 and side^2, each checked against 64 bits.
    uint64_t side = 0;
    uint64_t count = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(radius), uint64_t{2}, &side) ||
        __builtin_add_overflow(side, uint64_t{1}, &side) || __builtin_mul_overflow(side, side, &count))
        return ZCheckResult(kZErrOverflow);
    if (const ZResult r = ZCheckResult(weights.resize(count)); r.failed())
        return r;
    const double s = static_cast<double>(radius) / 2;
    // exp(-(d / s)^2 / 2) along one axis; the centre (d = 0) is 1 even for
    // radius 0, where s is 0.
    auto axisWeight = [&](uint64_t i) {
        const double d = static_cast<double>(i) - static_cast<double>(radius);
        if (d == 0)
            return 1.0;
        const double z = d / s;
        return std::exp(-z * z / 2);
    };
    double sum = 0;
    for (uint64_t i = 0; i < side; ++i) {
        const double wi = axisWeight(i);
        for (uint64_t j = 0; j < side; ++j) {
            const float w = static_cast<float>(wi * axisWeight(j));
            weights[i * side + j] = w;
            sum += w;
        }
    }
    if (normalise && radius < (int64_t{1} << 30) && sum > 0) {
        for (uint64_t i = 0; i < count; ++i)
            weights[i] = static_cast<float>(weights[i] / sum);
    }
    return kZOK;
}
