#include "ArborMedia/ZVS/ZVSForwardDCT.h"

#include "ArborMedia/ZVS/ZVSDCTConstants.h"

// libjpeg-turbo's integer forward DCT, exported by the shared library, which
// ours reproduces. Its block element is 16 bits wide in the SIMD builds every
// distribution ships.
extern "C" void jpeg_fdct_islow(int16_t* data);

namespace {

constexpr int32_t kScaleBits = 16;
constexpr int32_t kOneHalf = 1 << (kScaleBits - 1);
constexpr int32_t kCbCrOffset = 128 << kScaleBits;

constexpr int32_t fix(double x) { return static_cast<int32_t>(x * (1 << kScaleBits) + 0.5); }

using namespace zvs_dct;  // the integer DCT's constants

// One pass of the integer DCT over eight independent 8-point transforms,
// one per lane: in[k][lane] is input k of a lane, out[u][lane] its output u.
// evenShift and evenRound scale outputs 0 and 4, oddShift the others, as
// each pass of the two-pass transform wants. The loops run over the lanes
// so that the compiler makes vector code of them.
template <int32_t evenShift, bool isEvenRounded, int32_t oddShift>
inline void dctPass(const int32_t (*__restrict in)[8], int32_t (*__restrict out)[8]) {
    constexpr int32_t evenRound = isEvenRounded ? 1 << (evenShift - 1) : 0;
    constexpr int32_t oddRound = 1 << (oddShift - 1);
    for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t tmp0 = in[0][lane] + in[7][lane];
        const int32_t tmp7 = in[0][lane] - in[7][lane];
        const int32_t tmp1 = in[1][lane] + in[6][lane];
        const int32_t tmp6 = in[1][lane] - in[6][lane];
        const int32_t tmp2 = in[2][lane] + in[5][lane];
        const int32_t tmp5 = in[2][lane] - in[5][lane];
        const int32_t tmp3 = in[3][lane] + in[4][lane];
        const int32_t tmp4 = in[3][lane] - in[4][lane];

        const int32_t tmp10 = tmp0 + tmp3;
        const int32_t tmp13 = tmp0 - tmp3;
        const int32_t tmp11 = tmp1 + tmp2;
        const int32_t tmp12 = tmp1 - tmp2;
        // The first pass scales the even outputs up, the second rounds them
        // down.
        if constexpr (isEvenRounded) {
            out[0][lane] = (tmp10 + tmp11 + evenRound) >> evenShift;
            out[4][lane] = (tmp10 - tmp11 + evenRound) >> evenShift;
        } else {
            out[0][lane] = (tmp10 + tmp11) * (1 << evenShift);
            out[4][lane] = (tmp10 - tmp11) * (1 << evenShift);
        }
        const int32_t z1 = (tmp12 + tmp13) * kFix0_541196100;
        out[2][lane] = (z1 + tmp13 * kFix0_765366865 + oddRound) >> oddShift;
        out[6][lane] = (z1 - tmp12 * kFix1_847759065 + oddRound) >> oddShift;

        const int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * kFix1_175875602;
        const int32_t o1 = -(tmp4 + tmp7) * kFix0_899976223;
        const int32_t o2 = -(tmp5 + tmp6) * kFix2_562915447;
        const int32_t o3 = -(tmp4 + tmp6) * kFix1_961570560 + z5;
        const int32_t o4 = -(tmp5 + tmp7) * kFix0_390180644 + z5;
        out[7][lane] = (tmp4 * kFix0_298631336 + o1 + o3 + oddRound) >> oddShift;
        out[5][lane] = (tmp5 * kFix2_053119869 + o2 + o4 + oddRound) >> oddShift;
        out[3][lane] = (tmp6 * kFix3_072711026 + o2 + o3 + oddRound) >> oddShift;
        out[1][lane] = (tmp7 * kFix1_501321110 + o1 + o4 + oddRound) >> oddShift;
    }
}

inline void transpose(const int32_t (*__restrict in)[8], int32_t (*__restrict out)[8]) {
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
            out[j][i] = in[i][j];
}

// Both passes on a block given as rows[c][r] = sample (r, c); work[v][u]
// receives coefficient (v, u). Rows first (results scaled up by 2 pass
// bits), then columns (scaled back, leaving the factor 8); lanes hold rows in
// the first pass and columns in the second, hence the transpose between.
inline void dct2D(int32_t (*__restrict rows)[8], int32_t (*__restrict work)[8]) {
    dctPass<kPass1Bits, /*isEvenRounded=*/false, kConstBits - kPass1Bits>(rows, work);  // work[u][r]
    transpose(work, rows);                                                              // rows[r][u]
    dctPass<kPass1Bits, /*isEvenRounded=*/true, kConstBits + kPass1Bits>(rows, work);   // work[v][u]
}

// libjpeg's rgb_ycc equations on pixels given column by column
// (columns[8c + r] is pixel (r, c)), giving each component level-shifted in
// the layout dct2D takes. The Cb and Cr offsets cancel the level shift, so
// only Y takes 128 off.
inline void convertColumns(const uint32_t* __restrict columns, int32_t* __restrict y, int32_t* __restrict cb,
                           int32_t* __restrict cr) {
    for (int32_t i = 0; i < 64; ++i) {
        const auto r = static_cast<int32_t>((columns[i] >> 16) & 0xFF);
        const auto g = static_cast<int32_t>((columns[i] >> 8) & 0xFF);
        const auto b = static_cast<int32_t>(columns[i] & 0xFF);
        y[i] = ((fix(0.29900) * r + fix(0.58700) * g + fix(0.11400) * b + kOneHalf) >> kScaleBits) - 128;
        cb[i] = ((-fix(0.16874) * r - fix(0.33126) * g + fix(0.50000) * b + kCbCrOffset + kOneHalf - 1) >> kScaleBits) -
                128;
        cr[i] = ((fix(0.50000) * r - fix(0.41869) * g - fix(0.08131) * b + kCbCrOffset + kOneHalf - 1) >> kScaleBits) -
                128;
    }
}

inline void transposePixels(const uint32_t* __restrict pixels, uint32_t* __restrict columns) {
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
            columns[8 * c + r] = pixels[8 * r + c];
}

// q = sign(v) floor((|v| + floor(d / 2)) / d), through the reciprocals.
inline void quantiseBlock(const int32_t* __restrict values, const uint32_t* __restrict halves,
                          const uint32_t* __restrict reciprocals, int16_t* __restrict out) {
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t v = values[i];
        const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v) + halves[i];
        const auto q = static_cast<int32_t>((uint64_t{magnitude} * reciprocals[i]) >> 32);
        out[i] = static_cast<int16_t>(v < 0 ? -q : q);
    }
}

// The whole path for one tile, the plain twin of ZVSTransformAVX2.
void transformBlock(const uint32_t* pixels, const uint32_t (*halves)[64],
                                        const uint32_t (*reciprocals)[64], int16_t* out) {
    alignas(32) uint32_t columns[64];
    alignas(32) int32_t samples[3][8][8];
    alignas(32) int32_t work[8][8];
    transposePixels(pixels, columns);
    convertColumns(columns, &samples[0][0][0], &samples[1][0][0], &samples[2][0][0]);
    for (int32_t component = 0; component < 3; ++component) {
        dct2D(samples[component], work);
        const int32_t table = component == 0 ? 0 : 1;
        quantiseBlock(&work[0][0], halves[table], reciprocals[table], out + 64 * component);
    }
}

}  // namespace

ZVSForwardDCT::ZVSForwardDCT(bool allowsVectorCode) : m_usesAVX2(allowsVectorCode && ZVSHasAVX2()) {}

void ZVSForwardDCT::setDivisors(const uint16_t luminance[64], const uint16_t chrominance[64]) {
    for (int32_t i = 0; i < 64; ++i) {
        // Divisors are 16 or more and numerators below 2^17: the reciprocal
        // (which fits 32 bits) errs by less than 1 / d, so the product's
        // floor is the quotient's.
        m_halves[0][i] = luminance[i] >> 1;
        m_halves[1][i] = chrominance[i] >> 1;
        m_reciprocals[0][i] = static_cast<uint32_t>((uint64_t{1} << 32) / luminance[i] + 1);
        m_reciprocals[1][i] = static_cast<uint32_t>((uint64_t{1} << 32) / chrominance[i] + 1);
    }
    ZVSBuildVectorDivisors(luminance, chrominance, m_vectorDivisors);
}

void ZVSForwardDCT::convertColour(const uint32_t pixels[64], uint8_t y[64], uint8_t cb[64], uint8_t cr[64]) {
    uint32_t columns[64];
    int32_t samples[3][8][8];
    transposePixels(pixels, columns);
    convertColumns(columns, &samples[0][0][0], &samples[1][0][0], &samples[2][0][0]);
    for (int32_t r = 0; r < 8; ++r) {
        for (int32_t c = 0; c < 8; ++c) {
            y[8 * r + c] = static_cast<uint8_t>(samples[0][c][r] + 128);
            cb[8 * r + c] = static_cast<uint8_t>(samples[1][c][r] + 128);
            cr[8 * r + c] = static_cast<uint8_t>(samples[2][c][r] + 128);
        }
    }
}

void ZVSForwardDCT::forwardDCT(int16_t block[64]) {
    int32_t rows[8][8];
    int32_t work[8][8];
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
            rows[c][r] = block[8 * r + c];
    dct2D(rows, work);
    for (int32_t v = 0; v < 8; ++v)
        for (int32_t u = 0; u < 8; ++u)
            block[8 * v + u] = static_cast<int16_t>(work[v][u]);
}

void ZVSForwardDCT::referenceDCT(int16_t block[64]) { jpeg_fdct_islow(block); }

void ZVSForwardDCT::transform(const uint32_t pixels[64], int16_t out[192]) const {
    if (m_usesAVX2)
        ZVSTransformAVX2(pixels, m_vectorDivisors, out);
    else
        transformBlock(pixels, m_halves, m_reciprocals, out);
}
