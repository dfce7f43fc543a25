#include "ArborFoundation/Threads/ZMonotonicClock.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

int64_t systemNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(ZMonotonicClockTest, ReadsTheSystemMonotonicClock) {
    for (int i = 0; i < 1000; ++i) {
        int64_t before = systemNanoseconds();
        int64_t nanoseconds = ZMonotonicNanoseconds();
        int64_t microseconds = ZMonotonicMicroseconds();
        int64_t after = systemNanoseconds();
        EXPECT_LE(before, nanoseconds);
        EXPECT_LE(nanoseconds / 1000, microseconds);
        EXPECT_LE(microseconds, after / 1000);
    }
}

}  // namespace
