// The tile codec's kernels written for AVX2 registers. Each gives exactly
// what its plain twin gives (ZVSForwardDCT.cpp); the caller runs it only on a
// processor that has AVX2 (ZVSHasAVX2). The choice is made by the caller at
// run time, not by the loader, so the same program also runs under the
// sanitizers.
#pragma once

#include <cstdint>

// The quantiser's tables for the AVX2 transform: for each row v of the
// coefficients, sixteen lanes (the luminance row, then the chrominance row)
// of floor(d / 2), the multiplier and the scale that make up the division.
struct ZVSVectorDivisors {
    alignas(32) uint16_t halves[8][16];
    alignas(32) uint16_t multipliers[8][16];
    alignas(32) uint16_t scales[8][16];
};

// True when the processor (and the system, which must save its registers)
// offers AVX2.
bool ZVSHasAVX2();

// Fills the AVX2 quantiser's tables for the divisors (natural order; 16 to
// 16384).
void ZVSBuildVectorDivisors(const uint16_t luminance[64], const uint16_t chrominance[64], ZVSVectorDivisors& out);

// The whole transform of one tile, as ZVSForwardDCT::transform.
void ZVSTransformAVX2(const uint32_t pixels[64], const ZVSVectorDivisors& divisors, int16_t out[192]);
