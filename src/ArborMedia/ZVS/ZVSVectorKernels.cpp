#include "ArborMedia/ZVS/ZVSVectorKernels.h"

#include "ArborMedia/ZVS/ZVSDCTConstants.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Everything below is built for AVX2, whatever the rest of the program is
// built for; only ZVSHasAVX2 and ZVSBuildVectorDivisors run on any x86-64.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// Sixteen 16-bit lanes (an AVX2 register) or eight (its lower half): the
// luminance and blue-difference blocks go side by side in the first, the
// red-difference block alone in the second. Every operation works within
// 128-bit halves, so the same steps serve both.
inline __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m128i add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m256i sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m128i sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m256i shiftLeft16(__m256i a, int n) { return _mm256_slli_epi16(a, n); }
inline __m128i shiftLeft16(__m128i a, int n) { return _mm_slli_epi16(a, n); }
inline __m256i shiftRight32(__m256i a, int n) { return _mm256_srai_epi32(a, n); }
inline __m128i shiftRight32(__m128i a, int n) { return _mm_srai_epi32(a, n); }
inline __m256i madd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
inline __m128i madd(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
inline __m256i pack32(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
inline __m128i pack32(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
inline __m256i low16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
inline __m128i low16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
inline __m256i high16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
inline __m128i high16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
inline __m256i low32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
inline __m128i low32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
inline __m256i high32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
inline __m128i high32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }
inline __m256i low64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
inline __m128i low64(__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); }
inline __m256i high64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
inline __m128i high64(__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); }

template <typename V>
V broadcast32(int32_t value);
template <>
inline __m256i broadcast32<__m256i>(int32_t value) {
    return _mm256_set1_epi32(value);
}
template <>
inline __m128i broadcast32<__m128i>(int32_t value) {
    return _mm_set1_epi32(value);
}

// Two 16-bit factors in one 32-bit lane, for madd: the first multiplies the
// lane's lower half.
template <typename V>
inline V factors(int32_t first, int32_t second) {
    return broadcast32<V>(static_cast<int32_t>((static_cast<uint32_t>(second) << 16) |
                                               (static_cast<uint32_t>(first) & 0xFFFF)));
}

// Rows in, columns out, within each 128-bit half.
template <typename V>
inline void transpose(V r[8]) {
    const V t0 = low16(r[0], r[1]), t1 = high16(r[0], r[1]), t2 = low16(r[2], r[3]), t3 = high16(r[2], r[3]);
    const V t4 = low16(r[4], r[5]), t5 = high16(r[4], r[5]), t6 = low16(r[6], r[7]), t7 = high16(r[6], r[7]);
    const V u0 = low32(t0, t2), u1 = high32(t0, t2), u2 = low32(t1, t3), u3 = high32(t1, t3);
    const V u4 = low32(t4, t6), u5 = high32(t4, t6), u6 = low32(t5, t7), u7 = high32(t5, t7);
    r[0] = low64(u0, u4);
    r[1] = high64(u0, u4);
    r[2] = low64(u1, u5);
    r[3] = high64(u1, u5);
    r[4] = low64(u2, u6);
    r[5] = high64(u2, u6);
    r[6] = low64(u3, u7);
    r[7] = high64(u3, u7);
}

// a x fa + b x fb in 32 bits for each 16-bit lane pair, rounded and shifted
// right, packed back to 16 bits.
template <typename V>
inline V rotate(V a, V b, int32_t fa, int32_t fb, V round, int shift) {
    const V f = factors<V>(fa, fb);
    const V low = shiftRight32(add32(madd(low16(a, b), f), round), shift);
    const V high = shiftRight32(add32(madd(high16(a, b), f), round), shift);
    return pack32(low, high);
}

// The same with a 32-bit term (two halves) added before the rounding.
template <typename V>
inline V rotatePlus(V a, V b, int32_t fa, int32_t fb, V termLow, V termHigh, V round, int shift) {
    const V f = factors<V>(fa, fb);
    const V low = shiftRight32(add32(add32(madd(low16(a, b), f), termLow), round), shift);
    const V high = shiftRight32(add32(add32(madd(high16(a, b), f), termHigh), round), shift);
    return pack32(low, high);
}

using namespace zvs_dct;  // the integer DCT's constants

// One pass of libjpeg's integer DCT over the lanes: d[k] holds input k of
// every lane, and receives output k. Each product of the plain code's
// equations is regrouped into sums of two products, one madd, with the
// factors combined ahead (z5 = (z3 + z4) c, so -z3 c1 + z5 = z3 (c - c1) +
// z4 c, and so on): integer arithmetic gives the same sums. The sums stay in
// 32 bits; the 16-bit terms cannot overflow, since the level-shifted samples
// are at most 128 in magnitude (first-pass outputs at most 4096 and 4 x 2^12
// for the second pass's partial sums).
template <typename V, bool isFirstPass>
inline void dctPass(V d[8]) {
    const V tmp0 = add16(d[0], d[7]), tmp7 = sub16(d[0], d[7]);
    const V tmp1 = add16(d[1], d[6]), tmp6 = sub16(d[1], d[6]);
    const V tmp2 = add16(d[2], d[5]), tmp5 = sub16(d[2], d[5]);
    const V tmp3 = add16(d[3], d[4]), tmp4 = sub16(d[3], d[4]);
    const V tmp10 = add16(tmp0, tmp3), tmp13 = sub16(tmp0, tmp3);
    const V tmp11 = add16(tmp1, tmp2), tmp12 = sub16(tmp1, tmp2);

    constexpr int oddShift = isFirstPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    const V oddRound = broadcast32<V>(1 << (oddShift - 1));
    if constexpr (isFirstPass) {
        d[0] = shiftLeft16(add16(tmp10, tmp11), kPass1Bits);
        d[4] = shiftLeft16(sub16(tmp10, tmp11), kPass1Bits);
    } else {
        // tmp10 + tmp11 can reach 2^15: summed in 32 bits.
        const V evenRound = broadcast32<V>(1 << (kPass1Bits - 1));
        d[0] = rotate(tmp10, tmp11, 1, 1, evenRound, kPass1Bits);
        d[4] = rotate(tmp10, tmp11, 1, -1, evenRound, kPass1Bits);
    }
    // z1 = (tmp12 + tmp13) c0.541: out2 = z1 + tmp13 c0.765, out6 = z1 - tmp12 c1.847.
    d[2] = rotate(tmp13, tmp12, kFix0_541196100 + kFix0_765366865, kFix0_541196100, oddRound, oddShift);
    d[6] = rotate(tmp13, tmp12, kFix0_541196100, kFix0_541196100 - kFix1_847759065, oddRound, oddShift);

    // The odd part: o3 = -z3 c1.961 + z5 and o4 = -z4 c0.390 + z5 with
    // z3 = tmp4 + tmp6, z4 = tmp5 + tmp7, z5 = (z3 + z4) c1.175.
    const V z3 = add16(tmp4, tmp6), z4 = add16(tmp5, tmp7);
    const V z34Low = low16(z3, z4), z34High = high16(z3, z4);
    const V f3 = factors<V>(kFix1_175875602 - kFix1_961570560, kFix1_175875602);
    const V f4 = factors<V>(kFix1_175875602, kFix1_175875602 - kFix0_390180644);
    const V o3Low = madd(z34Low, f3), o3High = madd(z34High, f3);
    const V o4Low = madd(z34Low, f4), o4High = madd(z34High, f4);
    // out7 = tmp4 c0.298 - (tmp4 + tmp7) c0.899 + o3
    d[7] = rotatePlus(tmp4, tmp7, kFix0_298631336 - kFix0_899976223, -kFix0_899976223, o3Low, o3High, oddRound,
                      oddShift);
    // out5 = tmp5 c2.053 - (tmp5 + tmp6) c2.562 + o4
    d[5] = rotatePlus(tmp5, tmp6, kFix2_053119869 - kFix2_562915447, -kFix2_562915447, o4Low, o4High, oddRound,
                      oddShift);
    // out3 = tmp6 c3.072 - (tmp5 + tmp6) c2.562 + o3
    d[3] = rotatePlus(tmp5, tmp6, -kFix2_562915447, kFix3_072711026 - kFix2_562915447, o3Low, o3High, oddRound,
                      oddShift);
    // out1 = tmp7 c1.501 - (tmp4 + tmp7) c0.899 + o4
    d[1] = rotatePlus(tmp4, tmp7, -kFix0_899976223, kFix1_501321110 - kFix0_899976223, o4Low, o4High, oddRound,
                      oddShift);
}

// Rows of samples in, coefficients out (d[v] lane u is coefficient (v, u)):
// rows first, as libjpeg does, then columns.
template <typename V>
inline void dct2D(V d[8]) {
    transpose(d);
    dctPass<V, true>(d);
    transpose(d);
    dctPass<V, false>(d);
}

// q = sign(v) floor(n / d) with n = |v| + floor(d / 2), as
// floor(floor(n m / 2^16) / 2^(l - 1)) where l = ceil(log2 d),
// m = ceil(2^(15 + l) / d) and the scale 2^(17 - l) makes the second shift a
// multiplication. m d - 2^(15 + l) is below d <= 2^l, so the product errs
// by less than 1 / d while n < 2^15, which holds: |v| <= 8192 and
// floor(d / 2) <= 8192.
inline __m256i quantise(__m256i v, __m256i halves, __m256i multipliers, __m256i scales) {
    const __m256i n = _mm256_add_epi16(_mm256_abs_epi16(v), halves);
    const __m256i q = _mm256_mulhi_epu16(_mm256_mulhi_epu16(n, multipliers), scales);
    return _mm256_sign_epi16(q, v);
}
inline __m128i quantise(__m128i v, __m128i halves, __m128i multipliers, __m128i scales) {
    const __m128i n = _mm_add_epi16(_mm_abs_epi16(v), halves);
    const __m128i q = _mm_mulhi_epu16(_mm_mulhi_epu16(n, multipliers), scales);
    return _mm_sign_epi16(q, v);
}

// libjpeg's rgb_ycc equations for eight pixels (0x00RRGGBB) in 32-bit lanes,
// each result level-shifted: Y - 128, Cb and Cr with their offset of 128
// cancelled. The products pair up in madds over the 16-bit halves of each
// lane: (B, R), (G, G), (G, B) and (G, R).
struct Components {
    __m256i y, cb, cr;
};
inline Components convert(__m256i pixels) {
    const __m256i br = _mm256_and_si256(pixels, _mm256_set1_epi32(0x00FF00FF));
    const __m256i gg = _mm256_shuffle_epi8(pixels, _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1,
                                                                     13, -1, 1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1,
                                                                     13, -1, 13, -1));
    const __m256i gb = _mm256_shuffle_epi8(pixels, _mm256_setr_epi8(1, -1, 0, -1, 5, -1, 4, -1, 9, -1, 8, -1, 13, -1,
                                                                     12, -1, 1, -1, 0, -1, 5, -1, 4, -1, 9, -1, 8, -1,
                                                                     13, -1, 12, -1));
    const __m256i gr = _mm256_shuffle_epi8(pixels, _mm256_setr_epi8(1, -1, 2, -1, 5, -1, 6, -1, 9, -1, 10, -1, 13, -1,
                                                                     14, -1, 1, -1, 2, -1, 5, -1, 6, -1, 9, -1, 10, -1,
                                                                     13, -1, 14, -1));
    // Y: 0.29900 R + 0.58700 G + 0.11400 B (19595, 38470 = 2 x 19235, 7471).
    const __m256i y = _mm256_add_epi32(_mm256_madd_epi16(br, factors<__m256i>(7471, 19595)),
                                       _mm256_madd_epi16(gg, factors<__m256i>(19235, 19235)));
    // Cb: -0.16874 R - 0.33126 G + 0.5 B (32768 = 2 x 16384).
    const __m256i cb = _mm256_add_epi32(_mm256_madd_epi16(br, factors<__m256i>(16384, -11059)),
                                        _mm256_madd_epi16(gb, factors<__m256i>(-21709, 16384)));
    // Cr: 0.5 R - 0.41869 G - 0.08131 B.
    const __m256i cr = _mm256_add_epi32(_mm256_madd_epi16(br, factors<__m256i>(-5329, 16384)),
                                        _mm256_madd_epi16(gr, factors<__m256i>(-27439, 16384)));
    // Rounding: one half for Y, one half less one for the differences.
    const __m256i yRound = _mm256_set1_epi32(32768 - (128 << 16));
    const __m256i cRound = _mm256_set1_epi32(32767);
    return {_mm256_srai_epi32(_mm256_add_epi32(y, yRound), 16), _mm256_srai_epi32(_mm256_add_epi32(cb, cRound), 16),
            _mm256_srai_epi32(_mm256_add_epi32(cr, cRound), 16)};
}

}  // namespace

void ZVSTransformAVX2(const uint32_t pixels[64], const ZVSVectorDivisors& divisors, int16_t out[192]) {
    // yc[r]: row r of Y in the lower half, of Cb in the upper; cr[r]: row r of Cr.
    __m256i yc[8];
    __m128i cr[8];
    for (int32_t r = 0; r < 8; r += 2) {
        const Components a = convert(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 8 * r)));
        const Components b = convert(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 8 * r + 8)));
        // packs works within halves: the quadwords come out as (Y 0-3,
        // Cb 0-3, Y 4-7, Cb 4-7) and are put in order.
        yc[r] = _mm256_permute4x64_epi64(_mm256_packs_epi32(a.y, a.cb), 0xD8);
        yc[r + 1] = _mm256_permute4x64_epi64(_mm256_packs_epi32(b.y, b.cb), 0xD8);
        const __m256i crPair = _mm256_permute4x64_epi64(_mm256_packs_epi32(a.cr, b.cr), 0xD8);
        cr[r] = _mm256_castsi256_si128(crPair);
        cr[r + 1] = _mm256_extracti128_si256(crPair, 1);
    }
    dct2D(yc);
    dct2D(cr);
    for (int32_t v = 0; v < 8; ++v) {
        const __m256i halves = _mm256_load_si256(reinterpret_cast<const __m256i*>(divisors.halves[v]));
        const __m256i multipliers = _mm256_load_si256(reinterpret_cast<const __m256i*>(divisors.multipliers[v]));
        const __m256i scales = _mm256_load_si256(reinterpret_cast<const __m256i*>(divisors.scales[v]));
        const __m256i q = quantise(yc[v], halves, multipliers, scales);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), _mm256_castsi256_si128(q));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + 8 * v), _mm256_extracti128_si256(q, 1));
        // The chrominance tables are the upper halves.
        const __m128i qr = quantise(cr[v], _mm256_extracti128_si256(halves, 1), _mm256_extracti128_si256(multipliers, 1),
                                    _mm256_extracti128_si256(scales, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 + 8 * v), qr);
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool ZVSHasAVX2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#else  // not x86-64: no vector kernels

bool ZVSHasAVX2() { return false; }

void ZVSTransformAVX2(const uint32_t*, const ZVSVectorDivisors&, int16_t*) {}

#endif

void ZVSBuildVectorDivisors(const uint16_t luminance[64], const uint16_t chrominance[64], ZVSVectorDivisors& out) {
    for (int32_t i = 0; i < 128; ++i) {
        const uint32_t d = i < 64 ? luminance[i] : chrominance[i - 64];
        const int32_t row = (i % 64) / 8, lane = (i % 8) + (i < 64 ? 0 : 8);
        int32_t l = 0;  // ceil(log2 d)
        while ((uint32_t{1} << l) < d)
            ++l;
        out.halves[row][lane] = static_cast<uint16_t>(d >> 1);
        out.multipliers[row][lane] = static_cast<uint16_t>(((uint64_t{1} << (15 + l)) + d - 1) / d);
        out.scales[row][lane] = static_cast<uint16_t>(1u << (17 - l));
    }
}
