#include "ArborMedia/Geometry/ZFitSize.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ZFitSizeTest, FitsTheAspectRatioIntoTheTarget) {
    struct Case {
        ZIntSize source, target, expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {320, 240}, {320, 180}},
        {{1080, 1920}, {320, 240}, {135, 240}},
        {{100, 100}, {50, 80}, {50, 50}},
        {{4, 3}, {400, 300}, {400, 300}},  // equal ratios: the height binds
        {{3, 1}, {10, 10}, {10, 3}},       // truncated
        {{0, 10}, {10, 10}, {0, 0}},       // no area, no ratio
        {{10, -1}, {10, 10}, {0, 0}},
        // Products beyond 64 bits still give the exact result.
        {{INT64_MAX / 2, INT64_MAX / 4}, {INT64_MAX / 2, INT64_MAX / 2}, {INT64_MAX / 2, INT64_MAX / 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZFitSize(c.source, c.target), c.expected) << c.source.width << "x" << c.source.height;
}

}  // namespace
