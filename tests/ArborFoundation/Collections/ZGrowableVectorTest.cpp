#include "ArborFoundation/Collections/ZGrowableVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A record whose size (3 bytes) is neither a pointer's nor a range's, so the
// byte offsets of the shared core are exercised with another stride.
struct Triple {
    uint8_t a, b, c;
    friend bool operator==(const Triple&, const Triple&) = default;
};
static_assert(sizeof(Triple) == 3);

std::vector<Triple> contents(const ZGrowableVector<Triple>& v) { return std::vector<Triple>(v.begin(), v.end()); }

TEST(ZGrowableVectorTest, RecordsOfAnySizeMoveWhole) {
    ZGrowableVector<Triple> v(ZGrowableVectorBase::kZGrowableVectorPowerOfTwo);
    for (uint8_t i = 1; i <= 9; ++i)
        ASSERT_TRUE(v.append({i, i, i}).ok());
    EXPECT_EQ(v.capacity(), 16u);
    ASSERT_TRUE(v.insertAt(0, {0, 0, 7}).ok());
    ASSERT_TRUE(v.removeRange(2, 7).ok());
    EXPECT_EQ(contents(v), (std::vector<Triple>{{0, 0, 7}, {1, 1, 1}, {9, 9, 9}}));
    EXPECT_EQ(v.capacity(), 16u);  // 8 is not below half of 16
    ASSERT_TRUE(v.resize(5).ok());
    EXPECT_EQ(v[4], (Triple{0, 0, 0}));  // grown records are zero bytes
}

TEST(ZGrowableVectorTest, TheLimitFollowsTheRecordSize) {
    ZGrowableVector<Triple> exact;
    EXPECT_EQ(exact.resize(SIZE_MAX / 3 + 1), ZResult(kZErrOverflow));
    EXPECT_EQ(exact.count(), 0u);
    EXPECT_EQ(exact.items(), nullptr);
}

}  // namespace
