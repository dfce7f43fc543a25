// The range record and the not-found marker that every search answers.
#pragma once

#include <cstdint>

// The index and location a search answers when it finds nothing.
inline constexpr uint64_t ZNotFound = 0x7FFFFFFFFFFFFFFFull;

struct ZRange {
    uint64_t location = 0;
    uint64_t length = 0;
    friend bool operator==(const ZRange&, const ZRange&) = default;
};

inline constexpr ZRange ZMakeRange(uint64_t location, uint64_t length) { return ZRange{location, length}; }
inline constexpr ZRange kZRangeNotFound{ZNotFound, 0};
