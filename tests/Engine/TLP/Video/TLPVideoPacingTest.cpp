// The pacing window and the adaptation of quality and bitrate, on a clock
// the tests set.
#include "Engine/TLP/Video/TLPVideoPacing.h"

#include <gtest/gtest.h>

namespace {

using Pacing = TLPVideoPacing;

// Finds the window full the number of times given, then empties it again.
void block(Pacing& pacing, int64_t times) {
    while (pacing.inFlightCount() <= static_cast<size_t>(Pacing::kWindow))
        pacing.frameSent(Pacing::InFlight{});
    pacing.setMayTakeFrame(false);
    for (int64_t i = 0; i < times; ++i)
        pacing.checkWindow();
    Pacing::InFlight taken;
    while (pacing.acknowledge(taken)) {
    }
}

}  // namespace

TEST(TLPVideoPacingTest, TheWindowOpensAtThreeFramesInFlight) {
    const struct {
        size_t inFlight;
        bool mayTake;
    } cases[] = {{0, true}, {3, true}, {4, false}, {5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inFlight);
        Pacing pacing;
        for (size_t i = 0; i < c.inFlight; ++i)
            pacing.frameSent(Pacing::InFlight{0, 0, static_cast<int64_t>(i)});
        pacing.checkWindow();
        EXPECT_EQ(pacing.mayTakeFrame(), c.mayTake);
        EXPECT_EQ(pacing.blockedCount(), c.mayTake ? 0 : 1);
        // Once a frame may be taken, checks count nothing.
        pacing.checkWindow();
        EXPECT_EQ(pacing.blockedCount(), c.mayTake ? 0 : 2);
    }
}

TEST(TLPVideoPacingTest, AcknowledgementsTakeTheOldestFrameAndOneWithoutAFrameChangesNothing) {
    Pacing pacing;
    Pacing::InFlight taken;
    EXPECT_FALSE(pacing.acknowledge(taken));
    EXPECT_FALSE(pacing.mayTakeFrame());
    EXPECT_EQ(pacing.blockedCount(), 0);
    pacing.frameSent(Pacing::InFlight{1.0, 2.0, 10});
    pacing.frameSent(Pacing::InFlight{1.5, 2.5, 20});
    ASSERT_TRUE(pacing.acknowledge(taken));
    EXPECT_EQ(taken.size, 10);
    EXPECT_EQ(pacing.inFlightCount(), 1u);
}

TEST(TLPVideoPacingTest, QualityFollowsTheBlockedChecksOfEachInterval) {
    const struct {
        const char* name;
        double start;        // quality reached first by quiet intervals
        int64_t blocked;     // blocked checks in each further interval
        int steps;           // further intervals
        int64_t interval;    // microseconds between steps
        double quality;
        bool isChanged;      // whether the last step changed the quality
    } cases[] = {
        {"no blocked check raises", 0.5, 0, 1, 500001, 0.55, true},
        {"an interval not yet over keeps it", 0.5, 0, 1, 500000, 0.5, false},
        {"twenty blocked checks keep it", 0.7, 20, 1, 500001, 0.7, false},
        {"one blocked check keeps it", 0.7, 1, 1, 500001, 0.7, false},
        {"twenty-one lower it", 0.7, 21, 1, 500001, 0.6, true},
        {"down to 0.5 and no further", 0.7, 40, 4, 500001, 0.5, false},
        {"up to 1.0, then no further", 0.95, 0, 2, 500001, 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pacing pacing;
        int64_t now = 0;
        while (pacing.quality() < c.start - 1e-9) {
            now += Pacing::kAdaptationInterval + 1;
            (void)pacing.adapt(Pacing::Control::kQuality, now);
        }
        Pacing::Change change;
        for (int i = 0; i < c.steps; ++i) {
            block(pacing, c.blocked);
            now += c.interval;
            change = pacing.adapt(Pacing::Control::kQuality, now);
        }
        EXPECT_NEAR(pacing.quality(), c.quality, 1e-9);
        EXPECT_EQ(change.isQualityChanged, c.isChanged);
        EXPECT_FALSE(change.isBitrateChanged);
        EXPECT_EQ(pacing.bitrate(), Pacing::kInitialBitrate);
        // A step clears the count; a pending interval keeps it.
        EXPECT_EQ(pacing.blockedCount(), c.interval > Pacing::kAdaptationInterval ? 0 : c.blocked);
    }
}

TEST(TLPVideoPacingTest, RateOnlyEncodersMoveTheBitrateWithinItsBounds) {
    const struct {
        const char* name;
        int64_t blocked;
        int steps;
        int64_t bitrate;
    } cases[] = {
        {"a quiet interval adds 10240", 0, 1, 307200 + 10240},
        {"twenty blocked checks add too", 20, 1, 307200 + 10240},
        {"twenty-one take 0.7", 21, 1, 215040},
        {"never under 153600", 21, 5, 153600},
        {"never over 4194304", 0, 400, 4194304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pacing pacing;
        int64_t now = 0;
        for (int i = 0; i < c.steps; ++i) {
            block(pacing, c.blocked);
            now += Pacing::kAdaptationInterval + 1;
            (void)pacing.adapt(Pacing::Control::kRate, now);
        }
        EXPECT_EQ(pacing.bitrate(), c.bitrate);
        EXPECT_EQ(pacing.quality(), Pacing::kInitialQuality);
        // Within the interval nothing moves.
        const Pacing::Change change = pacing.adapt(Pacing::Control::kRate, now + 1);
        EXPECT_FALSE(change.isBitrateChanged);
    }
    // An encoder with neither control is left alone.
    Pacing pacing;
    block(pacing, 30);
    const Pacing::Change change = pacing.adapt(Pacing::Control::kNone, Pacing::kAdaptationInterval * 10);
    EXPECT_FALSE(change.isQualityChanged || change.isBitrateChanged);
    EXPECT_EQ(pacing.blockedCount(), 30);
}
