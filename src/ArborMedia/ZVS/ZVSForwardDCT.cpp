#include "ArborMedia/ZVS/ZVSForwardDCT.h"

// libjpeg-turbo's integer forward DCT, exported by the shared library. Its
// block element is 16 bits wide in the SIMD builds every distribution ships.
extern "C" void jpeg_fdct_islow(int16_t* data);

namespace {

constexpr int32_t kScaleBits = 16;
constexpr int32_t kOneHalf = 1 << (kScaleBits - 1);
constexpr int32_t kCbCrOffset = 128 << kScaleBits;

constexpr int32_t fix(double x) { return static_cast<int32_t>(x * (1 << kScaleBits) + 0.5); }

}  // namespace

ZVSForwardDCT::ZVSForwardDCT() = default;

void ZVSForwardDCT::setDivisors(const uint16_t luminance[64], const uint16_t chrominance[64]) {
    for (int32_t i = 0; i < 64; ++i) {
        m_divisors[0][i] = luminance[i];
        m_divisors[1][i] = chrominance[i];
        // Divisors are 16 or more, numerators below 2^16: the reciprocal's
        // error stays under 1 / d, so the product's floor is the quotient's.
        m_reciprocals[0][i] = (uint64_t{1} << 32) / luminance[i] + 1;
        m_reciprocals[1][i] = (uint64_t{1} << 32) / chrominance[i] + 1;
    }
}

void ZVSForwardDCT::convertColour(const uint8_t rgb[192], uint8_t y[64], uint8_t cb[64], uint8_t cr[64]) {
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t r = rgb[3 * i];
        const int32_t g = rgb[3 * i + 1];
        const int32_t b = rgb[3 * i + 2];
        y[i] = static_cast<uint8_t>((fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + kOneHalf) >> kScaleBits);
        cb[i] = static_cast<uint8_t>(
            (-fix(0.16874) * r - fix(0.33126) * g + fix(0.50000) * b + kCbCrOffset + kOneHalf - 1) >> kScaleBits);
        cr[i] = static_cast<uint8_t>(
            (fix(0.50000) * r - fix(0.41869) * g - fix(0.08131) * b + kCbCrOffset + kOneHalf - 1) >> kScaleBits);
    }
}

void ZVSForwardDCT::forwardDCT(int16_t block[64]) { jpeg_fdct_islow(block); }

void ZVSForwardDCT::quantise(const int16_t block[64], const uint16_t* divisors, const uint64_t* reciprocals,
                             int16_t* out) {
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t v = block[i];
        const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v) + (divisors[i] >> 1);
        const int32_t q = static_cast<int32_t>((magnitude * reciprocals[i]) >> 32);
        out[i] = static_cast<int16_t>(v < 0 ? -q : q);
    }
}

void ZVSForwardDCT::transform(const uint8_t rgb[192], int16_t out[192]) {
    uint8_t samples[3][64];
    convertColour(rgb, samples[0], samples[1], samples[2]);
    for (int32_t component = 0; component < 3; ++component) {
        int16_t block[64];
        for (int32_t i = 0; i < 64; ++i)
            block[i] = static_cast<int16_t>(samples[component][i] - 128);
        forwardDCT(block);
        const int32_t table = component == 0 ? 0 : 1;
        quantise(block, m_divisors[table], m_reciprocals[table], out + 64 * component);
    }
}
