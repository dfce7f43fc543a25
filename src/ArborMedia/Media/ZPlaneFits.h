// Whether a picture plane lies inside a frame buffer: rows rows of rowBytes
// bytes, pitch bytes apart from offset, within length bytes (each row's whole
// pitch counted). Overflow-safe for any int64 inputs.
#pragma once

#include <cstdint>

inline bool ZPlaneFits(int64_t offset, int64_t pitch, int64_t rowBytes, int64_t rows, uint64_t length) {
    // A negative offset or pitch would read before the buffer.
    if (offset < 0 || pitch < 0 || rows < 0)
        return false;
    // Rows narrower than the picture would overlap and the last one overrun.
    if (rows > 0 && pitch < rowBytes)
        return false;
    if (static_cast<uint64_t>(offset) > length)
        return false;
    const uint64_t room = length - static_cast<uint64_t>(offset);
    // pitch * rows <= room, without forming the product.
    return rows == 0 || pitch == 0 || static_cast<uint64_t>(pitch) <= room / static_cast<uint64_t>(rows);
}
