#include "ArborFoundation/System/ZRandom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Support/ZDebugCapture.h"

namespace {

bool failingSource(void*, uint32_t) { return false; }

// Restores the kernel's generator however the test ends.
struct FailingSecureSource {
    FailingSecureSource() { ZSetSecureRandomSourceForTesting(&failingSource); }
    ~FailingSecureSource() { ZSetSecureRandomSourceForTesting(nullptr); }
};

TEST(ZRandomTest, SecureBytesFillTheBuffer) {
    uint8_t a[64] = {};
    uint8_t b[64] = {};
    ASSERT_TRUE(ZSecureRandomBytes(a, sizeof a).ok());
    ASSERT_TRUE(ZSecureRandomBytes(b, sizeof b).ok());
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // A large request is filled whole.
    std::vector<uint8_t> large(1 << 20, 0);
    ASSERT_TRUE(ZSecureRandomBytes(large.data(), static_cast<uint32_t>(large.size())).ok());
    size_t zeros = 0;
    for (uint8_t byte : large)
        zeros += byte == 0;
    EXPECT_LT(zeros, large.size() / 128);

    EXPECT_TRUE(ZSecureRandomBytes(nullptr, 0).ok());
    EXPECT_EQ(ZSecureRandomBytes(nullptr, 4), kZErrInvalidArguments);
}

TEST(ZRandomTest, FailingSourceIsReported) {
    FailingSecureSource failing;
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ZSecureRandomBytes(buffer, sizeof buffer), kZErrFail);
}

TEST(ZRandomTest, Random32SeedsOnlyOnItsFirstCall) {
    ZRandom32();  // the first call of the process may seed
    // Later calls leave the pseudo-random generator alone.
    std::srand(42);
    ZRandom32();
    const int afterCall = std::rand();
    std::srand(42);
    EXPECT_EQ(std::rand(), afterCall);
}

TEST(ZRandom32Test, FallsBackToTheSeededGeneratorAndSaysSoOnce) {
    ZRandom32();
    ZDebugCapture capture;
    FailingSecureSource failing;
    // The value is drawn from rand(): two draws of 31 bits folded into 32.
    std::srand(7);
    const uint32_t high = static_cast<uint32_t>(std::rand());
    const uint32_t low = static_cast<uint32_t>(std::rand());
    std::srand(7);
    EXPECT_EQ(ZRandom32(), (high << 16) ^ low);
    EXPECT_NE(ZRandom32(), ZRandom32());
    EXPECT_EQ(capture.count("secure random source failed"), 1u);
}

TEST(ZRandom32Test, ValuesCoverAllBits) {
    uint32_t seenOnes = 0;
    uint32_t seenZeros = 0;
    for (int i = 0; i < 256; ++i) {
        const uint32_t v = ZRandom32();
        seenOnes |= v;
        seenZeros |= ~v;
    }
    EXPECT_EQ(seenOnes, 0xFFFFFFFFu);
    EXPECT_EQ(seenZeros, 0xFFFFFFFFu);
}

}  // namespace
