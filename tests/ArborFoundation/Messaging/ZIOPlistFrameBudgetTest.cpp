#include "ArborFoundation/Messaging/ZIOPlistFrameBudget.h"

#include <gtest/gtest.h>

// Each take at its boundary, in sequence on one budget: small bodies pass
// uncounted, counted ones fit up to the limit exactly, a refusal takes
// nothing, and giving back never goes below zero.
TEST(ZIOPlistFrameBudgetTest, TakesUpToTheLimitAndGivesBack) {
    constexpr uint64_t kSmall = ZIOPlistFrameBudget::kUncountedBodyLength;
    ZRef<ZIOPlistFrameBudget> budget = ZIOPlistFrameBudget::budgetWithLimit(100000);
    ASSERT_TRUE(budget);
    struct Step {
        uint64_t length;
        bool fits;
        uint64_t charged;
        uint64_t reservedAfter;
    } steps[] = {
        {kSmall, true, 0, 0},
        {kSmall + 1, true, kSmall + 1, kSmall + 1},
        {100000 - (kSmall + 1) + 1, false, 0, kSmall + 1},
        {100000 - (kSmall + 1), true, 100000 - (kSmall + 1), 100000},
        {kSmall + 1, false, 0, 100000},
        {0, true, 0, 100000},
        {kSmall, true, 0, 100000},
        {UINT64_MAX, false, 0, 100000},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.length);
        uint64_t charged = 12345;
        EXPECT_EQ(budget->take(step.length, charged), step.fits);
        EXPECT_EQ(charged, step.charged);
        EXPECT_EQ(budget->reservedByteCount(), step.reservedAfter);
    }
    budget->giveBack(kSmall + 1);
    EXPECT_EQ(budget->reservedByteCount(), 100000 - (kSmall + 1));
    budget->giveBack(UINT64_MAX);
    EXPECT_EQ(budget->reservedByteCount(), 0u);
    EXPECT_EQ(budget->limit(), 100000u);
}
