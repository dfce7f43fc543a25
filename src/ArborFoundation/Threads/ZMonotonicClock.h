// The monotonic clocks: time that only moves forward, unaffected by changes of
// the wall clock. It is the system-wide CLOCK_MONOTONIC, so values taken in
// different processes of the computer can be compared. Any thread.
#pragma once

#include <cstdint>

// Microseconds and nanoseconds since an arbitrary fixed point (the system's
// start). Both stay in range for centuries of uptime.
int64_t ZMonotonicMicroseconds();
int64_t ZMonotonicNanoseconds();
