#include "PlatformBackends/ArborMedia/Input/ZSpareKeycodesX11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = ZSpareKeycodesX11::Clock;

constexpr uint32_t kEacute = 0xE9;
constexpr uint32_t kEuro = 0x10020AC;
constexpr uint32_t kZhe = 0x1000436;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

// Types the symbol at the time as the injector does: choose, map when told,
// press and release. The keycode typed on, 0 when none was free.
uint8_t type(ZSpareKeycodesX11& spares, uint32_t keysym, Clock::time_point at) {
    const ZSpareKeycodesX11::Choice choice = spares.choose(keysym, at);
    if (choice.keycode == 0)
        return 0;
    if (choice.needsMapping)
        spares.mapped(choice.keycode, keysym, at);
    spares.pressed(choice.keycode, at);
    spares.released(choice.keycode, at);
    return choice.keycode;
}

TEST(ZSpareKeycodesX11Test, EachSymbolKeepsItsOwnSpareAndANeverUsedOneComesFirst) {
    ZSpareKeycodesX11 spares({20, 10, 30});
    EXPECT_EQ(type(spares, kEacute, t0), 20);
    EXPECT_EQ(type(spares, kEuro, t0), 10);
    // Typed again, long after: the same spare, without a new mapping, even
    // though a never-used one is there.
    const ZSpareKeycodesX11::Choice again = spares.choose(kEacute, t0 + milliseconds(5000));
    EXPECT_EQ(again.keycode, 20);
    EXPECT_FALSE(again.needsMapping);
    // A new symbol takes the never-used spare before the older used ones.
    EXPECT_EQ(type(spares, kZhe, t0 + milliseconds(5000)), 30);
    EXPECT_EQ(spares.keycodeCarrying(kEuro), 10);
    EXPECT_EQ(spares.keysymOf(30), kZhe);
}

TEST(ZSpareKeycodesX11Test, ASpareGetsAnotherSymbolOnlyOnceIdleForTheHold) {
    ZSpareKeycodesX11 spares({10, 11});
    ASSERT_EQ(type(spares, kEacute, t0), 10);
    ASSERT_EQ(type(spares, kEuro, t0 + milliseconds(300)), 11);
    // Both used within the hold: wait for the first to come free.
    const struct {
        int atMs;
        uint8_t keycode;
        int waitMs;
    } cases[] = {
        {0, 0, 1000}, {300, 0, 700}, {999, 0, 1}, {1000, 10, 0}, {1299, 10, 0}, {5000, 10, 0},
    };
    for (const auto& c : cases) {
        const ZSpareKeycodesX11::Choice choice = spares.choose(kZhe, t0 + milliseconds(c.atMs));
        EXPECT_EQ(choice.keycode, c.keycode) << c.atMs;
        EXPECT_EQ(choice.needsMapping, c.keycode != 0) << c.atMs;
        EXPECT_EQ(choice.wait, milliseconds(c.waitMs)) << c.atMs;
    }
    // The spare unused longest is remapped; the other keeps its symbol.
    EXPECT_EQ(type(spares, kZhe, t0 + milliseconds(1300)), 10);
    EXPECT_EQ(spares.keycodeCarrying(kEacute), 0);
    EXPECT_EQ(spares.keycodeCarrying(kEuro), 11);
}

// Symbols mapped ahead of the text, before any key is typed with them,
// each keep their own spare for the hold.
TEST(ZSpareKeycodesX11Test, ASymbolMappedAheadKeepsItsSpare) {
    ZSpareKeycodesX11 spares({10, 11});
    for (uint32_t keysym : {kEacute, kEuro}) {
        const ZSpareKeycodesX11::Choice choice = spares.choose(keysym, t0);
        ASSERT_TRUE(choice.needsMapping);
        spares.mapped(choice.keycode, keysym, t0);
    }
    EXPECT_EQ(spares.keycodeCarrying(kEacute), 10);
    EXPECT_EQ(spares.keycodeCarrying(kEuro), 11);
    const ZSpareKeycodesX11::Choice third = spares.choose(kZhe, t0 + milliseconds(400));
    EXPECT_EQ(third.keycode, 0);
    EXPECT_EQ(third.wait, milliseconds(600));
    EXPECT_EQ(spares.idle(t0 + milliseconds(999)), std::vector<uint8_t>{});
}

TEST(ZSpareKeycodesX11Test, ASpareHeldDownIsNeverTakenNorWaitedFor) {
    ZSpareKeycodesX11 spares({10, 11, 12});
    ZSpareKeycodesX11::Choice choice = spares.choose(kEacute, t0);
    spares.mapped(choice.keycode, kEacute, t0);
    spares.pressed(choice.keycode, t0);  // held: no release
    ASSERT_EQ(type(spares, kEuro, t0), 11);
    spares.remove(12);  // given symbols by another client
    EXPECT_FALSE(spares.contains(12));
    EXPECT_EQ(spares.choose(kZhe, t0 + milliseconds(2000)).keycode, 11);
    // Held, it stays as it is; the idle one goes back.
    EXPECT_EQ(spares.idle(t0 + milliseconds(2000)), std::vector<uint8_t>{11});
    choice = spares.choose(kZhe, t0 + milliseconds(500));
    EXPECT_EQ(choice.keycode, 0);
    EXPECT_EQ(choice.wait, milliseconds(500));
    spares.pressed(11, t0 + milliseconds(500));
    // Nothing can come free: no spare, and nothing to wait for.
    choice = spares.choose(kZhe, t0 + milliseconds(9000));
    EXPECT_EQ(choice.keycode, 0);
    EXPECT_EQ(choice.wait, Clock::duration::zero());
    // The held symbol is still typed on its spare.
    EXPECT_EQ(spares.choose(kEacute, t0 + milliseconds(9000)).keycode, 10);
    EXPECT_EQ(ZSpareKeycodesX11({}).choose(kEacute, t0).wait, Clock::duration::zero());
}

TEST(ZSpareKeycodesX11Test, IdleSparesAreThoseUnusedForTheHold) {
    ZSpareKeycodesX11 spares({10, 11, 12});
    ASSERT_EQ(type(spares, kEacute, t0), 10);
    ASSERT_EQ(type(spares, kEuro, t0 + milliseconds(300)), 11);
    const struct {
        int atMs;
        std::vector<uint8_t> idle;
        int untilIdleMs;
    } cases[] = {
        {0, {}, 1300}, {999, {}, 301}, {1000, {10}, 300}, {1299, {10}, 1}, {1300, {10, 11}, 0}, {9000, {10, 11}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spares.idle(t0 + milliseconds(c.atMs)), c.idle) << c.atMs;
        EXPECT_EQ(spares.untilIdle(t0 + milliseconds(c.atMs)), milliseconds(c.untilIdleMs)) << c.atMs;
    }
    // Given back, a spare carries nothing and is no longer idle.
    spares.mapped(10, 0, t0 + milliseconds(9000));
    EXPECT_EQ(spares.idle(t0 + milliseconds(9000)), std::vector<uint8_t>{11});
    EXPECT_EQ(spares.keycodeCarrying(kEacute), 0);
}

}  // namespace
