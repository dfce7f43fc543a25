#include "ArborMedia/Geometry/ZEasing.h"

#include <gtest/gtest.h>

namespace {

TEST(ZEasingTest, ModesAtPinnedPoints) {
    struct Case {
        ZEasing easing;
        float t;
        float expected;
    };
    const ZEasing linear = ZEasing::makeEasing(0, 0);
    const ZEasing squared = ZEasing::makeEasing(1, 2);
    const ZEasing bezier = ZEasing::makeEasing(2, 40);
    const ZEasing overshoot = ZEasing::makeEasing(3, 0);
    const ZEasing hold = ZEasing::makeEasingWithThresholds(16384, 49151);  // about 0.25 and 0.75
    // Start 10, end 20 throughout.
    const Case cases[] = {
        {linear, 0.25f, 12.5f},
        {squared, 0.5f, 12.5f},
        {bezier, 0.5f, 0.25f * 10 + 0.5f * 40 + 0.25f * 20},
        // e = 3 * 0.5 * 0.25 * 0.058 + 3 * 0.25 * 0.5 * 1.09 + 0.125 = 0.5555
        {overshoot, 0.5f, 10 + 0.5555f * 10},
        {overshoot, 1.0f, 20},
        {hold, 0.0f, 20},                                   // starts at the end...
        {hold, 0.125f, 20 + (10 - 20) * 0.125f / (16384 / 65535.0f)},  // ...moving back to the start
        {hold, 0.5f, 10},                                   // holds
        {hold, 1.0f, 20},                                   // then on to the end
        {ZEasing::makeEasing(9, 1), 0.5f, 0},               // unknown modes
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.easing.ease(10, 20, c.t), c.expected, 1e-4) << "mode " << c.easing.mode << " t " << c.t;
    EXPECT_FLOAT_EQ(bezier.floatParameter(), 40);
}

}  // namespace
