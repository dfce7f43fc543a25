#include "ArborFoundation/Geometry/ZRegion.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"

namespace {

std::vector<ZIntRect> rectsOf(const ZRegion& region) {
    std::vector<ZIntRect> out;
    for (uint64_t i = 0; i < region.rectCount(); ++i)
        out.push_back(region.rectAtIndex(i));
    return out;
}

std::string describe(const ZRegion& region) { return region.description()->UTF8String(); }

TEST(ZRegion, UnitesTouchingRectanglesIntoOne) {
    ZRef<ZRegion> region = ZRegion::regionWithRect(ZMakeIntRect(0, 0, 10, 10));
    ASSERT_TRUE(region);
    EXPECT_EQ(region->unionRect(ZMakeIntRect(10, 0, 10, 10)), kZOK);
    EXPECT_EQ(rectsOf(*region), (std::vector<ZIntRect>{{0, 0, 20, 10}}));
    EXPECT_EQ(region->area(), 200);

    // An L shape is two bands; an overlap counts once.
    EXPECT_TRUE(region->unionRect(ZMakeIntRect(0, 10, 5, 5)).ok());
    EXPECT_TRUE(region->unionRect(ZMakeIntRect(2, 2, 3, 3)).ok());
    EXPECT_EQ(rectsOf(*region), (std::vector<ZIntRect>{{0, 0, 20, 10}, {0, 10, 5, 5}}));
    EXPECT_EQ(region->area(), 225);
}

TEST(ZRegion, EmptyAndDegenerateRectanglesAddNothing) {
    ZRef<ZRegion> empty = ZRegion::region();
    EXPECT_EQ(empty->rectCount(), 0u);
    EXPECT_EQ(empty->area(), 0);
    EXPECT_EQ(describe(*empty), "<ZRegion: 0\n>");
    const ZIntRect degenerate[] = {{5, 5, 0, 10}, {5, 5, 10, 0}, {5, 5, -3, 10}, {5, 5, 10, -1},
                                   {0, 0, 0x100000000ll, 10}};
    for (const ZIntRect& r : degenerate) {
        EXPECT_EQ(ZRegion::regionWithRect(r)->rectCount(), 0u);
        ZRef<ZRegion> region = ZRegion::regionWithRect(ZMakeIntRect(0, 0, 1, 1));
        EXPECT_EQ(region->unionRect(r), kZOK);
        EXPECT_EQ(rectsOf(*region), (std::vector<ZIntRect>{{0, 0, 1, 1}}));
    }
    // A null region adds nothing and intersects to nothing.
    ZRef<ZRegion> one = ZRegion::regionWithRect(ZMakeIntRect(1, 2, 3, 4));
    EXPECT_EQ(one->unionRegion(nullptr), kZOK);
    EXPECT_EQ(one->rectCount(), 1u);
    EXPECT_EQ(one->regionByIntersectingRegion(nullptr)->rectCount(), 0u);
    EXPECT_TRUE(one->regionByUnioningRegion(nullptr)->isEqual(one.get()));
}

TEST(ZRegion, NewRegionsLeaveTheReceiverAlone) {
    ZRef<ZRegion> a = ZRegion::regionWithRect(ZMakeIntRect(0, 0, 10, 10));
    ZRef<ZRegion> b = ZRegion::regionWithRect(ZMakeIntRect(5, 5, 10, 10));

    EXPECT_EQ(rectsOf(*a->regionByIntersectingRegion(b.get())), (std::vector<ZIntRect>{{5, 5, 5, 5}}));
    EXPECT_EQ(rectsOf(*a->regionByIntersectingRect(ZMakeIntRect(-5, -5, 7, 100))),
              (std::vector<ZIntRect>{{0, 0, 2, 10}}));
    EXPECT_EQ(a->regionByUnioningRegion(b.get())->area(), 175);
    EXPECT_EQ(a->regionByUnioningRect(ZMakeIntRect(20, 20, 1, 1))->rectCount(), 2u);
    // Disjoint: empty.
    ZRef<ZRegion> none = a->regionByIntersectingRect(ZMakeIntRect(50, 50, 5, 5));
    EXPECT_EQ(none->rectCount(), 0u);
    EXPECT_EQ(none->area(), 0);
    EXPECT_EQ(a->regionByIntersectingRect(ZMakeIntRect(1, 1, 0, 5))->rectCount(), 0u);
    EXPECT_TRUE(a->regionByUnioningRect(ZMakeIntRect(1, 1, -1, 5))->isEqual(a.get()));

    EXPECT_EQ(rectsOf(*a), (std::vector<ZIntRect>{{0, 0, 10, 10}}));
    EXPECT_EQ(rectsOf(*b), (std::vector<ZIntRect>{{5, 5, 10, 10}}));

    // unionRegion changes only the receiver.
    EXPECT_TRUE(a->unionRegion(b.get()).ok());
    EXPECT_EQ(a->area(), 175);
    EXPECT_EQ(b->area(), 100);
}

// Against a pixel grid: random rectangles united and intersected give
// non-overlapping rectangles that cover exactly the pixels set.
TEST(ZRegion, MatchesAPixelGrid) {
    constexpr int kSize = 40;
    constexpr int kPad = 20;  // room for rectangles that start left of 0 or reach past kSize
    constexpr int kDim = kSize + 2 * kPad;
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> coordinate(-5, kSize - 1);
    std::uniform_int_distribution<int> extent(-2, 15);
    using Grid = std::vector<bool>;
    auto paint = [&](Grid& grid, const ZIntRect& r) {
        for (int64_t y = r.y; y < r.y + r.height; ++y)
            for (int64_t x = r.x; x < r.x + r.width; ++x)
                grid[(y + kPad) * kDim + (x + kPad)] = true;
    };
    auto gridOf = [&](const ZRegion& region) {
        Grid grid(kDim * kDim, false);
        std::vector<ZIntRect> rects = rectsOf(region);
        int64_t area = 0;
        for (const ZIntRect& r : rects) {
            EXPECT_GT(r.width, 0);
            EXPECT_GT(r.height, 0);
            area += r.width * r.height;
            paint(grid, r);
        }
        // No two rectangles overlap: the area equals the pixels painted.
        int64_t pixels = 0;
        for (bool b : grid)
            pixels += b;
        EXPECT_EQ(area, pixels);
        EXPECT_EQ(region.area(), pixels);
        return grid;
    };
    for (int round = 0; round < 50; ++round) {
        Grid expectedUnion(kDim * kDim, false);
        Grid clip(kDim * kDim, false);
        ZRef<ZRegion> region = ZRegion::region();
        ZRef<ZRegion> clipRegion = ZRegion::region();
        for (int i = 0; i < 12; ++i) {
            ZIntRect r = ZMakeIntRect(coordinate(random), coordinate(random), extent(random), extent(random));
            EXPECT_TRUE(region->unionRect(r).ok());
            if (r.width > 0 && r.height > 0)
                paint(expectedUnion, r);
            ZIntRect c = ZMakeIntRect(coordinate(random), coordinate(random), extent(random), extent(random));
            clipRegion = clipRegion->regionByUnioningRect(c);
            if (c.width > 0 && c.height > 0)
                paint(clip, c);
        }
        EXPECT_EQ(gridOf(*region), expectedUnion);
        Grid expectedIntersection(expectedUnion.size());
        for (size_t i = 0; i < expectedUnion.size(); ++i)
            expectedIntersection[i] = expectedUnion[i] && clip[i];
        EXPECT_EQ(gridOf(*region->regionByIntersectingRegion(clipRegion.get())), expectedIntersection);
        EXPECT_EQ(gridOf(*region->regionByUnioningRegion(clipRegion.get())), [&] {
            Grid g(expectedUnion.size());
            for (size_t i = 0; i < g.size(); ++i)
                g[i] = expectedUnion[i] || clip[i];
            return g;
        }());
    }
}

TEST(ZRegion, LargeCoordinatesNeitherWrapNorOverflow) {
    // Fields are cut to 32 bits going in.
    ZRef<ZRegion> cut = ZRegion::regionWithRect(ZMakeIntRect(0x100000005ll, -1, 0x100000003ll, 2));
    EXPECT_EQ(rectsOf(*cut), (std::vector<ZIntRect>{{5, -1, 3, 2}}));
    // A rectangle reaching past the largest coordinate is clipped there.
    ZRef<ZRegion> edge = ZRegion::regionWithRect(ZMakeIntRect(INT32_MAX - 10, 0, 100, 1));
    EXPECT_EQ(rectsOf(*edge), (std::vector<ZIntRect>{{INT32_MAX - 10, 0, 10, 1}}));
    // The whole 32-bit plane: the area is counted in 64 bits and saturates.
    ZRef<ZRegion> huge = ZRegion::regionWithRect(ZMakeIntRect(INT32_MIN, INT32_MIN, 0xFFFFFFFFll, 0xFFFFFFFFll));
    ASSERT_EQ(huge->rectCount(), 1u);
    EXPECT_EQ(huge->rectAtIndex(0), (ZIntRect{INT32_MIN, INT32_MIN, 0xFFFFFFFFll, 0xFFFFFFFFll}));
    EXPECT_EQ(huge->area(), INT64_MAX);
    ZRef<ZRegion> big = ZRegion::regionWithRect(ZMakeIntRect(0, 0, 100000, 100000));
    EXPECT_EQ(big->area(), 10000000000ll);
    // Out-of-range indexes read an empty rectangle.
    EXPECT_EQ(big->rectAtIndex(1), ZIntRect{});
    EXPECT_EQ(big->rectAtIndex(UINT64_MAX), ZIntRect{});
}

TEST(ZRegion, ObjectOperations) {
    ZRef<ZRegion> region = ZRegion::regionWithRect(ZMakeIntRect(10, 20, 30, 40));
    EXPECT_EQ(describe(*region), "<ZRegion: 1\n10:20 30:40\n>");
    EXPECT_TRUE(region->unionRect(ZMakeIntRect(-5, 100, 1, 2)).ok());
    EXPECT_EQ(describe(*region), "<ZRegion: 2\n10:20 30:40\n-5:100 1:2\n>");

    EXPECT_STREQ(region->className(), "ZRegion");
    EXPECT_EQ(ZConformsTo<ZRegion>(region), region.get());
    EXPECT_EQ(ZConformsTo<ZString>(region), nullptr);
    EXPECT_FALSE(region->mutableCopy());

    ZRef<ZObject> copy = region->copy();
    ZRegion* copied = ZConformsTo<ZRegion>(copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, region.get());
    EXPECT_TRUE(region->isEqual(copied));
    // The copy is independent.
    EXPECT_TRUE(copied->unionRect(ZMakeIntRect(0, 0, 1, 1)).ok());
    EXPECT_FALSE(region->isEqual(copied));
    EXPECT_FALSE(region->isEqual(nullptr));
    EXPECT_FALSE(region->isEqual(ZString::stringWithUTF8String("x").get()));
    // Same pixels from different rectangles are equal.
    ZRef<ZRegion> halves = ZRegion::regionWithRect(ZMakeIntRect(0, 0, 5, 10));
    EXPECT_TRUE(halves->unionRect(ZMakeIntRect(5, 0, 5, 10)).ok());
    EXPECT_TRUE(halves->isEqual(ZRegion::regionWithRect(ZMakeIntRect(0, 0, 10, 10)).get()));
    EXPECT_TRUE(ZRegion::region()->isEqual(ZRegion::region().get()));
}

}  // namespace
