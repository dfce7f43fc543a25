// The conversions between pixel formats, as the canvas performs them. Each
// codec loads one pixel as a packed RGBA word (R bits 0-7, G 8-15, B 16-23,
// A 24-31) and stores one from it.
//   32-bit to 16-bit: the top 5 (or 6 for 565 green) bits kept, alpha dropped.
//   RGB555 to 32-bit: v << 3 per channel, no bit replication; alpha 255.
//   RGB565 to 32-bit: bit replication (v << 3 | v >> 2, green v << 2 | v >> 4).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "ArborFoundation/Core/ZSanitizer.h"

// The hot pixel loops are built twice, for AVX2 and for any x86-64, and the
// loader picks the faster copy when the program starts. ThreadSanitizer
// cannot run that picker (it runs before the sanitizer is ready), so its
// builds, and other processors, keep the one plain copy.
#if defined(__x86_64__) && !defined(Z_SANITIZE_THREAD)
#define Z_PIXEL_LOOP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define Z_PIXEL_LOOP_CLONES
#endif

static_assert(std::endian::native == std::endian::little, "pixel words are little-endian in memory");

inline uint32_t ZPixelLoad32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void ZPixelStore32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }
inline uint16_t ZPixelLoad16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void ZPixelStore16(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }

// Exchanges bytes 0 and 2 (RGBA <-> BGRA).
inline constexpr uint32_t ZPixelSwapRB(uint32_t v) {
    return (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu);
}
inline constexpr uint32_t ZPixelFromRGB555(uint16_t v) {
    const uint32_t r = (v >> 10 & 0x1F) << 3, g = (v >> 5 & 0x1F) << 3, b = (v & 0x1F) << 3;
    return r | g << 8 | b << 16 | 0xFF000000u;
}
inline constexpr uint32_t ZPixelFromRGB565(uint16_t v) {
    const uint32_t r5 = v >> 11 & 0x1F, g6 = v >> 5 & 0x3F, b5 = v & 0x1F;
    const uint32_t r = r5 << 3 | r5 >> 2, g = g6 << 2 | g6 >> 4, b = b5 << 3 | b5 >> 2;
    return r | g << 8 | b << 16 | 0xFF000000u;
}
inline constexpr uint16_t ZPixelToRGB555(uint32_t rgba) {
    return static_cast<uint16_t>((rgba >> 3 & 0x1F) << 10 | (rgba >> 11 & 0x1F) << 5 | (rgba >> 19 & 0x1F));
}
inline constexpr uint16_t ZPixelToRGB565(uint32_t rgba) {
    return static_cast<uint16_t>((rgba >> 3 & 0x1F) << 11 | (rgba >> 10 & 0x3F) << 5 | (rgba >> 19 & 0x1F));
}
// RGB332: red bits 0-2, green 3-5, blue 6-7; R << 5, G << 5, B << 6, A 255.
inline constexpr uint32_t ZPixelFromRGB332(uint8_t v) {
    const uint32_t r = (v & 7u) << 5, g = (v >> 3 & 7u) << 5, b = (v >> 6 & 3u) << 6;
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// Codecs by format, for templates.
struct ZPixelRGBA32 {
    static constexpr int kBytes = 4;
    static uint32_t load(const uint8_t* p) { return ZPixelLoad32(p); }
    static void store(uint8_t* p, uint32_t rgba) { ZPixelStore32(p, rgba); }
};
struct ZPixelBGRA32 {
    static constexpr int kBytes = 4;
    static uint32_t load(const uint8_t* p) { return ZPixelSwapRB(ZPixelLoad32(p)); }
    static void store(uint8_t* p, uint32_t rgba) { ZPixelStore32(p, ZPixelSwapRB(rgba)); }
};
struct ZPixelRGB555 {
    static constexpr int kBytes = 2;
    static uint32_t load(const uint8_t* p) { return ZPixelFromRGB555(ZPixelLoad16(p)); }
    static void store(uint8_t* p, uint32_t rgba) { ZPixelStore16(p, ZPixelToRGB555(rgba)); }
};
struct ZPixelRGB565 {
    static constexpr int kBytes = 2;
    static uint32_t load(const uint8_t* p) { return ZPixelFromRGB565(ZPixelLoad16(p)); }
    static void store(uint8_t* p, uint32_t rgba) { ZPixelStore16(p, ZPixelToRGB565(rgba)); }
};
struct ZPixelRGB332 {
    static constexpr int kBytes = 1;
    static uint32_t load(const uint8_t* p) { return ZPixelFromRGB332(*p); }
};

// Converts a block of rows from one codec's layout into another's.
// Inlined into its callers, so that a caller built for a wider instruction
// set converts with it.
template <typename Source, typename Target>
[[gnu::always_inline]] inline void ZPixelConvertRows(const uint8_t* source, int64_t sourceBytesPerRow, uint8_t* target, int64_t targetBytesPerRow,
                       int64_t width, int64_t height) {
    for (int64_t y = 0; y < height; ++y) {
        // Source and target never overlap; saying so lets the loop run on
        // vector registers.
        const uint8_t* __restrict s = source + y * sourceBytesPerRow;
        uint8_t* __restrict t = target + y * targetBytesPerRow;
        for (int64_t x = 0; x < width; ++x)
            Target::store(t + x * Target::kBytes, Source::load(s + x * Source::kBytes));
    }
}
