#include "ArborFoundation/Values/ZGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ZGeometry, RangeIntersectionUnionAndMembership) {
    struct Case {
        ZRange a;
        ZRange b;
        ZRange intersection;
        ZRange unionRange;
    };
    const Case cases[] = {
        {{5, 5}, {10, 3}, {0, 0}, {5, 8}},      // touching: no overlap
        {{0, 10}, {5, 10}, {5, 5}, {0, 15}},
        {{2, 3}, {0, 100}, {2, 3}, {0, 100}},  // contained
        {{20, 5}, {0, 3}, {0, 0}, {0, 25}},    // apart
        {{4, 0}, {0, 10}, {0, 0}, {0, 10}},    // empty range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.location << "," << c.a.length << " / " << c.b.location << ","
                                        << c.b.length);
        EXPECT_EQ(ZIntersectionRange(c.a, c.b), c.intersection);
        EXPECT_EQ(ZIntersectionRange(c.b, c.a), c.intersection);
        EXPECT_EQ(ZUnionRange(c.a, c.b), c.unionRange);
        EXPECT_EQ(ZUnionRange(c.b, c.a), c.unionRange);
    }
    ZRange r = ZMakeRange(10, 5);
    EXPECT_FALSE(ZLocationInRange(9, r));
    EXPECT_TRUE(ZLocationInRange(10, r));
    EXPECT_TRUE(ZLocationInRange(14, r));
    EXPECT_FALSE(ZLocationInRange(15, r));
    EXPECT_FALSE(ZLocationInRange(10, ZMakeRange(10, 0)));
    // A range that runs to the top of the 64-bit space still holds its locations.
    EXPECT_TRUE(ZLocationInRange(~0ull - 1, ZMakeRange(~0ull - 5, 10)));
    EXPECT_EQ(ZMakeRange(3, 4).location, 3u);
    EXPECT_EQ(ZMakeRange(3, 4).length, 4u);
}

TEST(ZGeometry, IntRectIntersectionAndUnion) {
    struct Case {
        ZIntRect a;
        ZIntRect b;
        ZIntRect intersection;
        ZIntRect unionRect;
        bool intersects;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}, true},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}, {0, 0, 15, 10}, false},   // touch at an edge
        {{0, 0, 10, 10}, {0, 10, 10, 5}, {0, 0, 0, 0}, {0, 0, 10, 15}, false},  // touch below
        {{-5, -5, 3, 3}, {10, 10, 2, 2}, {0, 0, 0, 0}, {-5, -5, 17, 17}, false},
        {{2, 3, 4, 5}, {0, 0, 100, 100}, {2, 3, 4, 5}, {0, 0, 100, 100}, true},
        {{0, 0, 0, 10}, {0, 0, 10, 10}, {0, 0, 0, 0}, {0, 0, 10, 10}, false},  // no width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << "," << c.a.width << "," << c.a.height);
        EXPECT_EQ(ZIntRectIntersection(c.a, c.b), c.intersection);
        EXPECT_EQ(ZIntRectIntersection(c.b, c.a), c.intersection);
        EXPECT_EQ(ZIntRectUnion(c.a, c.b), c.unionRect);
        EXPECT_EQ(ZIntRectIntersectsRect(c.a, c.b), c.intersects);
        EXPECT_EQ(ZIntRectIntersectsRect(c.b, c.a), c.intersects);
        ZRect da = ZMakeRect(c.a.x, c.a.y, c.a.width, c.a.height);
        ZRect db = ZMakeRect(c.b.x, c.b.y, c.b.width, c.b.height);
        EXPECT_EQ(ZRectIntersectsRect(da, db), c.intersects);
        ZRect u = ZRectUnion(da, db);
        EXPECT_TRUE(ZRectEqualToRect(
            u, ZMakeRect(c.unionRect.x, c.unionRect.y, c.unionRect.width, c.unionRect.height)));
    }
    // Extreme coordinates wrap instead of overflowing.
    ZIntRect huge = ZMakeIntRect(INT64_MAX - 1, 0, 10, 10);
    (void)ZIntRectIntersection(huge, huge);
    (void)ZIntRectUnion(huge, ZMakeIntRect(INT64_MIN, 0, 1, 1));
    (void)ZIntRectIntersectsRect(huge, huge);
}

TEST(ZGeometry, ContainsPointAndEquality) {
    ZIntRect r = ZMakeIntRect(10, 20, 5, 5);
    struct Case {
        ZIntPoint p;
        bool inside;
    };
    const Case cases[] = {{{10, 20}, true}, {{14, 24}, true}, {{15, 20}, false}, {{10, 25}, false}, {{9, 22}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(ZIntRectContainsPoint(r, c.p), c.inside);
        EXPECT_EQ(ZRectContainsPoint(ZMakeRect(10, 20, 5, 5), ZMakePoint(c.p.x, c.p.y)), c.inside);
    }
    EXPECT_TRUE(ZRectContainsPoint(ZMakeRect(0, 0, 1, 1), ZMakePoint(0.999, 0.5)));
    EXPECT_TRUE(ZRectEqualToRect(ZMakeRect(1, 2, 3, 4), ZMakeRect(1, 2, 3, 4)));
    EXPECT_FALSE(ZRectEqualToRect(ZMakeRect(1, 2, 3, 4), ZMakeRect(1, 2, 3, 4.5)));
    EXPECT_FALSE(ZRectEqualToRect(ZMakeRect(kNaN, 2, 3, 4), ZMakeRect(kNaN, 2, 3, 4)));
    EXPECT_TRUE(ZRectEqualToRect(ZMakeRect(-0.0, 0, 0, 0), ZMakeRect(0, 0, 0, 0)));
}

TEST(ZGeometry, IntRectFromPoints) {
    EXPECT_EQ(ZIntRectFromPoints(ZMakeIntPoint(2, 3), ZMakeIntPoint(10, 5)), ZMakeIntRect(2, 3, 8, 2));
    EXPECT_EQ(ZIntRectFromPoints(ZMakeIntPoint(10, 5), ZMakeIntPoint(2, 3)), ZMakeIntRect(10, 5, -8, -2));
}

TEST(ZGeometry, MapPointRoundsHalvesAwayFromZero) {
    struct Case {
        ZIntRect from;
        ZIntPoint p;
        ZIntRect to;
        ZIntPoint mapped;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 0}, {0, 0, 3, 3}, {2, 0}},    // 1.5 -> 2
        {{0, 0, 10, 10}, {-5, 0}, {0, 0, 3, 3}, {-2, 0}},  // -1.5 -> -2
        {{0, 0, 10, 10}, {4, 6}, {0, 0, 3, 3}, {1, 2}},    // 1.2 -> 1, 1.8 -> 2
        {{100, 200, 1920, 1080}, {1060, 740}, {0, 0, 960, 540}, {480, 270}},
        {{0, 0, 10, 10}, {3, 3}, {50, 60, 20, 20}, {56, 66}},
        {{0, 0, 0, 10}, {3, 3}, {50, 60, 20, 20}, {50, 60}},  // no width: origin of to
        {{0, 0, 10, 0}, {3, 3}, {50, 60, 20, 20}, {50, 60}},
        {{0, 0, -1, -1}, {INT64_MIN, 0}, {0, 0, 1, 1}, {INT64_MIN, 0}},  // wraps, no trap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(ZIntRectMapPoint(c.from, c.p, c.to), c.mapped);
    }
}

TEST(ZGeometry, TruncationTowardZero) {
    EXPECT_EQ(ZIntPointFromPoint(ZMakePoint(2.9, -2.9)), ZMakeIntPoint(2, -2));
    EXPECT_EQ(ZIntPointFromPoint(ZMakePoint(kNaN, 1e300)), ZMakeIntPoint(0, INT64_MAX));
    EXPECT_EQ(ZIntPointFromPoint(ZMakePoint(-1e300, 0)), ZMakeIntPoint(INT64_MIN, 0));
    EXPECT_TRUE(ZRectEqualToRect(ZRectIntegral(ZMakeRect(1.7, -1.7, 10.5, 0.2)), ZMakeRect(1, -1, 10, 0)));
    EXPECT_TRUE(ZRectEqualToRect(ZMakeIntegralRect(1e10, -1e10, kNaN, 3.99),
                                 ZMakeRect(2147483647.0, -2147483648.0, 0, 3)));
}

}  // namespace
