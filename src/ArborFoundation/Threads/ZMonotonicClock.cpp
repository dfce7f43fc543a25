#include "ArborFoundation/Threads/ZMonotonicClock.h"

#include <time.h>

namespace {

// Seconds and nanoseconds are scaled separately, so nothing overflows before
// 2^63 nanoseconds (about 292 years) of uptime.
timespec monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

}  // namespace

int64_t ZMonotonicMicroseconds() {
    timespec now = monotonicNow();
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t ZMonotonicNanoseconds() {
    timespec now = monotonicNow();
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
