// The access code pane's mapping between the record and its two choices,
// both ways, with the values outside the tables.
#include <gtest/gtest.h>

#include <climits>

#include "Agent/Settings/Wx/TLACPane.h"

namespace {

TEST(TLACPaneTest, ModesMapToChoicesAndBack) {
    // mode -> index, index -> mode
    const struct {
        int32_t value;
        int index;
        int32_t back;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 0, 0}, {-1, 0, 0}, {INT32_MAX, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(TLACPane::modeIndexForMode(c.value), c.index) << c.value;
        EXPECT_EQ(TLACPane::modeForIndex(static_cast<int>(c.value)), c.back) << c.value;
    }
}

TEST(TLACPaneTest, TimeoutsMapToChoicesAndBack) {
    const struct {
        int32_t seconds;
        int index;
    } known[] = {{3600, 0}, {21600, 1}, {86400, 2}, {604800, 3}, {-1, 4}};
    for (const auto& c : known) {
        EXPECT_EQ(TLACPane::expirationIndexForTimeout(c.seconds), c.index) << c.seconds;
        EXPECT_EQ(TLACPane::timeoutForIndex(c.index), c.seconds) << c.index;
    }
    // Unknown timeouts show "Six hours"; unknown indexes give six hours.
    for (int32_t seconds : {1800, 0, -2, INT32_MIN, INT32_MAX})
        EXPECT_EQ(TLACPane::expirationIndexForTimeout(seconds), 1) << seconds;
    for (int index : {-1, 5, INT_MAX})
        EXPECT_EQ(TLACPane::timeoutForIndex(index), 21600) << index;
}

}  // namespace
