// ZVSForwardDCT: turns one 8 x 8 block of pixels into the tile codec's
// quantised coefficients: colour conversion to YCbCr with libjpeg's integer
// equations, libjpeg's exported integer forward DCT ("islow", output scaled
// by 8), and quantisation with libjpeg's rounding through reciprocals
// prepared once per set of divisors. One thread.
#pragma once

#include <cstdint>

class ZVSForwardDCT {
public:
    ZVSForwardDCT();

    // Takes the divisors (natural order) and prepares their reciprocals.
    void setDivisors(const uint16_t luminance[64], const uint16_t chrominance[64]);

    // rgb holds the 64 pixels row by row as red, green, blue; out receives
    // 64 Y, 64 Cb and 64 Cr coefficients in natural order.
    void transform(const uint8_t rgb[192], int16_t out[192]);

    // The colour conversion alone: 64 samples of each component.
    static void convertColour(const uint8_t rgb[192], uint8_t y[64], uint8_t cb[64], uint8_t cr[64]);
    // The DCT alone on level-shifted samples, in place.
    static void forwardDCT(int16_t block[64]);

private:
    void quantise(const int16_t block[64], const uint16_t* divisors, const uint64_t* reciprocals, int16_t* out);

    uint16_t m_divisors[2][64] = {};
    uint64_t m_reciprocals[2][64] = {};  // floor(2^32 / d) + 1
};
