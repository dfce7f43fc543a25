#include "ArborMedia/ZVS/ZVSForwardDCT.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ArborMedia/ZVS/ZVSTables.h"

TEST(ZVSForwardDCTTest, ColourConversion) {
    const struct {
        uint8_t r, g, b;
        uint8_t y, cb, cr;
    } cases[] = {{0, 0, 0, 0, 128, 128},       {255, 255, 255, 255, 128, 128}, {255, 0, 0, 76, 85, 255},
                 {0, 255, 0, 150, 44, 21},      {0, 0, 255, 29, 255, 107},      {128, 128, 128, 128, 128, 128}};
    for (const auto& c : cases) {
        uint32_t pixels[64];
        std::fill(pixels, pixels + 64, (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b);
        uint8_t y[64], cb[64], cr[64];
        ZVSForwardDCT::convertColour(pixels, y, cb, cr);
        EXPECT_EQ(y[63], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(cb[63], c.cb) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(cr[63], c.cr) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(ZVSForwardDCTTest, IntegerDCTFollowsTheTransformScaledByEight) {
    // libjpeg's integer DCT on 16-bit elements, against the exact transform
    // times 8: within a couple of units for any block.
    int16_t block[64];
    double exact[64];
    for (int32_t i = 0; i < 64; ++i)
        block[i] = static_cast<int16_t>(((i * 37) % 255) - 128);
    for (int32_t v = 0; v < 8; ++v) {
        for (int32_t u = 0; u < 8; ++u) {
            double sum = 0;
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    sum += block[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            exact[8 * v + u] = sum * (u ? 0.5 : std::sqrt(0.125)) * (v ? 0.5 : std::sqrt(0.125)) * 8;
        }
    }
    ZVSForwardDCT::forwardDCT(block);
    for (int32_t i = 0; i < 64; ++i)
        EXPECT_NEAR(block[i], exact[i], 2.0) << i;
}

TEST(ZVSForwardDCTTest, QuantisationRounding) {
    // A flat block of level L has only a DC of 64 (L - 128): -64 for 127.
    // q = sign(v) x floor((|v| + floor(d / 2)) / d).
    uint16_t luminance[64], chrominance[64];
    ZVSBuildDivisors(8, luminance, chrominance);  // DC divisors 64 and 64
    ZVSForwardDCT dct;
    dct.setDivisors(luminance, chrominance);
    const struct {
        uint8_t grey;
        int16_t dc;
    } cases[] = {{127, -1}, {128, 0}, {129, 1}, {127 - 1, -2}, {0, -128}, {255, 127}, {159, 31}, {160, 32}};
    for (const auto& c : cases) {
        uint32_t pixels[64];
        std::fill(pixels, pixels + 64, uint32_t{c.grey} * 0x010101);
        int16_t out[192];
        dct.transform(pixels, out);
        // 64 (grey - 128) / 64, rounded half away from zero.
        EXPECT_EQ(out[0], c.dc) << int(c.grey);
        EXPECT_EQ(out[64], 0) << int(c.grey);
        for (int32_t i = 1; i < 64; ++i)
            ASSERT_EQ(out[i], 0) << int(c.grey);
    }
}

TEST(ZVSForwardDCTTest, EqualsLibjpegsIntegerDCTBitForBit) {
    // Random blocks, the extremes of the level-shifted range and single
    // impulses, which reach every rounding path of both passes.
    std::vector<std::array<int16_t, 64>> blocks;
    uint32_t seed = 12345;
    for (int32_t n = 0; n < 2000; ++n) {
        std::array<int16_t, 64> b;
        for (int16_t& v : b) {
            seed = seed * 1103515245 + 12345;
            v = static_cast<int16_t>(static_cast<int32_t>((seed >> 16) % 256) - 128);
        }
        blocks.push_back(b);
    }
    for (int16_t level : {-128, 127}) {
        std::array<int16_t, 64> b;
        b.fill(level);
        blocks.push_back(b);
        for (int32_t i = 0; i < 64; i += 9) {
            std::array<int16_t, 64> impulse{};
            impulse[static_cast<size_t>(i)] = level;
            blocks.push_back(impulse);
        }
    }
    for (size_t n = 0; n < blocks.size(); ++n) {
        std::array<int16_t, 64> ours = blocks[n], theirs = blocks[n];
        ZVSForwardDCT::forwardDCT(ours.data());
        ZVSForwardDCT::referenceDCT(theirs.data());
        ASSERT_EQ(ours, theirs) << "block " << n;
    }
}

TEST(ZVSForwardDCTTest, AVX2AndPlainTwinsGiveTheSameCoefficients) {
    ZVSForwardDCT vector(/*allowsVectorCode=*/true), plain(/*allowsVectorCode=*/false);
    EXPECT_FALSE(plain.usesAVX2());
    EXPECT_EQ(vector.usesAVX2(), ZVSHasAVX2());
    if (!vector.usesAVX2())
        return;  // one twin only on this processor
    // Random pixels; pixels of two levels per channel; and, for every
    // coefficient and channel, the 0/255 pattern that follows its basis
    // function's sign, which drives that coefficient (and the transform's
    // intermediate sums) to its extreme.
    std::vector<std::array<uint32_t, 64>> blocks;
    uint32_t seed = 777;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    for (int32_t n = 0; n < 3000; ++n) {
        std::array<uint32_t, 64> b;
        for (uint32_t& p : b)
            p = n % 2 ? next() & 0xFFFFFF : (next() & 0x010101) * 0xFF;
        blocks.push_back(b);
    }
    for (int32_t v = 0; v < 8; ++v)
        for (int32_t u = 0; u < 8; ++u)
            for (const uint32_t channel : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFFFFu})
                for (const bool isInverted : {false, true}) {
                    std::array<uint32_t, 64> b;
                    for (int32_t y = 0; y < 8; ++y)
                        for (int32_t x = 0; x < 8; ++x) {
                            const double basis =
                                std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                            b[static_cast<size_t>(8 * y + x)] = (basis >= 0) != isInverted ? channel : 0;
                        }
                    blocks.push_back(b);
                }
    // The finest and the coarsest factors, and the one the levels use.
    for (const int32_t factor : {1, 8, 63}) {
        uint16_t luminance[64], chrominance[64];
        ZVSBuildDivisors(factor, luminance, chrominance);
        vector.setDivisors(luminance, chrominance);
        plain.setDivisors(luminance, chrominance);
        for (size_t n = 0; n < blocks.size(); ++n) {
            std::array<int16_t, 192> ours, theirs;
            vector.transform(blocks[n].data(), ours.data());
            plain.transform(blocks[n].data(), theirs.data());
            ASSERT_EQ(ours, theirs) << "factor " << factor << ", block " << n;
        }
    }
}
