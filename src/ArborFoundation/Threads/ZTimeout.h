// Time-outs of the library's waits: seconds as a double, turned into whole
// milliseconds (the fraction truncated); a negative number waits without limit.
#pragma once

#include <cstdint>

// The "no limit" answer of ZTimeoutMilliseconds.
inline constexpr int64_t kZNoTimeLimit = -1;

// False for NaN, which is no time at all. Otherwise true, with milliseconds
// set to the truncated count, or to kZNoTimeLimit for a negative number and
// for one so large (over 30 years) that no clock could add it to the present.
bool ZTimeoutMilliseconds(double seconds, int64_t& milliseconds);
