// ZPolygon: stateless polygon and curve helpers on ZVector (x and y used,
// z taken along by the three-component operations) and on double points:
// point-in-triangle and point-in-polygon tests, a ray-segment test, the side
// of a point relative to a line, a convex hull, a segment intersection, the
// real roots of a cubic and a Gaussian kernel.
//
// Threads: no state and no locks; callable from any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Collections/ZGrowableVector.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborMedia/Geometry/ZVector.h"

// Barycentric test in floats: inside when u >= 0, v >= 0 and u + v < 1, so a
// point on the edge b-c is outside and one on an edge from a is inside.
bool ZPointInTriangle(const ZVector& p, const ZVector& a, const ZVector& b, const ZVector& c);

// Even-odd rule: a ray from p along +x toggles the answer at every edge it
// hits; edge i runs from vertex i to the one before it (the last for i = 0).
// Fewer than 3 vertices contain nothing.
bool ZPointInPolygon(const ZVector& p, const ZGrowableVector<ZVector>& vertices);
// The same over the vertices the indices name, in index order. An index
// outside the vertex array makes the answer false.
bool ZPointInIndexedPolygon(const ZVector& p, const ZGrowableVector<ZVector>& vertices,
                            const ZGrowableVector<uint64_t>& indices);

// (b.x - a.x) p.y + (a.y - b.y) p.x + (a.x b.y - b.x a.y): its sign tells on
// which side of the line from a to b the point lies, 0 on the line.
float ZLineSide(const ZVector& p, const ZVector& a, const ZVector& b);

// True when the ray origin + t * direction (t >= 0) meets the segment a-b;
// parallel rays miss (tolerance 1e-5). A segment shorter than about 3e-3 is a
// point the ray must pass through.
bool ZRayHitsSegment(const ZVector& origin, const ZVector& direction, const ZVector& a, const ZVector& b);

// Replaces hull with the indices of the convex hull of the points, counter-
// clockwise from the lowest point (the first among equal y); points on a
// hull edge are left out. With at most 3 points the hull is 0 to count - 1.
// kZOK, or the vector's failure (memory) with hull undefined. Quadratic in
// the number of points (the angular order is made by neighbour exchanges).
ZResult ZConvexHull(const ZGrowableVector<ZVector>& points, ZGrowableVector<uint64_t>& hull);

// True when the segments p1-p2 and p3-p4 meet; parallel ones (overlapping or
// not) never do. The meeting point goes to intersection when it is not null.
bool ZSegmentsIntersect(ZPoint p1, ZPoint p2, ZPoint p3, ZPoint p4, ZPoint* intersection);

// The real roots of a x^3 + b x^2 + c x + d = 0 with the tolerance 1e-6,
// falling back to the quadratic and linear cases for small leading
// coefficients: the count (0 to 3) and that many roots in roots.
int32_t ZSolveCubic(double a, double b, double c, double d, double roots[3]);

// (2 radius + 1)^2 weights, row-major: weight (i, j) is
// exp(-((i - radius) / s)^2 / 2) * exp(-((j - radius) / s)^2 / 2) with
// s = radius / 2 (radius 0 gives the single weight 1). With normalise set
// the weights add up to 1. The vector is resized by its own policy.
// kZErrInvalidArguments for a negative radius, kZErrOverflow when the count
// does not fit in 64 bits or cannot be addressed, kZErrFail when memory is
// short; the weights are undefined on failure.
ZResult ZGaussianKernel(int64_t radius, bool normalise, ZGrowableVector<float>& weights);
