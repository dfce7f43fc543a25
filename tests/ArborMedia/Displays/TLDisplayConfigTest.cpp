#include "ArborMedia/Displays/TLDisplayConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayMode.h"

namespace {

ZRef<TLDisplayMode> mode(uint32_t id, int64_t width, int64_t height, double refresh, uint32_t bits = 32,
                         double scale = 1.0) {
    const ZIntSize size = ZMakeIntSize(width, height);
    return TLDisplayMode::modeWithId(id, size, size, refresh, bits, scale, /*isInterlaced=*/false);
}

// The ids of the modes, in list order.
std::vector<uint32_t> idsOf(const TLDisplayModeList& modes) {
    std::vector<uint32_t> ids;
    for (const ZRef<TLDisplayMode>& m : modes)
        ids.push_back(m->modeId());
    return ids;
}

ZRef<TLDisplayConfig> configOf(const std::vector<TLMonitorDescription>& monitors) {
    ZRef<TLDisplayConfig> config = TLDisplayConfig::config();
    config->fillWithMonitors(monitors);
    return config;
}

}  // namespace

TEST(TLDisplayConfigTest, ModeListKeepsOneModePerSizeScaleAndDepth) {
    struct Case {
        const char* name;
        std::vector<ZRef<TLDisplayMode>> listed;
        uint32_t current;
        std::vector<uint32_t> kept;
        uint32_t currentAfter;
    };
    const std::vector<Case> cases = {
        {"60 Hz current beats 75 Hz", {mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 75)}, 1, {1}, 1},
        {"75 Hz current replaces 60 Hz", {mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 75)}, 2, {2}, 2},
        {"neither current: fastest, in the first one's place",
         {mode(1, 1920, 1080, 60), mode(3, 800, 600, 60), mode(2, 1920, 1080, 75)}, 9, {2, 3}, kTLNoCurrentMode},
        {"equal rates: the first seen stays", {mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 60)}, 9, {1},
         kTLNoCurrentMode},
        {"slower one after the fastest is dropped", {mode(2, 1920, 1080, 75), mode(1, 1920, 1080, 60)}, 9, {2},
         kTLNoCurrentMode},
        {"different depths both stay", {mode(1, 1920, 1080, 60, 32), mode(2, 1920, 1080, 60, 16)}, 1, {1, 2}, 1},
        {"different scales both stay", {mode(1, 1920, 1080, 60, 32, 1.0), mode(2, 1920, 1080, 60, 32, 2.0)}, 1,
         {1, 2}, 1},
        {"an equal mode twice stays once", {mode(1, 1920, 1080, 60), mode(1, 1920, 1080, 60)}, 1, {1}, 1},
        {"current listed later than a faster one", {mode(2, 1280, 720, 75), mode(1, 1280, 720, 60)}, 1, {1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<TLDisplayConfig> config = configOf({{7, ZMakeIntRect(0, 0, 1920, 1080), c.listed, c.current}});
        ZRef<TLDisplayInfo> display = config->displayWithId(7);
        ASSERT_TRUE(display);
        EXPECT_EQ(idsOf(display->modes()), c.kept);
        EXPECT_EQ(display->currentModeId(), c.currentAfter);
        EXPECT_EQ(bool(display->currentMode()), c.currentAfter != kTLNoCurrentMode);
    }
}

TEST(TLDisplayConfigTest, MonitorWithoutModesGetsTheSubstituteMode) {
    ZRef<TLDisplayConfig> config = configOf({{5, ZMakeIntRect(100, 0, 640, 480), {}, kTLNoCurrentMode}});
    ZRef<TLDisplayInfo> display = config->displayWithId(5);
    ASSERT_TRUE(display);
    ASSERT_EQ(display->modes().size(), 1u);
    ZRef<TLDisplayMode> substitute = display->currentMode();
    ASSERT_TRUE(substitute);
    EXPECT_TRUE(substitute->isEqual(mode(0, 640, 480, 0, 0).get()));
    EXPECT_EQ(display->currentModeId(), 0u);
}

TEST(TLDisplayConfigTest, BoundsMainDisplayAndLookups) {
    struct Case {
        const char* name;
        std::vector<ZIntRect> rects;  // display ids 1, 2, ...
        ZIntRect bounds;
        uint32_t main;
    };
    const std::vector<Case> cases = {
        {"left of the main display", {ZMakeIntRect(0, 0, 1920, 1080), ZMakeIntRect(-1280, -200, 1280, 1024)},
         ZMakeIntRect(-1280, -200, 3200, 1280), 1},
        {"no display at the origin", {ZMakeIntRect(100, 50, 800, 600)}, ZMakeIntRect(0, 0, 900, 650), 0},
        {"the later display at the origin wins", {ZMakeIntRect(0, 0, 800, 600), ZMakeIntRect(0, 0, 640, 480)},
         ZMakeIntRect(0, 0, 800, 600), 2},
        {"no displays", {}, ZMakeIntRect(0, 0, 0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TLMonitorDescription> monitors;
        for (size_t i = 0; i < c.rects.size(); ++i)
            monitors.push_back({static_cast<uint32_t>(i + 1), c.rects[i], {}, kTLNoCurrentMode});
        ZRef<TLDisplayConfig> config = configOf(monitors);
        EXPECT_EQ(config->physicalRect(), c.bounds);
        EXPECT_EQ(config->logicalRect(), c.bounds);
        EXPECT_EQ(config->mainDisplay(), c.main);
        EXPECT_EQ(config->displays()->count(), c.rects.size());
        for (size_t i = 0; i < c.rects.size(); ++i)
            EXPECT_EQ(config->rectOfDisplay(static_cast<uint32_t>(i + 1)), c.rects[i]);
        EXPECT_EQ(config->rectOfDisplay(99), ZIntRect{});
        EXPECT_FALSE(config->displayWithId(99));
        EXPECT_FALSE(config->modeOfDisplay(99, 0));
    }
}

TEST(TLDisplayConfigTest, PointConversions) {
    // Display 1 at scale 1 at the origin, display 2 at scale 2 on its right.
    ZRef<TLDisplayConfig> config =
        configOf({{1, ZMakeIntRect(0, 0, 100, 100), {mode(10, 100, 100, 60)}, 10},
                  {2, ZMakeIntRect(100, 0, 200, 200), {mode(20, 200, 200, 60, 32, 2.0)}, 20},
                  {3, ZMakeIntRect(-50, 0, 50, 50), {mode(30, 50, 50, 60, 32, 2.0)}, kTLNoCurrentMode}});
    struct Case {
        ZIntPoint physical;
        bool isFound;
        ZIntPoint logical;
    };
    const std::vector<Case> cases = {
        {{99, 99}, true, {99, 99}},
        {{100, 0}, true, {100, 0}},      // the right edge of 1 is display 2
        {{103, 5}, true, {101, 2}},      // halved toward zero
        {{299, 199}, true, {199, 99}},
        {{300, 10}, false, {300, 10}},   // right edge of the last display
        {{10, 200}, false, {10, 200}},   // bottom edge
        {{-49, 3}, true, {-49, 3}},      // no current mode: scale 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.physical.x << "," << c.physical.y);
        ZIntPoint point = c.physical;
        EXPECT_EQ(config->logicalPointFromPhysical(point).ok(), c.isFound);
        EXPECT_EQ(point, c.logical);
    }

    ZPoint half = ZMakePoint(5, 7);
    EXPECT_TRUE(config->logicalPointOnDisplay(half, 2).ok());
    EXPECT_EQ(half.x, 2.5);
    EXPECT_EQ(half.y, 3.5);
    ZPoint same = ZMakePoint(5, 7);
    EXPECT_TRUE(config->logicalPointOnDisplay(same, 1).ok());
    EXPECT_EQ(same.x, 5);
    EXPECT_TRUE(config->logicalPointOnDisplay(same, 99).failed());

    ZPoint onScreen = ZMakePoint(1.5, 2);
    EXPECT_TRUE(config->screenPointForDisplay(onScreen, 2).ok());
    EXPECT_EQ(onScreen.x, 101.5);
    EXPECT_EQ(onScreen.y, 2);
    EXPECT_TRUE(config->screenPointForDisplay(onScreen, 99).failed());

    ZRef<TLDisplayInfo> doubled = config->displayWithId(2);
    EXPECT_EQ(doubled->toLogicalRect(ZMakeIntRect(-3, 5, 7, 9)), ZMakeIntRect(-1, 2, 3, 4));
    EXPECT_EQ(doubled->toPhysicalRect(ZMakeIntRect(-1, 2, 3, 4)), ZMakeIntRect(-2, 4, 6, 8));
    ZRef<TLDisplayInfo> plain = config->displayWithId(1);
    EXPECT_EQ(plain->toLogicalRect(ZMakeIntRect(-3, 5, 7, 9)), ZMakeIntRect(-3, 5, 7, 9));
}

TEST(TLDisplayConfigTest, EqualityAndDescriptions) {
    const TLMonitorDescription monitor{1, ZMakeIntRect(0, 0, 800, 600), {mode(3, 800, 600, 60)}, 3};
    ZRef<TLDisplayConfig> first = configOf({monitor});
    ZRef<TLDisplayConfig> second = configOf({monitor});
    EXPECT_TRUE(first->isEqual(first.get()));
    // Displays compare by identity: two enumerations are never equal...
    EXPECT_FALSE(first->isEqual(second.get()));
    // ...unless both are empty.
    EXPECT_TRUE(configOf({})->isEqual(configOf({}).get()));

    struct ModeCase {
        ZRef<TLDisplayMode> other;
        bool isEqual;
    };
    const ZIntSize size = ZMakeIntSize(800, 600);
    const std::vector<ModeCase> modes = {
        {TLDisplayMode::modeWithId(3, size, size, 60, 32, 1.0 + 5e-8, false), true},
        {TLDisplayMode::modeWithId(3, size, size, 60, 32, 1.0 + 2e-7, false), false},
        {TLDisplayMode::modeWithId(3, size, size, 60.0001, 32, 1.0, false), false},
        {TLDisplayMode::modeWithId(3, size, size, 60, 32, 1.0, true), false},
        {TLDisplayMode::modeWithId(3, size, ZMakeIntSize(400, 300), 60, 32, 1.0, false), false},
        {TLDisplayMode::modeWithId(4, size, size, 60, 32, 1.0, false), false},
    };
    for (const ModeCase& c : modes)
        EXPECT_EQ(mode(3, 800, 600, 60)->isEqual(c.other.get()), c.isEqual) << c.other->description()->UTF8String();

    EXPECT_STREQ(mode(0x1f, 800, 600, 59.95)->description()->UTF8String(),
                 "{1f: logical 800x600, physical 800x600, 59.95 Hz, 32 bpp, scale 1.0000 i 0}\n");
    EXPECT_STREQ(first->displayWithId(1)->description()->UTF8String(),
                 "<ZDisplayInfo 1: cm 3 phys 0x0:800x600 log 0x0:800x600\n"
                 "{3: logical 800x600, physical 800x600, 60.00 Hz, 32 bpp, scale 1.0000 i 0}\n>");
}
