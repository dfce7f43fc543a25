#include "Service/Connection/TLATimeBan.h"

#include <gtest/gtest.h>

#include <string>

namespace {
constexpr int64_t kSecond = 1000000;
}

// Failures 1 to 5 only count; from the sixth each bans for twice the last
// ban, capped at 60 s; a ban ends exactly at its end.
TEST(TLATimeBanTest, BansGrowFromTheSixthFailure) {
    ZRef<TLATimeBan> bans = TLATimeBan::create();
    const int64_t expected[] = {0, 0, 0, 0, 0, 2, 4, 8, 16, 32, 60, 60, 60};
    int64_t now = 100 * kSecond;
    for (int64_t seconds : expected) {
        EXPECT_EQ(bans->registerFailure("tcp://192.0.2.1", now), seconds * kSecond);
        int64_t remaining = 0;
        EXPECT_EQ(bans->isBanned("tcp://192.0.2.1", now + seconds * kSecond - 1, &remaining), seconds > 0);
        EXPECT_EQ(remaining, seconds > 0 ? 1 : 0);
        EXPECT_FALSE(bans->isBanned("tcp://192.0.2.1", now + seconds * kSecond, nullptr));
        now += seconds * kSecond;
    }
    EXPECT_FALSE(bans->isBanned("tcp://192.0.2.2", now - 1, nullptr));  // others are not touched
    bans->clearBan("tcp://192.0.2.1");
    EXPECT_EQ(bans->failures("tcp://192.0.2.1"), 0);
}

// The table forgets parties idle for an hour and never grows past its
// bound: the party that failed longest ago makes room.
TEST(TLATimeBanTest, TheTableIsBounded) {
    ZRef<TLATimeBan> bans = TLATimeBan::create();
    int64_t now = kSecond;
    for (size_t i = 0; i < TLATimeBan::kMaxRecords + 10; ++i)
        (void)bans->registerFailure("p" + std::to_string(i), now += 1);
    EXPECT_EQ(bans->recordCount(), TLATimeBan::kMaxRecords);
    EXPECT_EQ(bans->failures("p0"), 0);
    EXPECT_EQ(bans->failures("p10"), 1);
    // An hour later (boundary kept) the idle records go at the next new one.
    (void)bans->registerFailure("late", now + TLATimeBan::kIdleRecordLifetime - kSecond);
    EXPECT_EQ(bans->recordCount(), TLATimeBan::kMaxRecords);
    (void)bans->registerFailure("later", now + TLATimeBan::kIdleRecordLifetime + 1);
    EXPECT_EQ(bans->recordCount(), 2u);
}
