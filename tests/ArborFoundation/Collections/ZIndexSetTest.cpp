#include "ArborFoundation/Collections/ZIndexSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"

namespace {

using Runs = std::vector<ZRange>;

Runs runsOf(const ZIndexSet& set) { return Runs(set.ranges().begin(), set.ranges().end()); }

ZRef<ZMutableIndexSet> setOf(const Runs& runs) {
    ZRef<ZMutableIndexSet> set = ZMutableIndexSet::indexSet();
    for (const ZRange& r : runs)
        set->addIndexesInRange(r);
    return set;
}

TEST(ZIndexSetTest, FactoriesHoldThePlaceholderOrTheGivenRange) {
    EXPECT_EQ(runsOf(*ZIndexSet::indexSet()), (Runs{{0, 0}}));
    EXPECT_EQ(runsOf(*ZIndexSet::indexSetWithIndex(7)), (Runs{{7, 1}}));
    EXPECT_EQ(runsOf(*ZIndexSet::indexSetWithIndexesInRange({3, 0})), (Runs{{3, 0}}));
    EXPECT_EQ(runsOf(*ZMutableIndexSet::indexSetWithIndexesInRange({3, 4})), (Runs{{3, 4}}));
    ZRef<ZIndexSet> copy = ZIndexSet::indexSetWithIndexSet(setOf({{1, 2}, {6, 1}}).get());
    EXPECT_EQ(runsOf(*copy), (Runs{{1, 2}, {6, 1}}));
    EXPECT_EQ(ZIndexSet::indexSetWithIndexSet(nullptr)->ranges().count(), 0u);

    ZRef<ZIndexSet> empty = ZIndexSet::indexSet();
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_EQ(empty->firstIndex(), ZNotFound);
    EXPECT_EQ(empty->lastIndex(), ZNotFound);
}

TEST(ZIndexSetTest, ClassNamesAndConformance) {
    ZRef<ZMutableIndexSet> set = ZMutableIndexSet::indexSet();
    EXPECT_STREQ(set->className(), "ZMutableIndexSet");
    EXPECT_EQ(ZConformsTo<ZIndexSet>(set), static_cast<ZIndexSet*>(set.get()));
    EXPECT_EQ(ZConformsTo<ZMutableIndexSet>(set), set.get());
    ZRef<ZIndexSet> immutable = ZIndexSet::indexSet();
    EXPECT_STREQ(immutable->className(), "ZIndexSet");
    EXPECT_EQ(ZConformsTo<ZMutableIndexSet>(immutable), nullptr);
    EXPECT_NE(ZConformsTo<ZObject>(immutable), nullptr);
}

// Each step adds one range to the set left by the previous step.
TEST(ZIndexSetTest, AddingMergesRunsThatOverlapOrMeet) {
    struct Step {
        ZRange add;
        Runs expected;
    };
    const Step steps[] = {
        {{5, 1}, {{5, 1}}},  // absorbs the placeholder
        {{6, 1}, {{5, 2}}},
        {{8, 1}, {{5, 2}, {8, 1}}},
        {{7, 1}, {{5, 4}}},
        {{2, 0}, {{5, 4}}},  // empty: no change
        {{6, 2}, {{5, 4}}},  // already present
        {{0, 2}, {{0, 2}, {5, 4}}},
        {{20, 3}, {{0, 2}, {5, 4}, {20, 3}}},
        {{1, 20}, {{0, 23}}},
    };
    ZRef<ZMutableIndexSet> set = ZMutableIndexSet::indexSet();
    for (const Step& step : steps) {
        set->addIndexesInRange(step.add);
        EXPECT_EQ(runsOf(*set), step.expected) << "after adding {" << step.add.location << ", " << step.add.length
                                               << "}";
    }
}

TEST(ZIndexSetTest, AddIndexesAndAddIndexToAnEmptiedSet) {
    ZRef<ZMutableIndexSet> set = setOf({{10, 2}});
    set->addIndexes(setOf({{0, 1}, {12, 1}}).get());
    EXPECT_EQ(runsOf(*set), (Runs{{0, 1}, {10, 3}}));
    set->addIndexes(set.get());
    EXPECT_EQ(runsOf(*set), (Runs{{0, 1}, {10, 3}}));
    set->removeAllIndexes();
    EXPECT_EQ(set->ranges().count(), 0u);
    set->addIndex(4);
    EXPECT_EQ(runsOf(*set), (Runs{{4, 1}}));
}

TEST(ZIndexSetTest, RemovingKeepsExactlyTheOtherIndexes) {
    struct Case {
        Runs start;
        ZRange remove;
        Runs expected;
    };
    const Case cases[] = {
        {{{5, 4}}, {6, 1}, {{5, 1}, {7, 2}}},              // split
        {{{5, 1}, {7, 2}}, {4, 10}, {}},                    // everything, no run left
        {{{0, 5}, {10, 5}}, {3, 9}, {{0, 3}, {12, 3}}},     // head and tail kept
        {{{0, 5}, {10, 5}}, {5, 5}, {{0, 5}, {10, 5}}},     // a gap only
        {{{0, 5}, {10, 5}}, {0, 5}, {{10, 5}}},             // a whole run
        {{{0, 5}, {10, 5}, {20, 5}}, {4, 17}, {{0, 4}, {21, 4}}},
        {{{0, 5}}, {2, 0}, {{0, 5}}},                        // empty range
        {{{0, 5}}, {5, 100}, {{0, 5}}},                      // past the end
    };
    for (const Case& c : cases) {
        ZRef<ZMutableIndexSet> set = setOf(c.start);
        set->removeIndexesInRange(c.remove);
        EXPECT_EQ(runsOf(*set), c.expected) << "removing {" << c.remove.location << ", " << c.remove.length << "}";
    }
}

TEST(ZIndexSetTest, RemovedToNothingIsNotEqualToCreatedEmpty) {
    ZRef<ZMutableIndexSet> set = setOf({{5, 4}});
    set->removeIndex(6);
    set->removeIndexes(setOf({{4, 10}}).get());
    EXPECT_EQ(set->count(), 0u);
    EXPECT_FALSE(set->isEqualToIndexSet(ZIndexSet::indexSet().get()));
    EXPECT_TRUE(ZIndexSet::indexSet()->isEqualToIndexSet(ZMutableIndexSet::indexSet().get()));
    EXPECT_FALSE(set->isEqualToIndexSet(nullptr));

    ZRef<ZMutableIndexSet> self = setOf({{1, 3}});
    self->removeIndexes(self.get());
    EXPECT_EQ(self->ranges().count(), 0u);
}

TEST(ZIndexSetTest, ShiftMovesSplitsAndJoins) {
    struct Case {
        Runs start;
        uint64_t at;
        int64_t delta;
        Runs expected;
    };
    const Case cases[] = {
        {{{5, 3}}, 6, 2, {{5, 1}, {8, 2}}},
        {{{5, 3}}, 5, 2, {{7, 3}}},
        {{{5, 3}}, 6, -1, {{5, 2}}},
        {{{5, 3}}, 6, 0, {{5, 1}, {6, 2}}},                // split, not merged
        {{{5, 3}}, 8, 4, {{5, 3}}},                         // nothing at or above 8
        {{{1, 1}, {5, 2}}, 3, 10, {{1, 1}, {15, 2}}},
        {{{2, 2}, {6, 2}}, 6, -2, {{2, 2}, {4, 2}}},        // touching, not merged
        {{{2, 3}, {6, 2}}, 6, -2, {{2, 2}, {4, 2}}},        // run cut by the window
        {{{4, 2}, {10, 1}}, 7, -3, {{7, 1}}},               // run inside the window goes
        {{{0, 2}, {5, 2}}, 3, -10, {{2, 2}}},               // n larger than start
        {{{0, 2}, {5, 2}}, 3, INT64_MIN, {{2, 2}}},
        {{{UINT64_MAX - 10, 5}}, 0, 8, {{UINT64_MAX - 2, 2}}},  // cut at the largest index
        {{{1, 1}, {UINT64_MAX - 10, 5}}, 0, 20, {{21, 1}}},     // pushed out entirely
    };
    for (const Case& c : cases) {
        ZRef<ZMutableIndexSet> set = setOf(c.start);
        set->shiftIndexesStartingAtIndex(c.at, c.delta);
        EXPECT_EQ(runsOf(*set), c.expected) << "shift at " << c.at << " by " << c.delta;
    }

    ZRef<ZMutableIndexSet> placeholder = ZMutableIndexSet::indexSet();
    placeholder->shiftIndexesStartingAtIndex(0, 3);
    placeholder->shiftIndexesStartingAtIndex(3, -3);
    EXPECT_EQ(runsOf(*placeholder), (Runs{{0, 0}}));
}

TEST(ZIndexSetTest, ContainmentAndIntersection) {
    ZRef<ZMutableIndexSet> set = setOf({{0, 2}, {5, 10}});
    EXPECT_FALSE(set->containsIndexesInRange({1, 6}));  // 2 to 4 missing
    EXPECT_TRUE(set->containsIndexesInRange({5, 10}));
    EXPECT_FALSE(set->containsIndexesInRange({5, 11}));
    EXPECT_TRUE(set->containsIndexesInRange({3, 0}));
    EXPECT_TRUE(set->containsIndex(1));
    EXPECT_FALSE(set->containsIndex(2));
    EXPECT_FALSE(set->containsIndex(15));
    EXPECT_TRUE(set->containsIndexes(setOf({{0, 1}, {7, 3}}).get()));
    EXPECT_FALSE(set->containsIndexes(setOf({{0, 1}, {14, 2}}).get()));
    EXPECT_TRUE(set->containsIndexes(ZIndexSet::indexSet().get()));

    EXPECT_TRUE(set->intersectsIndexesInRange({1, 1}));
    EXPECT_FALSE(set->intersectsIndexesInRange({2, 3}));
    EXPECT_TRUE(set->intersectsIndexesInRange({2, 4}));
    EXPECT_FALSE(set->intersectsIndexesInRange({15, 100}));
    EXPECT_FALSE(set->intersectsIndexesInRange({6, 0}));

    // Runs left meeting by a shift still cover their joint stretch.
    ZRef<ZMutableIndexSet> split = setOf({{5, 3}});
    split->shiftIndexesStartingAtIndex(6, 0);
    EXPECT_TRUE(split->containsIndexesInRange({5, 3}));
    EXPECT_EQ(split->count(), 3u);
}

TEST(ZIndexSetTest, ClosestIndexQueries) {
    ZRef<ZMutableIndexSet> set = setOf({{2, 3}, {10, 2}});  // 2 3 4 10 11
    struct Case {
        uint64_t at;
        uint64_t greater, greaterOrEqual, less, lessOrEqual;
    };
    const Case cases[] = {
        {0, 2, 2, ZNotFound, ZNotFound},
        {2, 3, 2, ZNotFound, 2},
        {3, 4, 3, 2, 3},
        {4, 10, 4, 3, 4},
        {5, 10, 10, 4, 4},
        {10, 11, 10, 4, 10},
        {11, ZNotFound, 11, 10, 11},
        {12, ZNotFound, ZNotFound, 11, 11},
        {UINT64_MAX, ZNotFound, ZNotFound, 11, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set->indexGreaterThanIndex(c.at), c.greater) << c.at;
        EXPECT_EQ(set->indexGreaterThanOrEqualToIndex(c.at), c.greaterOrEqual) << c.at;
        EXPECT_EQ(set->indexLessThanIndex(c.at), c.less) << c.at;
        EXPECT_EQ(set->indexLessThanOrEqualToIndex(c.at), c.lessOrEqual) << c.at;
    }
    EXPECT_EQ(set->firstIndex(), 2u);
    EXPECT_EQ(set->lastIndex(), 11u);
    EXPECT_EQ(set->count(), 5u);

    ZRef<ZIndexSet> empty = ZIndexSet::indexSet();
    EXPECT_EQ(empty->indexGreaterThanOrEqualToIndex(0), ZNotFound);
    EXPECT_EQ(empty->indexLessThanOrEqualToIndex(0), ZNotFound);
}

TEST(ZIndexSetTest, GetIndexesHonoursMaxAndWindow) {
    ZRef<ZMutableIndexSet> set = setOf({{5, 4}});
    uint64_t buffer[8] = {};
    ZRange window{7, 2};
    EXPECT_EQ(set->getIndexes(buffer, 8, &window), 2u);
    EXPECT_EQ(buffer[0], 7u);
    EXPECT_EQ(buffer[1], 8u);
    EXPECT_EQ(window, (ZRange{9, 0}));

    ZRef<ZMutableIndexSet> two = setOf({{1, 2}, {10, 3}});  // 1 2 10 11 12
    EXPECT_EQ(two->getIndexes(buffer, 3, nullptr), 3u);
    EXPECT_EQ((std::vector<uint64_t>(buffer, buffer + 3)), (std::vector<uint64_t>{1, 2, 10}));
    // A window walked in pieces of two.
    window = {0, 100};
    std::vector<uint64_t> all;
    uint64_t n;
    while ((n = two->getIndexes(buffer, 2, &window)) > 0)
        all.insert(all.end(), buffer, buffer + n);
    EXPECT_EQ(all, (std::vector<uint64_t>{1, 2, 10, 11, 12}));
    EXPECT_EQ(window, (ZRange{13, 87}));
    // Nothing copied: the window stays.
    window = {3, 5};
    EXPECT_EQ(two->getIndexes(buffer, 2, &window), 0u);
    EXPECT_EQ(window, (ZRange{3, 5}));
    EXPECT_EQ(two->getIndexes(nullptr, 2, nullptr), 0u);
}

TEST(ZIndexSetTest, Description) {
    EXPECT_STREQ(ZIndexSet::indexSet()->description()->UTF8String(),
                 "[number of indexes: 0 (in 1 ranges), indexes: ([])");
    ZRef<ZMutableIndexSet> set = setOf({{1, 2}, {5, 1}});
    EXPECT_STREQ(set->description()->UTF8String(), "[number of indexes: 3 (in 2 ranges), indexes: ([1, 2, 5])");
    set->removeAllIndexes();
    EXPECT_STREQ(set->description()->UTF8String(), "[number of indexes: 0 (in 0 ranges), indexes: ([])");
}

}  // namespace
