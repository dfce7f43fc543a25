#include "ArborFoundation/Collections/ZRangeVector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<ZRange> contents(const ZRangeVector& v) { return std::vector<ZRange>(v.begin(), v.end()); }

TEST(ZRangeVectorTest, PowerOfTwoPolicyGrowsFromEightAndShrinksBelowHalf) {
    ZRangeVector v(ZRangeVector::kZRangeVectorPowerOfTwo);
    EXPECT_EQ(v.capacity(), 0u);
    // {count, capacity after resizing to it}, applied in order.
    const std::pair<uint64_t, uint64_t> steps[] = {{1, 8},   {8, 8},   {9, 16},  {33, 64}, {17, 64},
                                                   {16, 16}, {9, 16},  {8, 16},  {0, 16},  {40, 64},
                                                   {0, 8}};
    for (auto [count, capacity] : steps) {
        ASSERT_TRUE(v.resize(count).ok());
        EXPECT_EQ(v.count(), count);
        EXPECT_EQ(v.capacity(), capacity) << "count " << count;
    }

    ZRangeVector keep(ZRangeVector::kZRangeVectorPowerOfTwo | ZRangeVector::kZRangeVectorKeepCapacity);
    EXPECT_TRUE(keep.resize(33).ok());
    EXPECT_TRUE(keep.resize(0).ok());
    EXPECT_EQ(keep.capacity(), 64u);
}

TEST(ZRangeVectorTest, ExactPolicyHoldsExactlyCount) {
    ZRangeVector v;
    EXPECT_TRUE(v.resize(3).ok());
    EXPECT_EQ(v.capacity(), 3u);
    EXPECT_EQ(contents(v), (std::vector<ZRange>{{0, 0}, {0, 0}, {0, 0}}));  // new records are zero
    EXPECT_TRUE(v.resize(0).ok());
    EXPECT_EQ(v.capacity(), 0u);
    EXPECT_EQ(v.items(), nullptr);
}

TEST(ZRangeVectorTest, InsertRemoveAndBadArguments) {
    ZRangeVector v(ZRangeVector::kZRangeVectorPowerOfTwo);
    ASSERT_TRUE(v.append({1, 1}).ok());
    ASSERT_TRUE(v.append({3, 1}).ok());
    ASSERT_TRUE(v.insertAt(1, {2, 1}).ok());
    ASSERT_TRUE(v.insertAt(0, {0, 1}).ok());
    EXPECT_EQ(contents(v), (std::vector<ZRange>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(v.insertAt(5, {9, 9}), ZResult(kZErrInvalidArguments));
    EXPECT_EQ(v.removeRange(3, 2), ZResult(kZErrInvalidArguments));
    EXPECT_EQ(v.removeRange(UINT64_MAX, 1), ZResult(kZErrInvalidArguments));
    ASSERT_TRUE(v.removeRange(1, 2).ok());
    EXPECT_EQ(contents(v), (std::vector<ZRange>{{0, 1}, {3, 1}}));
    ASSERT_TRUE(v.removeAt(0).ok());
    EXPECT_EQ(contents(v), (std::vector<ZRange>{{3, 1}}));
    EXPECT_EQ(v.resize(UINT64_MAX), ZResult(kZErrOverflow));
    EXPECT_EQ(v.count(), 1u);

    const ZRange source[] = {{5, 5}, {7, 7}};
    ASSERT_TRUE(v.assign(source, 2).ok());
    EXPECT_EQ(contents(v), (std::vector<ZRange>{{5, 5}, {7, 7}}));
    ZRangeVector moved(std::move(v));
    EXPECT_EQ(v.count(), 0u);
    EXPECT_EQ(contents(moved), (std::vector<ZRange>{{5, 5}, {7, 7}}));
}

}  // namespace
