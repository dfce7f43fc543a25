// The colour of one 16-bit pixel, for the image encoders that write 8-bit
// samples, by the canvas's own conversions: RGB555 channels shifted left by 3
// (low bits 0), RGB565 channels widened by repeating their top bits.
#pragma once

#include <cstdint>

#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZPixelConversion.h"

// 0xRRGGBB of the little-endian pixel at p; format is RGB555 or RGB565.
inline uint32_t ZRGBOf16BitPixel(ZBitmapFormat format, const uint8_t* p) {
    const uint32_t rgba = format == kZBitmapFormatRGB555 ? ZPixelRGB555::load(p) : ZPixelRGB565::load(p);
    return (rgba & 0xFFu) << 16 | (rgba & 0xFF00u) | (rgba >> 16 & 0xFFu);
}
