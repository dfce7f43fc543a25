// Conversions of doubles to integers that truncate toward zero, saturate at
// the target's limits and answer 0 for NaN, shared by numbers and geometry.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

inline int64_t ZTruncateToInt64(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775808.0)  // 2^63
        return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

inline int32_t ZTruncateToInt32(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0)  // 2^31
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483649.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}
