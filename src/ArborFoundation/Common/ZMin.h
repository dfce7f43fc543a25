// The smaller of two 64-bit values, signed and unsigned, for the buffer and
// stream code that clamps counts against what is available.
#pragma once

#include <cstdint>

inline constexpr int64_t ZMinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
inline constexpr uint64_t ZMinUInt64(uint64_t a, uint64_t b) { return a < b ? a : b; }
