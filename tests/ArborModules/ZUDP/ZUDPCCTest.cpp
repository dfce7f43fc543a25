// ZUDPCC: the congestion controller's window arithmetic, case by case.
#include <gtest/gtest.h>

#include "ArborModules/ZUDP/ZUDPCC.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"

namespace {

constexpr int64_t kMSS = 1366;
constexpr int64_t kFloor = 4 * kMSS;  // 5464

ZRef<ZUDPCC> makeCC(int64_t peerSpace = 1048576) {
    ZRef<ZUDPCC> cc = ZUDPCC::create();
    EXPECT_TRUE(cc);
    cc->init(peerSpace, kZUDPDatagramSize);
    return cc;
}

}  // namespace

TEST(ZUDPCC, InterfaceQuery) {
    ZRef<ZUDPCC> cc = makeCC();
    EXPECT_EQ(cc->conformsTo(ZUDPCC::kClassName), static_cast<void*>(cc.get()));
    EXPECT_EQ(cc->conformsTo(MZUDPCC::kClassName), static_cast<void*>(static_cast<MZUDPCC*>(cc.get())));
    EXPECT_NE(cc->conformsTo(MObject::kClassName), nullptr);
    EXPECT_EQ(std::string(cc->className()), "ZUDPCC");
    EXPECT_EQ(std::string(MZUDPCC::kClassName), "MZUDPCC");
    MZUDPCC* m = ZConformsTo<MZUDPCC>(cc.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->window(), kFloor);
}

TEST(ZUDPCC, InitialWindowAndThreshold) {
    ZRef<ZUDPCC> cc = makeCC();
    EXPECT_EQ(cc->window(), 5464);
    EXPECT_EQ(cc->slowStartThreshold(), 524288);
    EXPECT_EQ(cc->acknowledgedBytes(), 0);
    cc->init(1001, kZUDPDatagramSize);
    EXPECT_EQ(cc->slowStartThreshold(), 500);  // integer division
    cc->setThresholdFromWindow(1048577);
    EXPECT_EQ(cc->slowStartThreshold(), 524288);
    cc->init(0, 106);  // MSS 100
    EXPECT_EQ(cc->window(), 400);
}

// Each step: an operation, then the window, threshold and counter after it.
TEST(ZUDPCC, ExamplesTable) {
    enum Op { Ack, Loss, Timeout, ResetCounter, Threshold };
    struct Step {
        const char* what;
        int64_t window, threshold;  // before (threshold -1: keep)
        Op op;
        int64_t a, b;  // ack: acknowledged, in flight; loss: count; threshold: bytes
        int64_t expectWindow, expectThreshold, expectCounter;
    };
    const Step steps[] = {
        // Slow start (window <= threshold).
        {"ack not filling the window", 5464, 524288, Ack, 1366, 0, 5464, 524288, 0},
        {"ack just short of full", 5464, 524288, Ack, 1366, 4097, 5464, 524288, 0},
        {"ack filling the window", 5464, 524288, Ack, 1366, 4098, 6830, 524288, 0},
        {"ack of a whole window", 5464, 524288, Ack, 5464, 0, 10928, 524288, 0},
        {"window equal to threshold is slow start", 10000, 10000, Ack, 2000, 8000, 12000, 10000, 0},
        // Loss.
        {"loss of 21", 100000, 524288, Loss, 21, 0, 25000, 25000, 0},
        {"loss of 20", 100000, 524288, Loss, 20, 0, 50000, 50000, 0},
        {"loss of 1", 100001, 524288, Loss, 1, 0, 50000, 50000, 0},
        {"loss floor", 8000, 524288, Loss, 1, 0, 5464, 5464, 0},
        {"heavy loss floor", 20000, 524288, Loss, 100, 0, 5464, 5464, 0},
        {"loss of 0 still halves", 40000, 524288, Loss, 0, 0, 20000, 20000, 0},
        // Timeout keeps the threshold.
        {"timeout", 50000, 25000, Timeout, 0, 0, 5464, 25000, 0},
        // Threshold from the accept packet.
        {"threshold from peer space", 5464, 0, Threshold, 1048576, 0, 5464, 524288, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ZRef<ZUDPCC> cc = makeCC();
        // Reach the starting window: a loss sets window and threshold, then
        // the threshold is put where the step wants it.
        while (cc->window() < s.window)
            cc->onAck(s.window - cc->window(), cc->window(), 0.1, 0);
        ASSERT_EQ(cc->window(), s.window);
        cc->setThresholdFromWindow(2 * s.threshold);
        cc->resetAckCounter();
        ASSERT_EQ(cc->slowStartThreshold(), s.threshold);
        switch (s.op) {
            case Ack:
                cc->onAck(s.a, s.b, 0.2, 100.0);
                break;
            case Loss:
                cc->onLoss(s.a);
                break;
            case Timeout:
                cc->resetWindow();
                break;
            case ResetCounter:
                cc->resetAckCounter();
                break;
            case Threshold:
                cc->setThresholdFromWindow(s.a);
                break;
        }
        EXPECT_EQ(cc->window(), s.expectWindow);
        EXPECT_EQ(cc->slowStartThreshold(), s.expectThreshold);
        EXPECT_EQ(cc->acknowledgedBytes(), s.expectCounter);
    }
}

TEST(ZUDPCC, SlowStartDoublesPerRoundTripWhileFull) {
    ZRef<ZUDPCC> cc = makeCC();
    // One round trip: the whole window is acknowledged packet by packet
    // while the sender keeps it full.
    for (int round = 0; round < 5; ++round) {
        int64_t start = cc->window();
        int64_t packets = start / kMSS;
        for (int64_t i = 0; i < packets; ++i)
            cc->onAck(kMSS, cc->window() - kMSS, 0.1, 0);
        EXPECT_EQ(cc->window(), 2 * start) << round;
    }
    EXPECT_EQ(cc->window(), 32 * kFloor);
}

TEST(ZUDPCC, CongestionAvoidanceOneMSSPerWindow) {
    ZRef<ZUDPCC> cc = makeCC();
    cc->init(2 * 13660, kZUDPDatagramSize);  // threshold 13660
    // Slow start up to beyond the threshold.
    while (cc->window() <= cc->slowStartThreshold())
        cc->onAck(kMSS, cc->window(), 0.1, 0);
    int64_t window = cc->window();
    ASSERT_GT(window, cc->slowStartThreshold());
    EXPECT_EQ(cc->acknowledgedBytes(), 0);

    // Acknowledgements of a full window: the counter collects them; the
    // window grows by one MSS when a window's worth has been acknowledged.
    int64_t acked = 0;
    while (acked + kMSS < window) {
        cc->onAck(kMSS, window, 0.1, 0);
        acked += kMSS;
        ASSERT_EQ(cc->window(), window);
        ASSERT_EQ(cc->acknowledgedBytes(), acked);
    }
    cc->onAck(kMSS, window, 0.1, 0);
    acked += kMSS;
    EXPECT_EQ(cc->window(), window + kMSS);
    EXPECT_EQ(cc->acknowledgedBytes(), acked - window);

    // A window's worth acknowledged while the window was not full: counted,
    // but no growth and nothing subtracted.
    window = cc->window();
    cc->resetAckCounter();
    cc->onAck(window - 100, window, 0.1, 0);
    EXPECT_EQ(cc->window(), window);
    EXPECT_EQ(cc->acknowledgedBytes(), window - 100);
    cc->onAck(200, 0, 0.1, 0);  // 200 + 0 < window
    EXPECT_EQ(cc->window(), window);
    EXPECT_EQ(cc->acknowledgedBytes(), window + 100);
    // The next acknowledgement that finds the window full grows it.
    cc->onAck(1, window - 1, 0.1, 0);
    EXPECT_EQ(cc->window(), window + kMSS);
    EXPECT_EQ(cc->acknowledgedBytes(), 101);
    window = cc->window();

    // Loss clears the counter, and so does the end of recovery.
    cc->onAck(500, window, 0.1, 0);
    EXPECT_EQ(cc->acknowledgedBytes(), 601);
    cc->resetAckCounter();
    EXPECT_EQ(cc->acknowledgedBytes(), 0);
    cc->onAck(500, window, 0.1, 0);
    cc->onLoss(1);
    EXPECT_EQ(cc->acknowledgedBytes(), 0);
}

TEST(ZUDPCC, TimeoutThenSlowStartUpToTheThreshold) {
    ZRef<ZUDPCC> cc = makeCC();
    for (int i = 0; i < 6; ++i)
        cc->onAck(cc->window(), 0, 0.1, 0);
    ASSERT_EQ(cc->window(), 64 * kFloor);
    cc->onLoss(3);
    EXPECT_EQ(cc->window(), 32 * kFloor);
    EXPECT_EQ(cc->slowStartThreshold(), 32 * kFloor);
    cc->resetWindow();
    EXPECT_EQ(cc->window(), kFloor);
    EXPECT_EQ(cc->slowStartThreshold(), 32 * kFloor);
    // Slow start until the window passes the threshold, then avoidance.
    while (cc->window() <= cc->slowStartThreshold())
        cc->onAck(cc->window(), 0, 0.1, 0);
    EXPECT_EQ(cc->window(), 64 * kFloor);
    int64_t before = cc->window();
    cc->onAck(kMSS, before, 0.1, 0);
    EXPECT_EQ(cc->window(), before);
    EXPECT_EQ(cc->acknowledgedBytes(), kMSS);
}
