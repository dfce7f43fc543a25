#include "ArborMedia/ZVS/ZVSTileCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<int16_t> coefficientsWith(int16_t dc) {
    std::vector<int16_t> c(192, 0);
    c[0] = dc;
    c[191] = 7;
    return c;
}

}  // namespace

TEST(ZVSTileCacheTest, LookupsAndInsertions) {
    auto cache = std::make_unique<ZVSTileCache>();
    const std::vector<int16_t> a = coefficientsWith(1), b = coefficientsWith(2);
    EXPECT_EQ(cache->lookup(9, a.data()), ZVSTileCache::kNoSlot);
    cache->insert(9, a.data(), 10);
    cache->insert(9, b.data(), 20);
    EXPECT_EQ(cache->lookup(9, b.data()), 1);
    EXPECT_EQ(cache->lookup(9, a.data()), 0);
    EXPECT_EQ(cache->heldCount(1), 20);
    // Equal coefficients under another hash are not found.
    EXPECT_EQ(cache->lookup(10, a.data()), ZVSTileCache::kNoSlot);
    // Hashes that fold onto one bucket still compare the coefficients.
    EXPECT_EQ(ZVSTileCache::bucketOf(0x00010008), ZVSTileCache::bucketOf(9));
    EXPECT_EQ(cache->lookup(0x00010008, a.data()), 0);
    EXPECT_EQ(cache->hits(), 3u);
    EXPECT_EQ(cache->misses(), 2u);
}

TEST(ZVSTileCacheTest, WrapAndReset) {
    auto cache = std::make_unique<ZVSTileCache>();
    const std::vector<int16_t> a = coefficientsWith(1), b = coefficientsWith(2);
    cache->insert(3, a.data(), 5);
    for (uint32_t i = 1; i < ZVSTileCache::kSlotCount; ++i)
        cache->insert(4, b.data(), 1);
    EXPECT_EQ(cache->nextSlot(), 0);
    EXPECT_EQ(cache->generation(), 1u);
    // The next insertion overwrites slot 0 and drops it from its old bucket.
    cache->insert(4, b.data(), 1);
    EXPECT_EQ(cache->lookup(3, a.data()), ZVSTileCache::kNoSlot);
    EXPECT_EQ(cache->slotGeneration(0), 1u);
    EXPECT_EQ(cache->lookup(4, b.data()), 1);  // first in its bucket

    EXPECT_FALSE(cache->takeResetPending());
    cache->reset();
    EXPECT_TRUE(cache->takeResetPending());
    EXPECT_FALSE(cache->takeResetPending());
    EXPECT_EQ(cache->lookup(4, b.data()), ZVSTileCache::kNoSlot);
    EXPECT_EQ(cache->nextSlot(), 0);
    // Links made before the reset no longer match the generation, since the
    // slots are filled again from 0.
    EXPECT_EQ(cache->generation(), 2u);
    cache->insert(4, b.data(), 1);
    EXPECT_EQ(cache->lookup(4, b.data()), 0);
}

TEST(ZVSTileCacheTest, SwitchesOffWhenItMostlyMissesAndBackLater) {
    // Each frame: hits, misses, time; then whether the cache is on after it
    // and whether a reset is pending.
    const struct {
        uint64_t hits, misses;
        double time;
        bool isOn;
        bool isResetPending;
    } frames[] = {
        {10, 6, 100.0, true, false},  // 0.6: timer starts
        {10, 6, 101.0, true, false},  // not more than one second yet
        {10, 5, 101.05, true, false}, // 0.5: timer stops
        {10, 6, 101.1, true, false},  // starts again
        {0, 6, 102.0, true, false},   // only misses: left alone
        {10, 0, 102.1, true, false},  // only hits: left alone
        {10, 6, 102.2, false, false}, // more than a second: off
        {0, 0, 107.2, false, false},  // five seconds, not more
        {0, 0, 107.3, true, true},    // back on, emptied
        {10, 6, 107.4, true, false},
    };
    auto cache = std::make_unique<ZVSTileCache>();
    const std::vector<int16_t> a = coefficientsWith(1), b = coefficientsWith(2);
    int32_t index = 0;
    for (const auto& f : frames) {
        cache->insert(1, a.data(), 1);
        cache->clearCounters();
        for (uint64_t i = 0; i < f.hits && cache->isEnabled(); ++i)
            (void)cache->lookup(1, a.data());
        for (uint64_t i = 0; i < f.misses && cache->isEnabled(); ++i)
            (void)cache->lookup(1, b.data());
        cache->updateSwitch(f.time);
        EXPECT_EQ(cache->isEnabled(), f.isOn) << index;
        EXPECT_EQ(cache->takeResetPending(), f.isResetPending) << index;
        ++index;
    }
}
