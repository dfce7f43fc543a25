// ZVSForwardDCT: turns one 8 x 8 block of pixels into the tile codec's
// quantised coefficients: colour conversion to YCbCr with libjpeg's integer
// equations, libjpeg's integer forward DCT ("islow", output scaled by 8), and
// quantisation with libjpeg's rounding through reciprocals
// prepared once per set of divisors. Every step is a plain fixed-length loop
// over the block's lanes, which the compiler turns into vector code (also an
// AVX2 copy where the processor has it). transform only reads the object and
// may run on several threads at once; setDivisors runs while none does.
#pragma once

#include <cstdint>

class ZVSForwardDCT {
public:
    ZVSForwardDCT();

    // Takes the divisors (natural order) and prepares their reciprocals.
    void setDivisors(const uint16_t luminance[64], const uint16_t chrominance[64]);

    // pixels holds the 64 pixels row by row as 0x00RRGGBB; out receives
    // 64 Y, 64 Cb and 64 Cr coefficients in natural order.
    void transform(const uint32_t pixels[64], int16_t out[192]) const;

    // The colour conversion alone: 64 samples of each component.
    static void convertColour(const uint32_t pixels[64], uint8_t y[64], uint8_t cb[64], uint8_t cr[64]);
    // The DCT alone on level-shifted samples, in place: libjpeg's integer
    // transform, computed eight lanes at a time.
    static void forwardDCT(int16_t block[64]);
    // libjpeg's own exported transform, which forwardDCT equals bit for bit.
    static void referenceDCT(int16_t block[64]);

private:
    uint32_t m_halves[2][64] = {};       // floor(d / 2)
    uint32_t m_reciprocals[2][64] = {};  // floor(2^32 / d) + 1
};
