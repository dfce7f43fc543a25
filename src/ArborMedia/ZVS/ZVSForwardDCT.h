// ZVSForwardDCT: turns one 8 x 8 block of pixels into the tile codec's
// quantised coefficients: colour conversion to YCbCr with libjpeg's integer
// equations, libjpeg's integer forward DCT ("islow", output scaled by 8), and
// quantisation with libjpeg's rounding through reciprocals
// prepared once per set of divisors. Two twins give the same coefficients:
// AVX2 code (ZVSVectorKernels), taken where the processor has AVX2, and
// plain fixed-length loops over the block's lanes, which the compiler turns
// into whatever vector code the target allows. transform only reads the
// object and may run on several threads at once; setDivisors runs while none
// does.
#pragma once

#include <cstdint>

#include "ArborMedia/ZVS/ZVSVectorKernels.h"

class ZVSForwardDCT {
public:
    // allowsVectorCode false keeps the plain twin even where AVX2 is there
    // (tests compare the two).
    explicit ZVSForwardDCT(bool allowsVectorCode = true);

    bool usesAVX2() const { return m_usesAVX2; }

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
    bool m_usesAVX2 = false;
    uint32_t m_halves[2][64] = {};       // floor(d / 2)
    uint32_t m_reciprocals[2][64] = {};  // floor(2^32 / d) + 1
    ZVSVectorDivisors m_vectorDivisors = {};
};
