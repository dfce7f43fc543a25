#include "ArborFoundation/Threads/ZTimeout.h"

#include <cmath>

namespace {
// Beyond this a deadline of the steady clock (nanoseconds in 64 bits) could
// overflow; such a wait is as good as one without limit.
constexpr double kLongestLimitedWait = 1.0e9;
}  // namespace

bool ZTimeoutMilliseconds(double seconds, int64_t& milliseconds) {
    if (std::isnan(seconds))
        return false;
    if (seconds < 0 || seconds > kLongestLimitedWait) {
        milliseconds = kZNoTimeLimit;
        return true;
    }
    milliseconds = static_cast<int64_t>(seconds * 1000.0);
    return true;
}
