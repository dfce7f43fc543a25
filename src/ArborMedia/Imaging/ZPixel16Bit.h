// The colour of one 16-bit pixel, for the image encoders that write 8-bit
// samples: RGB555 channels shifted left by 3 (low bits 0), RGB565 channels
// widened by repeating their top bits.
#pragma once

#include <cstdint>

#include "ArborMedia/Imaging/ZBitmap.h"

// 0xRRGGBB of the little-endian pixel at p; format is RGB555 or RGB565.
inline uint32_t ZRGBOf16BitPixel(ZBitmapFormat format, const uint8_t* p) {
    const uint32_t word = p[0] | uint32_t{p[1]} << 8;
    if (format == kZBitmapFormatRGB555)
        return (word >> 10 & 31) << 19 | (word >> 5 & 31) << 11 | (word & 31) << 3;
    const uint32_t r = word >> 11, g = word >> 5 & 63, b = word & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}
