#include "ArborModules/ZUDP/ZUDPSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Threads/ZCondition.h"
#include "ArborModules/ZUDP/ZUDPClock.h"
#include "ArborModules/ZUDP/ZUDPDestStream.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"
#include "Support/ZDebugCapture.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double kSoonSeconds = 20.0;
// How long a test listens for a datagram that must not come.
constexpr double kQuietSeconds = 0.25;
constexpr uint32_t kMSS = 1366;
constexpr double kStart = 1000.0;

// A clock the test moves by hand.
class ManualClock : public ZUDPClock {
public:
    explicit ManualClock(double start) : m_now(start) {}
    double now() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_now;
    }
    void advance(double seconds) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_now += seconds;
    }

protected:
    ~ManualClock() override = default;

private:
    std::mutex m_lock;
    double m_now;
};

// Collects the codes the sender reports to its failure observers.
class FailureLog : public ZObject {
public:
    void add(int32_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_codes.push_back(code);
        m_changed.notify_all();
    }
    bool waitForAny(double seconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !m_codes.empty(); });
    }
    std::vector<int32_t> codes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_codes;
    }

protected:
    ~FailureLog() override = default;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int32_t> m_codes;
};

void recordFailure(FailureLog* log, int32_t code) { log->add(code); }

std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 17 + i / 253) & 0xFF);
    return s;
}

std::string payloadOf(const ZUDPPacket& packet) {
    return std::string(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
}

ZUDPPacket makeAck(uint16_t cumulative, uint16_t echo, uint32_t freeSpace, std::vector<uint16_t> ranges = {},
                   uint32_t arrivalMs = 0, uint32_t ackMs = 0) {
    ZUDPPacket ack;
    ack.reset();
    ack.type = kZUDPAck;
    ack.cumulativeSequence = cumulative;
    ack.echoedTransmissionId = echo;
    ack.freeSpace = freeSpace;
    ack.arrivalMilliseconds = arrivalMs;
    ack.ackMilliseconds = ackMs;
    for (uint16_t value : ranges)
        EXPECT_TRUE(ack.appendRangeValue(value));
    return ack;
}

// The test plays the peer: a UDP socket on 127.0.0.1 that the sender sends
// to, and the sender's own socket beside it.
class ZUDPSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_clock = ZRef<ManualClock>(new ManualClock(kStart));
        m_local = ZSocket::udpSocketBoundToEndpoint(ZLoopback::loopbackEndpoint(0).get());
        m_peer = ZSocket::udpSocketBoundToEndpoint(ZLoopback::loopbackEndpoint(0).get());
        ASSERT_TRUE(m_local && m_peer);
        m_peerEndpoint = m_peer->localEndpoint();
        m_failures = ZRef<FailureLog>(new FailureLog);
        m_condition = ZCondition::create();
    }

    void TearDown() override {
        if (m_sender)
            m_sender->stop();
    }

    void makeSender(uint32_t peerReceiveSpace = kZUDPReceiveCapacity) {
        m_sender = ZUDPSender::create(m_local.get(), m_peerEndpoint.get(), kZUDPDatagramSize, peerReceiveSpace,
                                      m_clock.get());
        ASSERT_TRUE(m_sender);
        m_sender->addFailureObserver(ZSelector::create(m_failures.get(), &recordFailure));
    }

    ZRef<ZUDPDestStream> stream(uint32_t channel, uint64_t capacity = kZUDPStreamCapacity) {
        ZRef<ZUDPDestStream> s = m_sender->streamForChannel(channel, m_condition.get(), capacity);
        EXPECT_TRUE(s);
        return s;
    }

    // Parses the next datagram that reaches the peer; false when none came.
    bool receive(ZUDPPacket& packet, double seconds = kSoonSeconds, uint32_t* size = nullptr) {
        auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
        uint8_t buffer[kZUDPReadBufferSize];
        for (;;) {
            uint64_t count = 0;
            ZResult result = m_peer->receiveFrom(buffer, sizeof buffer, count, nullptr);
            if (result.ok()) {
                if (size)
                    *size = static_cast<uint32_t>(count);
                EXPECT_EQ(ZUDPPacket::parse(packet, buffer, static_cast<uint32_t>(count), kZUDPPayloadCapacity),
                          kZOK);
                return true;
            }
            if (SteadyClock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool quiet(double seconds = kQuietSeconds) {
        ZUDPPacket packet;
        return !receive(packet, seconds);
    }
    // Receives n data packets and answers them (not the other packets).
    std::vector<ZUDPPacket> receiveData(size_t n) {
        std::vector<ZUDPPacket> packets;
        while (packets.size() < n) {
            ZUDPPacket packet;
            if (!receive(packet)) {
                ADD_FAILURE() << "only " << packets.size() << " of " << n << " data packets arrived";
                break;
            }
            if (packet.type == kZUDPData && packet.payloadLength > 0)
                packets.push_back(packet);
        }
        return packets;
    }
    bool waitUntil(const std::function<bool()>& done, double seconds = kSoonSeconds) {
        auto deadline = SteadyClock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (SteadyClock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Sends, receives and cumulatively acknowledges `packets` full packets,
    // growing the window in slow start.
    void sendAndAcknowledge(ZUDPDestStream* s, size_t packets) {
        const std::string data = pattern(packets * kMSS);
        const uint64_t takenBefore = m_sender->bytesTaken();
        ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
        size_t done = 0;
        while (done < packets) {
            // The thread sends four packets a cycle: wait until the window is
            // full or the stream is empty.
            ASSERT_TRUE(waitUntil([&] {
                return m_sender->bytesInFlight() >= m_sender->congestionWindow() ||
                       m_sender->bytesTaken() - takenBefore == data.size();
            }));
            const size_t inFlight = m_sender->inFlightCount();
            std::vector<ZUDPPacket> got = receiveData(inFlight);
            ASSERT_EQ(got.size(), inFlight);
            done += got.size();
            m_sender->handleAck(makeAck(got.back().sequence, got.back().transmissionId, kZUDPReceiveCapacity));
        }
        EXPECT_EQ(m_sender->queuedPacketCount(), 0u);
    }

    ZRef<ManualClock> m_clock;
    ZRef<ZServerSocket> m_local;
    ZRef<ZServerSocket> m_peer;
    ZRef<ZSocketEndpoint> m_peerEndpoint;
    ZRef<ZCondition> m_condition;
    ZRef<FailureLog> m_failures;
    ZRef<ZUDPSender> m_sender;
};

}  // namespace

TEST_F(ZUDPSenderTest, ConnectRequestsEveryHalfSecondThenFailure) {
    ZDebugCapture capture;
    makeSender();
    ASSERT_EQ(m_sender->start(), kZOK);
    m_sender->startConnect(123456);
    for (int attempt = 1; attempt <= 6; ++attempt) {
        SCOPED_TRACE(attempt);
        ZUDPPacket packet;
        uint32_t size = 0;
        ASSERT_TRUE(receive(packet, kSoonSeconds, &size));
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(packet.type, kZUDPConnectRequest);
        EXPECT_EQ(std::memcmp(packet.magic, kZUDPMagic, 8), 0);
        EXPECT_EQ(packet.receiveSpace, 123456u);
        EXPECT_EQ(packet.transmissionId, attempt);  // every request a transmission of its own
        EXPECT_TRUE(quiet()) << "a request before its 0.5 s were up";
        m_clock->advance(0.5);
    }
    ASSERT_TRUE(m_failures->waitForAny(kSoonSeconds));
    EXPECT_EQ(m_failures->codes(), std::vector<int32_t>{kZErrHostDown});
    EXPECT_TRUE(quiet()) << "a seventh request";
    EXPECT_EQ(capture.count("max connect attempts, failing"), 1u);
}

TEST_F(ZUDPSenderTest, StopConnectingEndsTheRequests) {
    makeSender();
    ASSERT_EQ(m_sender->start(), kZOK);
    m_sender->startConnect(kZUDPReceiveCapacity);
    ZUDPPacket packet;
    ASSERT_TRUE(receive(packet));
    EXPECT_TRUE(m_sender->isConnecting());
    m_sender->stopConnecting();
    EXPECT_FALSE(m_sender->isConnecting());
    m_clock->advance(5);
    EXPECT_TRUE(quiet());
    EXPECT_TRUE(m_failures->codes().empty());
}

// Four packets fit the first window; streams of priority 9 go before those of
// priority 5; acknowledged bytes grow the window in slow start.
TEST_F(ZUDPSenderTest, WindowLimitsAndPriorities) {
    makeSender();
    ZRef<ZUDPDestStream> normal = stream(1);
    ZRef<ZUDPDestStream> urgent = stream(2);
    urgent->setPriority(9);
    const std::string normalData = pattern(8000, 1);
    const std::string urgentData = pattern(8000, 2);
    ASSERT_EQ(normal->write(normalData.data(), normalData.size()), kZOK);
    ASSERT_EQ(urgent->write(urgentData.data(), urgentData.size()), kZOK);
    EXPECT_EQ(m_sender->congestionWindow(), 4 * kMSS);
    ASSERT_EQ(m_sender->start(), kZOK);

    std::vector<ZUDPPacket> first = receiveData(4);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_TRUE(quiet()) << "more than the window of four packets";
    std::string urgentSent;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].sequence, i + 1);
        EXPECT_EQ(first[i].transmissionId, i + 1);
        EXPECT_EQ(first[i].channel, 2);
        EXPECT_EQ(first[i].payloadLength, kMSS);
        urgentSent += payloadOf(first[i]);
    }
    EXPECT_EQ(m_sender->bytesInFlight(), 4 * kMSS);
    EXPECT_EQ(m_sender->bytesTaken(), 4u * kMSS);

    // Everything acknowledged with the window full: it doubles.
    m_sender->handleAck(makeAck(4, 4, kZUDPReceiveCapacity));
    EXPECT_EQ(m_sender->congestionWindow(), 8 * kMSS);
    std::vector<ZUDPPacket> second = receiveData(8);
    ASSERT_EQ(second.size(), 8u);
    std::string normalSent;
    bool sawNormal = false;
    for (const ZUDPPacket& packet : second) {
        if (packet.channel == 2) {
            EXPECT_FALSE(sawNormal) << "a priority-5 packet before the priority-9 stream was empty";
            urgentSent += payloadOf(packet);
        } else {
            EXPECT_EQ(packet.channel, 1);
            sawNormal = true;
            normalSent += payloadOf(packet);
        }
    }
    // The window of eight packets: the rest of the priority-9 stream, then
    // all of the other.
    EXPECT_EQ(urgentSent, urgentData);
    EXPECT_EQ(normalSent, normalData);
    EXPECT_TRUE(quiet());
}

// The peer's free space is never overrun, but a closed window still lets one
// packet probe it.
TEST_F(ZUDPSenderTest, PeerFreeSpaceAndTheProbe) {
    makeSender(0);
    ZRef<ZUDPDestStream> s = stream(0);
    const std::string data = pattern(10 * kMSS);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    ASSERT_EQ(m_sender->start(), kZOK);

    std::vector<ZUDPPacket> probe = receiveData(1);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_TRUE(quiet()) << "more than one packet into a closed window";

    // Still closed: the next probe.
    m_sender->handleAck(makeAck(1, probe[0].transmissionId, 0));
    std::vector<ZUDPPacket> next = receiveData(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(quiet());

    // Room for two whole segments but not three: two packets.
    m_sender->handleAck(makeAck(2, next[0].transmissionId, 3000));
    EXPECT_EQ(m_sender->peerFreeSpace(), 3000);
    ASSERT_EQ(receiveData(2).size(), 2u);
    EXPECT_TRUE(quiet()) << "a packet beyond the peer's free space";
    EXPECT_EQ(m_sender->bytesInFlight(), 2 * kMSS);
}

TEST_F(ZUDPSenderTest, CumulativeAndRangeAcknowledgementsAndRoundTrip) {
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    const std::string data = pattern(4 * kMSS);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    ASSERT_EQ(m_sender->start(), kZOK);
    ASSERT_EQ(receiveData(4).size(), 4u);
    EXPECT_EQ(m_sender->networkRateInfo().rtt, 0);
    EXPECT_EQ(m_sender->networkRateInfo().rate, 0);

    // Packets 1 and 2, 0.2 s after sending, held 50 ms by the peer.
    m_clock->advance(0.2);
    m_sender->handleAck(makeAck(2, 2, 500000, {}, 10000, 10050));
    constexpr double kTolerance = 1e-9;  // the clock's sums are not exact
    EXPECT_NEAR(m_sender->smoothedRTT(), 0.15, kTolerance);
    EXPECT_NEAR(m_sender->rttVariation(), 0.075, kTolerance);
    EXPECT_NEAR(m_sender->rto(), 0.45, kTolerance);
    EXPECT_EQ(m_sender->bytesInFlight(), 2 * kMSS);
    EXPECT_EQ(m_sender->queuedPacketCount(), 2u);
    EXPECT_EQ(m_sender->peerFreeSpace(), 500000);
    // Slow start: 2 packets acknowledged + 2 in flight filled the window.
    EXPECT_EQ(m_sender->congestionWindow(), 6 * kMSS);

    // Packets 3 and 4 through a range, 0.3 s after sending.
    m_clock->advance(0.1);
    m_sender->handleAck(makeAck(2, 4, 500000, {3, 4}));
    EXPECT_NEAR(m_sender->rttVariation(), 0.75 * 0.075 + 0.25 * 0.15, kTolerance);
    EXPECT_NEAR(m_sender->smoothedRTT(), 0.875 * 0.15 + 0.125 * 0.3, kTolerance);
    EXPECT_EQ(m_sender->bytesInFlight(), 0);
    EXPECT_EQ(m_sender->inFlightCount(), 0u);
    EXPECT_EQ(m_sender->queuedPacketCount(), 2u);  // kept until the cumulative sequence passes them
    EXPECT_EQ(m_sender->congestionWindow(), 6 * kMSS);  // the window was not full

    // The cumulative acknowledgement of packets already acknowledged through
    // the range counts nothing twice, neither bytes nor the round trip.
    m_clock->advance(0.5);
    m_sender->handleAck(makeAck(4, 4, 500000));
    EXPECT_EQ(m_sender->queuedPacketCount(), 0u);
    EXPECT_EQ(m_sender->congestionWindow(), 6 * kMSS);
    EXPECT_NEAR(m_sender->smoothedRTT(), 0.875 * 0.15 + 0.125 * 0.3, kTolerance);

    ZNetworkRateInfo info = m_sender->networkRateInfo();
    const double srtt = 0.875 * 0.15 + 0.125 * 0.3;
    EXPECT_NEAR(info.rtt, srtt * 1e6, 1);
    EXPECT_NEAR(info.rate, 6 * kMSS / srtt, 1);
    EXPECT_EQ(info.pending, 0);
    EXPECT_GT(info.time, 0);
    EXPECT_TRUE(quiet());
}

TEST_F(ZUDPSenderTest, AcknowledgementOlderThanOneSeenIsDropped) {
    ZDebugCapture capture;
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    const std::string data = pattern(4 * kMSS);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    ASSERT_EQ(m_sender->start(), kZOK);
    ASSERT_EQ(receiveData(4).size(), 4u);
    m_sender->handleAck(makeAck(2, 4, kZUDPReceiveCapacity, {4, 4}));
    const int64_t inFlight = m_sender->bytesInFlight();
    m_sender->handleAck(makeAck(3, 3, kZUDPReceiveCapacity));
    // An acknowledgement that arrives while the sender's thread holds the
    // lock waits for it; reading the state handles every waiting one first,
    // so the log is read after the state.
    EXPECT_EQ(m_sender->bytesInFlight(), inFlight);
    EXPECT_EQ(m_sender->queuedPacketCount(), 2u);
    EXPECT_EQ(capture.count("dropping unordered loss 3, cum ts 4"), 1u);
}

// A loss: the first lost packet goes out at once, the others with the next
// window pass; fewer than five losses start recovery, which holds the window
// until the cumulative sequence reaches the recovery point.
TEST_F(ZUDPSenderTest, LossRecoveryAndOneFastRetransmitPerAcknowledgement) {
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    ASSERT_EQ(m_sender->start(), kZOK);
    sendAndAcknowledge(s.get(), 12);  // window 4 -> 8 -> 16 packets
    ASSERT_EQ(m_sender->congestionWindow(), 16 * kMSS);

    const std::string data = pattern(16 * kMSS, 5);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    std::vector<ZUDPPacket> sent = receiveData(16);  // sequences 13 to 28
    ASSERT_EQ(sent.size(), 16u);
    ASSERT_EQ(sent.front().sequence, 13);
    // Without the thread, only what handleAck itself sends reaches the peer.
    m_sender->stop();
    const uint16_t lastId = sent.back().transmissionId;

    // 13, 14 and 15 lost.
    m_sender->handleAck(makeAck(12, lastId, kZUDPReceiveCapacity, {16, 28}));
    ZUDPPacket retransmitted;
    ASSERT_TRUE(receive(retransmitted));
    EXPECT_EQ(retransmitted.sequence, 13);
    EXPECT_EQ(retransmitted.transmissionId, lastId + 1);  // a new transmission
    EXPECT_EQ(payloadOf(retransmitted), data.substr(0, kMSS));
    EXPECT_TRUE(quiet()) << "more than one fast retransmission";
    EXPECT_EQ(m_sender->inFlightCount(), 1u);
    EXPECT_EQ(m_sender->bytesInFlight(), kMSS);
    EXPECT_TRUE(m_sender->isInRecovery());
    EXPECT_EQ(m_sender->recoveryPoint(), 15);
    EXPECT_EQ(m_sender->congestionWindow(), 8 * kMSS);

    // Still short of the recovery point: the window holds.
    m_sender->handleAck(makeAck(13, lastId + 1, kZUDPReceiveCapacity, {16, 28}));
    EXPECT_TRUE(m_sender->isInRecovery());
    EXPECT_EQ(m_sender->congestionWindow(), 8 * kMSS);
    ZUDPPacket another;
    ASSERT_TRUE(receive(another));  // 14, the first lost packet this time
    EXPECT_EQ(another.sequence, 14);
    EXPECT_TRUE(quiet());

    // The recovery point reached: recovery ends, the window is untouched.
    m_sender->handleAck(makeAck(15, lastId + 2, kZUDPReceiveCapacity, {16, 28}));
    EXPECT_FALSE(m_sender->isInRecovery());
    EXPECT_EQ(m_sender->congestionWindow(), 8 * kMSS);
}

TEST_F(ZUDPSenderTest, SixLossesDoNotStartRecovery) {
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    ASSERT_EQ(m_sender->start(), kZOK);
    sendAndAcknowledge(s.get(), 12);
    const std::string data = pattern(16 * kMSS, 6);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    std::vector<ZUDPPacket> sent = receiveData(16);
    ASSERT_EQ(sent.size(), 16u);
    m_sender->stop();
    const uint16_t lastId = sent.back().transmissionId;

    m_sender->handleAck(makeAck(12, lastId, kZUDPReceiveCapacity, {19, 28}));  // 13 to 18 lost
    EXPECT_FALSE(m_sender->isInRecovery());
    EXPECT_EQ(m_sender->congestionWindow(), 8 * kMSS);
    ZUDPPacket retransmitted;
    ASSERT_TRUE(receive(retransmitted));
    EXPECT_EQ(retransmitted.sequence, 13);
    EXPECT_TRUE(quiet());

    // The next acknowledgement that shows a gap cuts the window again.
    m_sender->handleAck(makeAck(12, lastId + 1, kZUDPReceiveCapacity, {19, 28}));
    EXPECT_EQ(m_sender->congestionWindow(), 4 * kMSS);
}

TEST_F(ZUDPSenderTest, LostPacketsGoOutAgainWithTheWindowPass) {
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    const std::string data = pattern(4 * kMSS);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    ASSERT_EQ(m_sender->start(), kZOK);
    std::vector<ZUDPPacket> sent = receiveData(4);
    ASSERT_EQ(sent.size(), 4u);
    // 1, 2 and 3 lost: 1 at once, 2 and 3 from the thread.
    m_sender->handleAck(makeAck(0, 4, kZUDPReceiveCapacity, {4, 4}));
    std::vector<ZUDPPacket> again = receiveData(3);
    ASSERT_EQ(again.size(), 3u);
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].sequence, i + 1);
        EXPECT_EQ(payloadOf(again[i]), data.substr(i * kMSS, kMSS));
    }
    EXPECT_TRUE(quiet());
    m_sender->handleAck(makeAck(4, again.back().transmissionId, kZUDPReceiveCapacity));
    EXPECT_EQ(m_sender->queuedPacketCount(), 0u);
}

TEST_F(ZUDPSenderTest, MessagesAreCutIntoFragmentsAndShiftedPastWhenLost) {
    ZDebugCapture capture;
    makeSender();
    ASSERT_EQ(m_sender->start(), kZOK);
    const std::string message = pattern(3000, 9);
    EXPECT_EQ(m_sender->queueMessage(700, message.data(), 0, 0), kZOK);  // empty: nothing
    ASSERT_EQ(m_sender->queueMessage(700, message.data(), message.size(), 250), kZOK);
    const uint8_t types[] = {kZUDPMessageFirst, kZUDPMessageMiddle, kZUDPMessageLast};
    const uint32_t sizes[] = {1365, 1365, 270};
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        ZUDPPacket packet;
        ASSERT_TRUE(receive(packet));
        EXPECT_EQ(packet.type, types[i]);
        EXPECT_EQ(packet.sequence, i + 1);
        EXPECT_EQ(packet.channel, 700);
        EXPECT_EQ(packet.payloadLength, sizes[i]);
        joined += payloadOf(packet);
    }
    EXPECT_EQ(joined, message);
    EXPECT_TRUE(quiet());

    // Nothing acknowledged: the timer gives the message up and tells the
    // peer to move past it.
    m_clock->advance(1.0);
    ZUDPPacket shift;
    uint32_t size = 0;
    ASSERT_TRUE(receive(shift, kSoonSeconds, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(shift.type, kZUDPShiftSequence);
    EXPECT_EQ(shift.sequence, 3);
    EXPECT_EQ(shift.transmissionId, 4);
    EXPECT_EQ(capture.count("sending shiftseq 3"), 1u);
    EXPECT_EQ(m_sender->inFlightCount(), 0u);
    EXPECT_TRUE(quiet()) << "a lost message was sent again";
    m_sender->handleAck(makeAck(3, 4, kZUDPReceiveCapacity));
    EXPECT_EQ(m_sender->queuedPacketCount(), 0u);

    // A message that would overfill the queue is refused whole.
    const std::string huge((ZUDPSender::kMaxQueuedPackets + 1) * 1365, 'x');
    EXPECT_EQ(m_sender->queueMessage(1, huge.data(), huge.size(), 0), kZErrBufferFull);
    EXPECT_EQ(m_sender->queuedPacketCount(), 0u);

    ZUDPPacket whole;
    ASSERT_EQ(m_sender->queueMessage(1, "hi", 2, 0), kZOK);
    ASSERT_TRUE(receive(whole));
    EXPECT_EQ(whole.type, kZUDPMessageWhole);
    EXPECT_EQ(payloadOf(whole), "hi");
}

// A lost message never makes the peer skip stream bytes it still lacks.
TEST_F(ZUDPSenderTest, ShiftStopsAtUnacknowledgedStreamData) {
    ZDebugCapture capture;
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    const std::string message = pattern(3000, 3);
    ASSERT_EQ(m_sender->queueMessage(5, message.data(), 1365, 0), kZOK);  // sequence 1
    ASSERT_EQ(s->write("abc", 3), kZOK);                                     // sequence 2
    ASSERT_EQ(m_sender->start(), kZOK);
    ZUDPPacket packet;
    ASSERT_TRUE(receive(packet));
    ASSERT_TRUE(receive(packet));
    ASSERT_EQ(m_sender->queueMessage(5, message.data(), 1365, 0), kZOK);  // sequence 3
    ASSERT_TRUE(receive(packet));
    ASSERT_EQ(packet.sequence, 3);
    m_clock->advance(1.0);
    ZUDPPacket retransmitted;
    ASSERT_TRUE(receive(retransmitted));
    EXPECT_EQ(retransmitted.type, kZUDPData);
    EXPECT_EQ(retransmitted.sequence, 2);
    ZUDPPacket shift;
    ASSERT_TRUE(receive(shift));
    EXPECT_EQ(shift.type, kZUDPShiftSequence);
    EXPECT_EQ(shift.sequence, 1);  // not 3: stream packet 2 is still owed
}

TEST_F(ZUDPSenderTest, EncryptionSwitchesSegmentAndFragmentSizes) {
    makeSender();
    EXPECT_EQ(m_sender->maxSegmentSize(), 1366u);
    EXPECT_EQ(m_sender->fragmentSize(), 1365u);
    const uint8_t keyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZRef<ZData> shortKey = ZData::dataWithBytes(keyBytes, 15);
    EXPECT_EQ(m_sender->setEncryptionKey(shortKey.get()), kZErrInvalidArguments);
    EXPECT_EQ(m_sender->maxSegmentSize(), 1366u);
    ZRef<ZData> key = ZData::dataWithBytes(keyBytes, 16);
    ASSERT_EQ(m_sender->setEncryptionKey(key.get()), kZOK);
    EXPECT_EQ(m_sender->maxSegmentSize(), 1357u);
    EXPECT_EQ(m_sender->fragmentSize(), 1360u);

    ZRef<ZAESCryptorCBC> cryptor = ZAESCryptorCBC::cryptorWithKey(keyBytes, 128, kZUDPInitVector);
    ASSERT_TRUE(cryptor);
    ZRef<ZUDPDestStream> s = stream(4);
    const std::string data = pattern(3000, 4);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    const std::string message = pattern(3000, 8);
    ASSERT_EQ(m_sender->queueMessage(9, message.data(), message.size(), 0), kZOK);
    ASSERT_EQ(m_sender->start(), kZOK);
    std::string streamBytes, messageBytes;
    std::vector<uint32_t> streamSizes, messageSizes;
    for (int i = 0; i < 6; ++i) {
        ZUDPPacket packet;
        uint32_t size = 0;
        ASSERT_TRUE(receive(packet, kSoonSeconds, &size));
        EXPECT_LE(size, 1383u);
        m_sender->handleAck(makeAck(packet.sequence, packet.transmissionId, kZUDPReceiveCapacity));
        ASSERT_EQ(ZUDPPacket::decryptPayload(packet, cryptor.get()), kZOK);
        if (packet.type == kZUDPData) {
            streamSizes.push_back(packet.payloadLength);
            streamBytes += payloadOf(packet);
        } else {
            messageSizes.push_back(packet.payloadLength);
            messageBytes += payloadOf(packet);
        }
    }
    EXPECT_EQ(messageSizes, (std::vector<uint32_t>{1360, 1360, 280}));
    EXPECT_EQ(streamSizes, (std::vector<uint32_t>{1357, 1357, 286}));
    EXPECT_EQ(messageBytes, message);
    EXPECT_EQ(streamBytes, data);

    ASSERT_EQ(m_sender->setEncryptionKey(nullptr), kZOK);
    EXPECT_EQ(m_sender->maxSegmentSize(), 1366u);
}

// The first acknowledgement goes at once; one that follows within 50 ms and
// adds little waits for the thread; urgent ones, ranges and big steps do not.
TEST_F(ZUDPSenderTest, DelayedAcknowledgements) {
    makeSender();
    ASSERT_EQ(m_sender->start(), kZOK);
    m_clock->advance(2.5);  // since the sender's creation

    ZUDPPacket ack = makeAck(1, 7, 4000);
    ASSERT_EQ(m_sender->queueAck(ack, false, false), kZOK);
    ZUDPPacket got;
    ASSERT_TRUE(receive(got));
    EXPECT_EQ(got.type, kZUDPAck);
    EXPECT_EQ(got.cumulativeSequence, 1u);
    EXPECT_EQ(got.echoedTransmissionId, 7u);
    EXPECT_EQ(got.freeSpace, 4000u);
    EXPECT_EQ(got.arrivalMilliseconds, 2500u);
    EXPECT_EQ(got.ackMilliseconds, 2500u);

    // Clock steps are binary fractions, so the milliseconds come out exact.
    m_clock->advance(0.015625);
    ack = makeAck(3, 8, 4000);  // two beyond the last one sent
    ASSERT_EQ(m_sender->queueAck(ack, false, false), kZOK);
    EXPECT_TRUE(m_sender->isAckPending());
    EXPECT_TRUE(quiet()) << "an acknowledgement sent within 50 ms";
    m_clock->advance(0.046875);  // 62.5 ms after the last one
    ASSERT_TRUE(receive(got));
    EXPECT_EQ(got.cumulativeSequence, 3u);
    EXPECT_EQ(got.arrivalMilliseconds, 2515u);
    EXPECT_EQ(got.ackMilliseconds, 2562u);
    EXPECT_FALSE(m_sender->isAckPending());

    struct Case {
        const char* what;
        uint16_t cumulative;
        bool immediate, windowUpdate, withRanges;
    };
    const Case cases[] = {
        {"a keep-alive's acknowledgement", 3, true, false, false},
        {"three beyond the last one", 6, false, false, false},
        {"ranges", 6, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ack = c.withRanges ? makeAck(c.cumulative, 9, 4000, {8, 8}) : makeAck(c.cumulative, 9, 4000);
        ASSERT_EQ(m_sender->queueAck(ack, c.immediate, c.windowUpdate), kZOK);
        ASSERT_TRUE(receive(got, 5));
        EXPECT_EQ(got.cumulativeSequence, c.cumulative);
        EXPECT_EQ(got.rangeValueCount(), c.withRanges ? 2u : 0u);
    }
    // A window update with ranges may wait; it keeps the last arrival time.
    m_clock->advance(0.015625);
    ack = makeAck(6, 9, 9000, {8, 8});
    ASSERT_EQ(m_sender->queueAck(ack, false, true), kZOK);
    EXPECT_TRUE(m_sender->isAckPending());
    m_clock->advance(0.0625);
    ASSERT_TRUE(receive(got));
    EXPECT_EQ(got.freeSpace, 9000u);
    EXPECT_EQ(got.arrivalMilliseconds, 2562u);
}

// An acknowledgement read from the receive side before one already handed
// over is not sent: the later one tells more. Its arrival still counts, and
// when it was urgent, the later one waiting for its delay goes at once.
TEST_F(ZUDPSenderTest, AcknowledgementOvertakenByALaterOneIsNotSent) {
    makeSender();
    ASSERT_EQ(m_sender->start(), kZOK);
    m_clock->advance(2.5);
    ZUDPPacket ack = makeAck(2, 7, 4000);
    ASSERT_EQ(m_sender->queueAck(ack, false, false, /*order=*/2), kZOK);
    ZUDPPacket got;
    ASSERT_TRUE(receive(got));
    EXPECT_EQ(got.cumulativeSequence, 2u);

    ack = makeAck(1, 6, 4000);
    ASSERT_EQ(m_sender->queueAck(ack, true, false, /*order=*/1), kZOK);
    EXPECT_FALSE(m_sender->isAckPending());
    EXPECT_TRUE(quiet()) << "an overtaken acknowledgement went out";

    m_clock->advance(0.015625);
    ack = makeAck(3, 8, 4000);
    ASSERT_EQ(m_sender->queueAck(ack, false, false, /*order=*/4), kZOK);
    EXPECT_TRUE(m_sender->isAckPending());
    m_clock->advance(0.015625);
    ack = makeAck(2, 9, 4000);
    ASSERT_EQ(m_sender->queueAck(ack, true, false, /*order=*/3), kZOK);
    ASSERT_TRUE(receive(got));
    EXPECT_EQ(got.cumulativeSequence, 3u);
    EXPECT_EQ(got.echoedTransmissionId, 8u);
    EXPECT_EQ(got.arrivalMilliseconds, 2531u);
    EXPECT_FALSE(m_sender->isAckPending());
}

// Threads that hand acknowledgements over at once never wait for each other:
// one that finds the lock taken leaves its acknowledgement to the holder.
// None may be lost that way, whoever holds the lock (another handing-over
// thread or a reader of the sender's state).
TEST_F(ZUDPSenderTest, AcknowledgementsHandedOverTogetherAllGoOut) {
    makeSender();
    ASSERT_EQ(m_sender->start(), kZOK);
    constexpr uint16_t kThreads = 4;
    constexpr uint16_t kEach = 25;  // well within the peer socket's buffer
    std::atomic<bool> go{false};
    std::atomic<uint16_t> finished{0};
    std::vector<std::thread> threads;
    for (uint16_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (uint16_t i = 0; i < kEach; ++i) {
                ZUDPPacket ack = makeAck(static_cast<uint16_t>(1 + t * kEach + i), 7, 4000);
                EXPECT_EQ(m_sender->queueAck(ack, /*immediate=*/true, false), kZOK);
            }
            ++finished;
        });
    }
    threads.emplace_back([&] {
        while (!go.load())
            std::this_thread::yield();
        while (finished.load() < kThreads)
            (void)m_sender->isAckPending();
    });
    go = true;
    std::vector<bool> seen(kThreads * kEach + 1, false);
    size_t count = 0;
    ZUDPPacket got;
    while (count < seen.size() - 1 && receive(got)) {
        // The threads are joined below whatever came.
        if (got.type != kZUDPAck || got.cumulativeSequence < 1 || got.cumulativeSequence >= seen.size()) {
            ADD_FAILURE() << "unexpected datagram of type " << static_cast<int>(got.type) << ", sequence "
                          << got.cumulativeSequence;
            break;
        }
        EXPECT_FALSE(seen[got.cumulativeSequence]) << "sent twice: " << got.cumulativeSequence;
        seen[got.cumulativeSequence] = true;
        ++count;
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(count, seen.size() - 1) << "acknowledgements were lost";
    EXPECT_FALSE(m_sender->isAckPending());
    EXPECT_TRUE(quiet());
}

// Acknowledgements sent while a receiving thread handles one batch of
// datagrams leave together once the batch is handled, in order and recorded
// as sent at once; a sender stopped meanwhile sends none of them.
TEST_F(ZUDPSenderTest, AcknowledgementsOfOneReceiveBatchLeaveTogether) {
    struct Case {
        const char* what;
        bool stopsBeforeTheEnd;
    };
    for (const Case& c : {Case{"running", false}, Case{"stopped before the batch ends", true}}) {
        SCOPED_TRACE(c.what);
        makeSender();
        ASSERT_EQ(m_sender->start(), kZOK);
        {
            ZUDPSender::AckBatch batch;
            for (uint16_t cumulative = 1; cumulative <= 3; ++cumulative) {
                ZUDPPacket ack = makeAck(cumulative, 7, 4000);
                ASSERT_EQ(m_sender->queueAck(ack, /*immediate=*/true, false), kZOK);
            }
            EXPECT_FALSE(m_sender->isAckPending());
            EXPECT_TRUE(quiet()) << "an acknowledgement left before the batch ended";
            if (c.stopsBeforeTheEnd)
                m_sender->stop();
        }
        ZUDPPacket got;
        if (c.stopsBeforeTheEnd) {
            EXPECT_TRUE(quiet()) << "an acknowledgement left after stop";
        } else {
            for (uint16_t cumulative = 1; cumulative <= 3; ++cumulative) {
                ASSERT_TRUE(receive(got));
                EXPECT_EQ(got.type, kZUDPAck);
                EXPECT_EQ(got.cumulativeSequence, cumulative);
            }
            // Outside a batch an acknowledgement goes at once.
            ZUDPPacket ack = makeAck(4, 8, 4000);
            ASSERT_EQ(m_sender->queueAck(ack, /*immediate=*/true, false), kZOK);
            ASSERT_TRUE(receive(got));
            EXPECT_EQ(got.cumulativeSequence, 4u);
        }
        m_sender->stop();
    }
}

// Nothing comes back: retransmissions 1, 3, 7, 15 and 31 s after the last
// send, failure at 63 s.
TEST_F(ZUDPSenderTest, RetransmissionTimerDoublesThenFails) {
    ZDebugCapture capture;
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    const std::string data = pattern(4 * kMSS);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    ASSERT_EQ(m_sender->start(), kZOK);
    std::vector<ZUDPPacket> sent = receiveData(4);
    ASSERT_EQ(sent.size(), 4u);
    double elapsed = 0;
    uint16_t lastId = sent.back().transmissionId;
    for (double expiry : {1.0, 3.0, 7.0, 15.0, 31.0}) {
        SCOPED_TRACE(expiry);
        m_clock->advance(expiry - 0.25 - elapsed);
        EXPECT_TRUE(quiet(0.05)) << "retransmitted early";
        m_clock->advance(0.25);
        elapsed = expiry;
        ZUDPPacket packet;
        ASSERT_TRUE(receive(packet));
        EXPECT_EQ(packet.sequence, 1);
        EXPECT_EQ(packet.transmissionId, ++lastId);
        EXPECT_EQ(m_sender->congestionWindow(), 4 * kMSS);
        EXPECT_TRUE(m_failures->codes().empty());
    }
    m_clock->advance(63.0 - elapsed);
    ASSERT_TRUE(m_failures->waitForAny(kSoonSeconds));
    EXPECT_EQ(m_failures->codes(), std::vector<int32_t>{kZErrTimeout});
    EXPECT_EQ(capture.count("fail timer fail, EPIC FAIL"), 1u);
}

TEST_F(ZUDPSenderTest, AcknowledgementRestartsTheTimer) {
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    const std::string data = pattern(2 * kMSS);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    ASSERT_EQ(m_sender->start(), kZOK);
    std::vector<ZUDPPacket> sent = receiveData(2);
    ASSERT_EQ(sent.size(), 2u);
    m_clock->advance(1.0);
    ZUDPPacket packet;
    ASSERT_TRUE(receive(packet));  // first expiry
    m_clock->advance(1.5);         // 2.5 s: the next expiry is due at 3 s
    // The first transmission of packet 1 arrived late, held 1.45 s by the
    // peer (echoing the retransmission would declare packet 2 lost).
    m_sender->handleAck(makeAck(1, sent[0].transmissionId, kZUDPReceiveCapacity, {}, 0, 1450));
    EXPECT_EQ(m_sender->retransmissionInterval(), 1.0);
    m_clock->advance(0.75);  // 3.25 s: not due (3.5 s now)
    EXPECT_TRUE(quiet(0.1));
    m_clock->advance(0.5);
    ASSERT_TRUE(receive(packet));
    EXPECT_EQ(packet.sequence, 2);

    // A slow link: the interval follows the round trip (2 RTO) instead of
    // expiring after every second.
    m_clock->advance(2.0);
    m_sender->handleAck(makeAck(2, packet.transmissionId, kZUDPReceiveCapacity, {}, 0, 500));
    const double rto = m_sender->rto();
    EXPECT_GT(rto, 0.5);
    EXPECT_NEAR(m_sender->retransmissionInterval(), 2 * rto, 1e-9);
}

// With nothing in flight a keep-alive goes every 30 s; the fifth deadline
// without an answer fails the connection, an answer starts the count anew.
TEST_F(ZUDPSenderTest, KeepAlives) {
    ZDebugCapture capture;
    makeSender();
    ASSERT_EQ(m_sender->start(), kZOK);
    uint16_t lastId = 0;
    auto expectKeepAlive = [&](uint32_t misses) {
        m_clock->advance(29.75);
        EXPECT_TRUE(quiet(0.05)) << "a keep-alive before its 30 s were up";
        m_clock->advance(0.25);
        ZUDPPacket packet;
        uint32_t size = 0;
        ASSERT_TRUE(receive(packet, kSoonSeconds, &size));
        EXPECT_EQ(size, 6u);
        EXPECT_EQ(packet.type, kZUDPData);
        EXPECT_EQ(packet.sequence, 0);
        EXPECT_EQ(packet.payloadLength, 0u);
        EXPECT_TRUE(ZUDPIsAfter(packet.transmissionId, lastId));
        lastId = packet.transmissionId;
        EXPECT_TRUE(waitUntil([&] { return m_sender->keepAliveMisses() == misses; }));
    };
    expectKeepAlive(1);
    expectKeepAlive(2);
    // An answer clears the misses.
    m_sender->handleAck(makeAck(0, lastId, kZUDPReceiveCapacity));
    EXPECT_EQ(m_sender->keepAliveMisses(), 0u);
    for (uint32_t misses = 1; misses <= 4; ++misses)
        expectKeepAlive(misses);
    EXPECT_TRUE(m_failures->codes().empty());
    m_clock->advance(30.0);
    ASSERT_TRUE(m_failures->waitForAny(kSoonSeconds));
    EXPECT_EQ(m_failures->codes(), std::vector<int32_t>{kZErrTimeout});
    EXPECT_EQ(capture.count("keep alive fail, EPIC FAIL"), 1u);
    EXPECT_TRUE(quiet(0.05));
}

// Acknowledgements are the peer's word: malformed ones are logged and change
// nothing.
TEST_F(ZUDPSenderTest, MalformedAcknowledgementsAreRefused) {
    ZDebugCapture capture;
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    const std::string data = pattern(4 * kMSS);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    ASSERT_EQ(m_sender->start(), kZOK);
    ASSERT_EQ(receiveData(4).size(), 4u);
    m_sender->stop();

    struct Case {
        const char* what;
        std::vector<uint16_t> ranges;
        uint32_t extraBytes;  // an odd byte after the values
        const char* line;
    };
    const Case cases[] = {
        {"one value", {3}, 0, "uneven indexes, broken packet, failing"},
        {"three values", {3, 3, 4}, 0, "uneven indexes, broken packet, failing"},
        {"an odd byte", {3, 3}, 1, "uneven indexes, broken packet, failing"},
        {"a reversed pair", {4, 2}, 0, "bad ack packet index, failing"},
        {"wrapping to the whole circle", {3, 2}, 0, "bad ack packet index, failing"},
        {"beyond the queue", {9, 12}, 0, "bad ack packet index, failing"},
        {"ending beyond the queue", {3, 5}, 0, "bad ack packet index, failing"},
        {"before the queue", {0, 3}, 0, "bad ack packet index, failing"},
        {"a bad pair after a good one", {2, 2, 4, 60000}, 0, "bad ack packet index, failing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZUDPPacket ack = makeAck(0, 4, 7777, c.ranges);
        if (c.extraBytes)
            ack.payloadLength += c.extraBytes;
        const size_t linesBefore = capture.count(c.line);
        const size_t skipsBefore = capture.count("bad ack packet, skipping");
        m_sender->handleAck(ack);
        EXPECT_EQ(capture.count(c.line), linesBefore + 1);
        EXPECT_EQ(capture.count("bad ack packet, skipping"), skipsBefore + 1);
        EXPECT_EQ(m_sender->bytesInFlight(), 4 * kMSS);
        EXPECT_EQ(m_sender->inFlightCount(), 4u);
        EXPECT_EQ(m_sender->queuedPacketCount(), 4u);
        EXPECT_EQ(m_sender->peerFreeSpace(), kZUDPReceiveCapacity);
        EXPECT_EQ(m_sender->congestionWindow(), 4 * kMSS);
    }
    EXPECT_TRUE(quiet(0.05));

    // A sound acknowledgement still works afterwards.
    m_sender->handleAck(makeAck(4, 4, 7777));
    EXPECT_EQ(m_sender->queuedPacketCount(), 0u);
    EXPECT_EQ(m_sender->peerFreeSpace(), 7777);
    // Ranges over an empty queue.
    m_sender->handleAck(makeAck(4, 5, 7777, {5, 5}));
    EXPECT_EQ(capture.count("queue empty, failing"), 1u);
}

TEST_F(ZUDPSenderTest, StopReleasesBlockedWriterAndDrainWaitEnds) {
    makeSender(0);  // one probe packet, then nothing is taken
    ZRef<ZUDPDestStream> s = stream(0, 4096);
    ASSERT_EQ(m_sender->start(), kZOK);
    const std::string data = pattern(40000);
    std::atomic<int32_t> result{1};
    std::thread writer([&] { result = s->write(data.data(), data.size()).code(); });
    // The sender takes its one probe packet when it gets to it, and the
    // writer fills the room again: the full stream is what stays.
    EXPECT_TRUE(waitUntil(
        [&] { return s->hasRoom() == kZErrInProgress && m_sender->networkRateInfo().pending == 4096; }))
        << m_sender->networkRateInfo().pending;
    std::atomic<bool> drained{false};
    std::thread drainer([&] {
        m_sender->waitUntilDrained();
        drained = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(drained.load());

    m_sender->stop();
    writer.join();
    drainer.join();
    EXPECT_EQ(result.load(), kZErrCancelled);
    EXPECT_TRUE(drained.load());
    EXPECT_FALSE(m_sender->streamForChannel(1, nullptr));
    EXPECT_EQ(m_sender->start(), kZErrCancelled);
    m_sender->stop();  // again: nothing
}

TEST_F(ZUDPSenderTest, WaitUntilDrainedReturnsOnceAllIsAcknowledged) {
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    ASSERT_EQ(m_sender->start(), kZOK);
    const std::string data = pattern(3 * kMSS);
    ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
    std::atomic<bool> drained{false};
    std::thread drainer([&] {
        m_sender->waitUntilDrained();
        drained = true;
    });
    std::vector<ZUDPPacket> sent = receiveData(3);
    ASSERT_EQ(sent.size(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(drained.load()) << "returned with packets unacknowledged";
    m_sender->handleAck(makeAck(3, sent.back().transmissionId, kZUDPReceiveCapacity));
    drainer.join();
    EXPECT_TRUE(drained.load());
}

TEST_F(ZUDPSenderTest, StreamsAreOnePerChannel) {
    makeSender();
    ZRef<ZUDPDestStream> a = stream(7);
    EXPECT_EQ(m_sender->streamForChannel(7, nullptr).get(), a.get());
    EXPECT_EQ(a->capacity(), kZUDPStreamCapacity);
    EXPECT_NE(stream(8).get(), a.get());
    EXPECT_FALSE(m_sender->streamForChannel(256, nullptr));
    EXPECT_EQ(m_sender->conformsTo(ZUDPSender::kClassName), static_cast<void*>(m_sender.get()));
    EXPECT_FALSE(ZUDPSender::create(nullptr, m_peerEndpoint.get(), kZUDPDatagramSize, 0));
    EXPECT_FALSE(ZUDPSender::create(m_local.get(), nullptr, kZUDPDatagramSize, 0));
}

namespace {

// A new sender on the same clock and peer, after the old one is stopped and
// whatever it sent has been read away.
class ZUDPSenderThresholdTest : public ZUDPSenderTest {
protected:
    void freshSender(uint32_t peerReceiveSpace = kZUDPReceiveCapacity) {
        if (m_sender)
            m_sender->stop();
        ZUDPPacket leftover;
        while (receive(leftover, 0.05)) {
        }
        makeSender(peerReceiveSpace);
    }
};

constexpr double kTick = 1.0 / 1024;  // a clock step that sums exactly

}  // namespace

// Recovery starts when an acknowledgement declares fewer than five packets
// newly lost; while in recovery a further lossy acknowledgement leaves the
// window alone, outside it the window is cut again.
TEST_F(ZUDPSenderThresholdTest, RecoveryStartsBelowFiveNewLosses) {
    static_assert(ZUDPSender::kRecoveryLossLimit == 5);
    struct Case {
        uint16_t lost;
        bool startsRecovery;
    };
    const Case cases[] = {{1, true}, {4, true}, {5, false}, {6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lost << " lost");
        freshSender();
        ZRef<ZUDPDestStream> s = stream(0);
        ASSERT_EQ(m_sender->start(), kZOK);
        sendAndAcknowledge(s.get(), 12);  // window 16 packets, sequences 1 to 12 done
        const std::string data = pattern(16 * kMSS, c.lost);
        ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
        std::vector<ZUDPPacket> sent = receiveData(16);  // 13 to 28
        ASSERT_EQ(sent.size(), 16u);
        m_sender->stop();
        const uint16_t lastId = sent.back().transmissionId;
        const uint16_t firstReceived = static_cast<uint16_t>(13 + c.lost);

        m_sender->handleAck(makeAck(12, lastId, kZUDPReceiveCapacity, {firstReceived, 28}));
        EXPECT_EQ(m_sender->isInRecovery(), c.startsRecovery);
        EXPECT_EQ(m_sender->congestionWindow(), 8 * kMSS);
        if (c.startsRecovery) {
            EXPECT_EQ(m_sender->recoveryPoint(), firstReceived - 1);
        }
        // The same gap again, one transmission later.
        m_sender->handleAck(makeAck(12, lastId + 1, kZUDPReceiveCapacity, {firstReceived, 28}));
        EXPECT_EQ(m_sender->congestionWindow(), c.startsRecovery ? 8 * kMSS : 4 * kMSS);
    }
}

// Each timer fires when the clock reaches its deadline, not one tick before:
// connect requests 0.5 s apart, the first retransmission 1 s after the send,
// keep-alives 30 s after the last activity (also while no thread runs).
TEST_F(ZUDPSenderThresholdTest, TimersFireAtTheirDeadline) {
    static_assert(ZUDPSender::kConnectInterval == 0.5 && ZUDPSender::kMinRetransmissionInterval == 1.0 &&
                  ZUDPSender::kKeepAliveInterval == 30.0);
    struct Case {
        const char* what;
        double deadline;  // after the setup
        uint8_t type;
        uint16_t sequence;
        uint32_t payload;
    };
    const Case cases[] = {
        {"connect request", ZUDPSender::kConnectInterval, kZUDPConnectRequest, 0, 0},
        {"retransmission", ZUDPSender::kMinRetransmissionInterval, kZUDPData, 1, 100},
        {"keep-alive", ZUDPSender::kKeepAliveInterval, kZUDPData, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshSender();
        ZRef<ZUDPDestStream> s = stream(0);
        ASSERT_EQ(m_sender->start(), kZOK);
        ZUDPPacket first;
        if (c.type == kZUDPConnectRequest) {
            m_sender->startConnect(kZUDPReceiveCapacity);
            ASSERT_TRUE(receive(first));
        } else if (c.payload > 0) {
            ASSERT_EQ(s->write(pattern(c.payload).data(), c.payload), kZOK);
            ASSERT_TRUE(receive(first));
        } else {
            EXPECT_TRUE(waitUntil([&] { return m_sender->isParked(); })) << "an idle sender kept its thread";
        }
        m_clock->advance(c.deadline - kTick);
        EXPECT_TRUE(quiet()) << "fired a tick early";
        m_clock->advance(kTick);
        ZUDPPacket packet;
        ASSERT_TRUE(receive(packet));
        EXPECT_EQ(packet.type, c.type);
        EXPECT_EQ(packet.sequence, c.sequence);
        EXPECT_EQ(packet.payloadLength, c.payload);
    }
}

// The in-flight queue holds kMaxQueuedPackets packets: a message that fills
// it exactly is taken, one more fragment is not.
TEST_F(ZUDPSenderThresholdTest, QueueTakesExactlyItsLimit) {
    makeSender();
    const uint32_t fragment = m_sender->fragmentSize();
    const std::string message((ZUDPSender::kMaxQueuedPackets - 1) * fragment, 'm');
    ASSERT_EQ(m_sender->queueMessage(1, message.data(), message.size(), 0), kZOK);
    EXPECT_EQ(m_sender->queuedPacketCount(), ZUDPSender::kMaxQueuedPackets - 1);
    EXPECT_EQ(m_sender->queueMessage(1, "ab", 2, 0), kZOK);  // the last place
    EXPECT_EQ(m_sender->queuedPacketCount(), ZUDPSender::kMaxQueuedPackets);
    EXPECT_EQ(m_sender->queueMessage(1, "c", 1, 0), kZErrBufferFull);
    EXPECT_EQ(m_sender->queuedPacketCount(), ZUDPSender::kMaxQueuedPackets);
}

// An idle sender gives up its thread; work brings it back, and it parks again
// once everything is acknowledged.
TEST_F(ZUDPSenderTest, IdleSenderParksAndResumesForWork) {
    makeSender();
    ZRef<ZUDPDestStream> s = stream(0);
    ASSERT_EQ(m_sender->start(), kZOK);
    EXPECT_TRUE(m_sender->isParked());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string data = pattern(2 * kMSS, round);
        ASSERT_EQ(s->write(data.data(), data.size()), kZOK);
        std::vector<ZUDPPacket> got = receiveData(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(payloadOf(got[0]) + payloadOf(got[1]), data);
        m_sender->handleAck(makeAck(got.back().sequence, got.back().transmissionId, kZUDPReceiveCapacity));
        EXPECT_TRUE(waitUntil([&] { return m_sender->isParked(); }));
    }
    // Stop while parked ends it for good: no thread comes back for work.
    m_sender->stop();
    EXPECT_EQ(s->write("x", 1), kZErrCancelled);
    EXPECT_FALSE(m_sender->isParked());
    EXPECT_TRUE(quiet());
}
