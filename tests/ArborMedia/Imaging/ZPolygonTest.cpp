#include "ArborMedia/Imaging/ZPolygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace {

ZVector point(float x, float y) { return ZVector{x, y, 0, 1}; }

ZGrowableVector<ZVector> vectors(std::initializer_list<ZVector> items) {
    ZGrowableVector<ZVector> v;
    EXPECT_TRUE(v.assign(items.begin(), items.size()).ok());
    return v;
}

TEST(ZPolygonTest, PointInTriangleEdgesAndInterior) {
    const ZVector a = point(0, 0), b = point(4, 0), c = point(0, 4);
    struct Case {
        ZVector p;
        bool isInside;
    };
    const Case cases[] = {
        {point(1, 1), true},
        {point(2, 0), true},    // on a-b (v = 0)
        {point(0, 2), true},    // on a-c (u = 0)
        {point(0, 0), true},    // a itself
        {point(2, 2), false},   // on b-c (u + v = 1)
        {point(3, 3), false},
        {point(-1, 1), false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ZPointInTriangle(k.p, a, b, c), k.isInside) << k.p.x << "," << k.p.y;
}

TEST(ZPolygonTest, RayHitsSegment) {
    struct Case {
        ZVector origin, direction, a, b;
        bool hits;
    };
    const ZVector right = point(1, 0), up = point(0, 1);
    const Case cases[] = {
        {point(0, 0), right, point(2, -1), point(2, 1), true},
        {point(3, 0), right, point(2, -1), point(2, 1), false},   // behind the origin
        {point(0, 2), right, point(2, -1), point(2, 1), false},   // past the segment's end
        {point(0, 1), right, point(2, -1), point(2, 1), true},    // through an end (u = 1)
        {point(0, 0), right, point(1, 0), point(3, 0), false},    // parallel, even on the line
        {point(0, 0), up, point(-1, 2), point(1, 2), true},       // vertical ray
        {point(0, 0), up, point(-1, 2), point(-1, 4), false},     // vertical and parallel
        {point(0, 0), point(1, 1), point(2, 2), point(2, 2), true},   // a point on the ray
        {point(0, 0), point(1, 1), point(2, 3), point(2, 3), false},  // a point off the ray
        {point(0, 0), point(1, 1), point(-2, -2), point(-2, -2), false},  // a point behind
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        EXPECT_EQ(ZRayHitsSegment(k.origin, k.direction, k.a, k.b), k.hits) << "case " << i;
    }
}

TEST(ZPolygonTest, PointInPolygonEvenOdd) {
    // A U shape: the notch between x 1..3 above y 1 is outside.
    const ZGrowableVector<ZVector> u = vectors({point(0, 0), point(4, 0), point(4, 4), point(3, 4), point(3, 1),
                                                point(1, 1), point(1, 4), point(0, 4)});
    struct Case {
        ZVector p;
        bool isInside;
    };
    const Case cases[] = {
        {point(0.5f, 2), true},
        {point(3.5f, 2), true},
        {point(2, 0.5f), true},
        {point(2, 2), false},     // in the notch
        {point(5, 2), false},
        {point(-1, 2), false},    // the ray crosses two edges
    };
    for (const Case& k : cases)
        EXPECT_EQ(ZPointInPolygon(k.p, u), k.isInside) << k.p.x << "," << k.p.y;

    // The same shape through indices, listed backwards.
    ZGrowableVector<uint64_t> indices;
    for (uint64_t i = u.count(); i > 0; --i)
        ASSERT_TRUE(indices.append(i - 1).ok());
    for (const Case& k : cases)
        EXPECT_EQ(ZPointInIndexedPolygon(k.p, u, indices), k.isInside) << k.p.x << "," << k.p.y;

    // Two vertices contain nothing; an index past the vertices answers false.
    const ZGrowableVector<ZVector> segment = vectors({point(0, 0), point(4, 4)});
    EXPECT_FALSE(ZPointInPolygon(point(2, 2), segment));
    ASSERT_TRUE(indices.append(u.count()).ok());
    EXPECT_FALSE(ZPointInIndexedPolygon(point(0.5f, 2), u, indices));
}

TEST(ZPolygonTest, LineSideSigns) {
    const ZVector a = point(0, 0), b = point(2, 0);
    EXPECT_GT(ZLineSide(point(1, 1), a, b), 0);
    EXPECT_LT(ZLineSide(point(1, -1), a, b), 0);
    EXPECT_EQ(ZLineSide(point(5, 0), a, b), 0);
    EXPECT_FLOAT_EQ(ZLineSide(point(1, 3), a, b), 6);
}

TEST(ZPolygonTest, ConvexHull) {
    ZGrowableVector<uint64_t> hull;
    // Three points or fewer are their own hull.
    ASSERT_TRUE(ZConvexHull(vectors({point(5, 5), point(0, 0), point(1, 9)}), hull).ok());
    ASSERT_EQ(hull.count(), 3u);
    EXPECT_EQ(hull[0], 0u);
    EXPECT_EQ(hull[2], 2u);

    // A square with an inner point, a point on an edge and a point on the
    // pivot's diagonal; the lowest-y tie goes to the first of them.
    const ZGrowableVector<ZVector> points = vectors({point(4, 4), point(2, 2), point(0, 0), point(4, 0),
                                                     point(0, 4), point(2, 4), point(1, 3), point(3, 1)});
    ASSERT_TRUE(ZConvexHull(points, hull).ok());
    const uint64_t expected[] = {2, 3, 0, 4};
    ASSERT_EQ(hull.count(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(hull[i], expected[i]) << "entry " << i;

    // An irregular cloud: every point lies inside or on the hull polygon.
    ZGrowableVector<ZVector> cloud;
    uint32_t seed = 12345;
    for (int i = 0; i < 60; ++i) {
        seed = seed * 1103515245u + 12345u;
        const float x = static_cast<float>((seed >> 8) % 1000) / 10;
        seed = seed * 1103515245u + 12345u;
        const float y = static_cast<float>((seed >> 8) % 1000) / 10;
        ASSERT_TRUE(cloud.append(point(x, y)).ok());
    }
    ASSERT_TRUE(ZConvexHull(cloud, hull).ok());
    ASSERT_GE(hull.count(), 3u);
    for (uint64_t i = 0; i < hull.count(); ++i) {
        const ZVector& a = cloud[hull[i]];
        const ZVector& b = cloud[hull[(i + 1) % hull.count()]];
        for (const ZVector& p : cloud)
            EXPECT_GE(ZLineSide(p, a, b), -1e-2) << "hull edge " << i;  // counter-clockwise: all on the left
    }
}

TEST(ZPolygonTest, SegmentsIntersect) {
    struct Case {
        ZPoint p1, p2, p3, p4;
        bool meets;
        ZPoint at;
    };
    const Case cases[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true, {1, 1}},
        {{0, 2}, {2, 0}, {0, 0}, {2, 2}, true, {1, 1}},
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, false, {}},    // parallel and overlapping
        {{0, 0}, {1, 1}, {3, 0}, {2, 1}, false, {}},    // the lines meet past both ends
        // Touching at an end: inclusive when den > 0, exclusive when den < 0.
        {{0, 0}, {2, 0}, {2, -1}, {2, 1}, true, {2, 0}},
        {{0, 0}, {2, 0}, {2, 1}, {2, -1}, false, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        ZPoint at{-99, -99};
        EXPECT_EQ(ZSegmentsIntersect(k.p1, k.p2, k.p3, k.p4, &at), k.meets) << "case " << i;
        if (k.meets) {
            EXPECT_NEAR(at.x, k.at.x, 1e-9) << "case " << i;
            EXPECT_NEAR(at.y, k.at.y, 1e-9) << "case " << i;
        }
        EXPECT_EQ(ZSegmentsIntersect(k.p1, k.p2, k.p3, k.p4, nullptr), k.meets) << "case " << i;
    }
}

TEST(ZPolygonTest, SolveCubic) {
    struct Case {
        double a, b, c, d;
        int32_t count;
        double roots[3];
    };
    const Case cases[] = {
        {0, 0, 0, 5, 0, {}},
        {0, 0, 2, -6, 1, {3}},
        {0, 1, 0, 1, 0, {}},           // x^2 + 1
        {0, 1, -3, 2, 2, {1, 2}},      // (x - 1)(x - 2)
        {0, 1, -2, 1, 1, {1}},         // (x - 1)^2
        {1, -6, 11, -6, 3, {3, 1, 2}},
        {1, 0, 0, -8, 1, {2}},         // x^3 - 8
        {1, -3, 3, -1, 2, {1, 1}},     // (x - 1)^3: the double-root branch
        {1, -4, 5, -2, 2, {2, 1}},     // (x - 1)^2 (x - 2)
        {2, -12, 22, -12, 3, {3, 1, 2}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        double roots[3] = {};
        ASSERT_EQ(ZSolveCubic(k.a, k.b, k.c, k.d, roots), k.count) << "case " << i;
        for (int32_t r = 0; r < k.count; ++r)
            EXPECT_NEAR(roots[r], k.roots[r], 1e-6) << "case " << i << " root " << r;
    }
}

TEST(ZPolygonTest, GaussianKernel) {
    ZGrowableVector<float> weights;
    ASSERT_TRUE(ZGaussianKernel(1, /*normalise=*/false, weights).ok());
    ASSERT_EQ(weights.count(), 9u);
    EXPECT_EQ(weights.capacity(), 9u);  // exact policy
    EXPECT_FLOAT_EQ(weights[4], 1);
    EXPECT_FLOAT_EQ(weights[0], static_cast<float>(std::exp(-4.0)));
    EXPECT_FLOAT_EQ(weights[1], static_cast<float>(std::exp(-2.0)));
    for (uint64_t i = 0; i < 9; ++i) {
        if (i != 4) {
            EXPECT_LT(weights[i], weights[4]);
        }
    }

    ZGrowableVector<float> growable(ZGrowableVectorBase::kZGrowableVectorPowerOfTwo);
    ASSERT_TRUE(ZGaussianKernel(3, /*normalise=*/true, growable).ok());
    ASSERT_EQ(growable.count(), 49u);
    EXPECT_EQ(growable.capacity(), 64u);
    double sum = 0;
    for (float w : growable)
        sum += w;
    EXPECT_NEAR(sum, 1, 1e-6);
    EXPECT_FLOAT_EQ(growable[0], growable[48]);  // symmetric

    ASSERT_TRUE(ZGaussianKernel(0, /*normalise=*/true, weights).ok());
    ASSERT_EQ(weights.count(), 1u);
    EXPECT_FLOAT_EQ(weights[0], 1);

    // Radii whose weight count cannot be had are refused before any work.
    struct Bad {
        int64_t radius;
        ZResult expected;
    };
    const Bad bad[] = {
        {-1, kZErrInvalidArguments},
        {std::numeric_limits<int64_t>::max(), kZErrOverflow},
        {int64_t{1} << 31, kZErrOverflow},   // (2^32 + 1)^2 wraps
        {int64_t{1} << 30, kZErrOverflow},   // fits 64 bits, but not addressable as floats
    };
    for (const Bad& b : bad)
        EXPECT_EQ(ZGaussianKernel(b.radius, /*normalise=*/true, weights).code(), b.expected.code())
            << "radius " << b.radius;
}

}  // namespace
