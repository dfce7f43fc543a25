#include "ArborMedia/Media/ZH264SkipFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A payload and its escaped form: a byte of 3 goes before any byte up to 3
// that follows two zeros.
TEST(ZH264SkipFramesTest, EscapesAndUnescapesPayloads) {
    struct Case {
        Bytes rbsp;
        Bytes escaped;
    };
    const Case cases[] = {
        {{0x65, 0x88, 0x84}, {0x65, 0x88, 0x84}},
        {{0, 0, 0}, {0, 0, 3, 0}},
        {{0, 0, 1, 0, 0, 2}, {0, 0, 3, 1, 0, 0, 3, 2}},
        {{0, 0, 3, 0, 0, 4}, {0, 0, 3, 3, 0, 0, 4}},
        {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
        {{0x80, 0, 0, 0x80}, {0x80, 0, 0, 0x80}},
    };
    for (const Case& c : cases) {
        Bytes escaped;
        ZH264SkipFrames::escape(c.rbsp, escaped);
        EXPECT_EQ(escaped, c.escaped);
        Bytes rbsp;
        ZH264SkipFrames::unescape(c.escaped.data(), c.escaped.size(), rbsp);
        EXPECT_EQ(rbsp, c.rbsp);
    }
}

// Units after three- and four-byte start codes; bytes that do not start with
// one are refused.
TEST(ZH264SkipFramesTest, SplitsAnnexBFrames) {
    const Bytes frame = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5};
    std::vector<ZH264SkipFrames::Unit> units;
    ASSERT_TRUE(ZH264SkipFrames::nalUnits(frame, units));
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].start, 4u);
    EXPECT_EQ(units[0].end, 7u);
    EXPECT_EQ(units[1].start, 10u);
    EXPECT_EQ(units[1].end, 12u);
    EXPECT_EQ(units[2].start, 16u);
    EXPECT_EQ(units[2].end, 19u);
    EXPECT_FALSE(ZH264SkipFrames::nalUnits(Bytes{0x67, 1, 2}, units));
}

// Without parameter sets it follows, nothing is renumbered or repeated.
TEST(ZH264SkipFramesTest, MakesNoRepeatWithoutParameterSets) {
    ZH264SkipFrames frames;
    const Bytes garbage = {0, 0, 0, 1, 0x67, 0xFF};
    EXPECT_FALSE(frames.setParameterSets(garbage.data(), garbage.size()));
    Bytes frame = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
    const Bytes before = frame;
    EXPECT_TRUE(frames.takeEncodedFrame(frame, true));
    EXPECT_EQ(frame, before);
    Bytes repeat;
    EXPECT_FALSE(frames.makeRepeat(repeat));
    EXPECT_FALSE(frames.hasTemplate());
}

}  // namespace
