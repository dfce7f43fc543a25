#include "ArborFoundation/Messaging/ZIORelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Messaging/ZIORelaySingle.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"

namespace {

using namespace ZLoopback;

class ZRelayObserver : public ZObject {
public:
    void failed(ZIORelay* relay, ZResult result) {
        relays.push_back(relay);
        results.push_back(result.code());
    }
    ZRef<ZSelector> selector() { return ZSelector::createWithMethod(this, &ZRelayObserver::failed); }
    std::vector<ZIORelay*> relays;
    std::vector<int32_t> results;
};

// A viewer's connection (client) and a local service (agent), each a TCP
// pair whose "mine" end the relay uses and whose "peer" end the test drives.
struct Fixture {
    TCPPair client = makeTCPPair();
    TCPPair agent = makeTCPPair();
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZIORelay> relay;
    ZRef<ZRelayObserver> observer{new ZRelayObserver};
    Fixture() {
        if (client.isValid() && agent.isValid() && loop)
            relay = ZIORelay::relayWithSockets(loop.get(), client.mine.get(), agent.mine.get(), "viewer");
        if (relay)
            relay->addObserver(observer->selector());
    }
    ~Fixture() {
        if (relay)
            relay->stop();
        if (loop)
            loop->stop();
    }
    bool isValid() const { return relay.get() != nullptr; }
};

TEST(ZIORelayTest, CopiesBothWaysAtOnce) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string up = pattern(3 << 20, 1), down = pattern(2 << 20, 2);
    std::string atAgent, atClient;
    std::thread clientSide([&] {
        std::thread reader([&] { atClient = receiveExactly(f.client.peerFd(), down.size()); });
        sendAll(f.client.peerFd(), up);
        reader.join();
    });
    std::thread agentSide([&] {
        std::thread reader([&] { atAgent = receiveExactly(f.agent.peerFd(), up.size()); });
        sendAll(f.agent.peerFd(), down);
        reader.join();
    });
    const double before = ZDate::timeIntervalSinceReferenceDate();
    EXPECT_EQ(f.relay->lastActivityTime(), 0.0);
    f.relay->start();
    std::atomic<bool> isDone{false};  // set by the waiter, read by the loop's check
    std::thread waiter([&] {
        clientSide.join();
        agentSide.join();
        isDone = true;
    });
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return isDone.load(); }, 60.0));
    waiter.join();
    EXPECT_TRUE(atAgent == up);
    EXPECT_TRUE(atClient == down);
    EXPECT_TRUE(f.observer->results.empty());
    EXPECT_EQ(f.relay->clientToAgent()->bytesWritten(), up.size());
    EXPECT_EQ(f.relay->agentToClient()->bytesWritten(), down.size());
    EXPECT_GE(f.relay->lastActivityTime(), before - 1.0);
    EXPECT_STREQ(f.relay->clientToAgent()->name(), "c->a");
    EXPECT_STREQ(f.relay->agentToClient()->name(), "a->c");
}

TEST(ZIORelayTest, ReportsTheEndOfEitherSideWithItsIsAgentValue) {
    struct Case {
        bool closeAgent;
        const char* line;
    } cases[] = {
        {false, "relay viewer fail -103, isAgent 0"},
        {true, "relay viewer fail -103, isAgent 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture f;
        ASSERT_TRUE(f.isValid());
        const int32_t level = ZDebugLevel();
        ZDebugSetLevel(3);
        ZDebugCapture capture;
        f.relay->start();
        runFor(f.loop.get(), 0.05);
        (c.closeAgent ? f.agent : f.client).peer->close();
        EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.observer->results.empty(); }));
        runFor(f.loop.get(), 0.05);
        ZDebugSetLevel(level);
        ASSERT_EQ(f.observer->results.size(), 1u);
        EXPECT_EQ(f.observer->results[0], kZErrEOF);
        EXPECT_EQ(f.observer->relays[0], f.relay.get());
        EXPECT_EQ(capture.count(c.line), 1u);
        // The other direction still runs: no half-close by the relay.
        EXPECT_EQ((c.closeAgent ? f.relay->clientToAgent() : f.relay->agentToClient())->isReading(), true);
    }
}

TEST(ZIORelayTest, DescriptionShowsBothDirections) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    EXPECT_STREQ(f.relay->description()->UTF8String(),
                 "a2c: RS: isRead 0 write pending 0\nc2a: RS: isRead 0 write pending 0\n");
    f.relay->start();
    EXPECT_STREQ(f.relay->description()->UTF8String(),
                 "a2c: RS: isRead 1 write pending 0\nc2a: RS: isRead 1 write pending 0\n");
    f.relay->stop();
    EXPECT_STREQ(f.relay->description()->UTF8String(),
                 "a2c: RS: isRead 0 write pending 0\nc2a: RS: isRead 0 write pending 0\n");
}

TEST(ZIORelayTest, StopEndsCopyingAndStartResumes) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.relay->start();
    ASSERT_TRUE(sendAll(f.client.peerFd(), "one"));
    std::string got;
    EXPECT_TRUE(runUntil(f.loop.get(), [&] {
        got += receiveExactly(f.agent.peerFd(), 3 - got.size(), 0.001);
        return got.size() == 3;
    }));
    EXPECT_EQ(got, "one");
    f.relay->stop();
    EXPECT_EQ(f.loop->sourceCount(), 0);
    ASSERT_TRUE(sendAll(f.client.peerFd(), "two"));
    runFor(f.loop.get(), 0.1);
    EXPECT_EQ(receiveExactly(f.agent.peerFd(), 3, 0.1), "");
    f.relay->start();
    got.clear();
    EXPECT_TRUE(runUntil(f.loop.get(), [&] {
        got += receiveExactly(f.agent.peerFd(), 3 - got.size(), 0.001);
        return got.size() == 3;
    }));
    EXPECT_EQ(got, "two");
    EXPECT_TRUE(f.observer->results.empty());
}

TEST(ZIORelayTest, ReleasingARunningRelayLeavesNoRegistration) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.relay->start();
    runFor(f.loop.get(), 0.05);
    f.relay = nullptr;
    EXPECT_EQ(f.loop->sourceCount(), 0);
    ASSERT_TRUE(sendAll(f.client.peerFd(), "late"));
    runFor(f.loop.get(), 0.1);
    EXPECT_TRUE(f.observer->results.empty());
}

TEST(ZIORelaySingleTest, RateComesFromSamplesAtLeastASecondApart) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    const std::string bytes = pattern(100000);
    ZRef<ZDataInputStream> input = ZDataInputStream::streamWithBytes(bytes.data(), bytes.size());
    ZRef<ZIORelaySingle> direction = ZIORelaySingle::create(
        loop.get(), input.get(), ZSocketOutputStream::streamWithSocket(pair.mine.get()).get(), "c->a");
    ASSERT_TRUE(direction);
    EXPECT_EQ(ZIORelaySingle::create(loop.get(), nullptr, nullptr, "x"), nullptr);
    struct Probe : ZObject {
        std::vector<int32_t> results;
        ZIORelaySingle* direction = nullptr;
        void failed(ZIORelaySingle* d, ZResult r) {
            direction = d;
            results.push_back(r.code());
        }
    };
    ZRef<Probe> probe(new Probe);
    direction->addObserver(ZSelector::createWithMethod(probe.get(), &Probe::failed));
    EXPECT_EQ(direction->rate(), 0u);  // the first sample only starts the measurement
    direction->start();
    std::string received;
    std::thread reader([&] { received = receiveExactly(pair.peerFd(), bytes.size()); });
    // The memory input ends after its bytes: the direction reports -103.
    EXPECT_TRUE(runUntil(loop.get(), [&] { return !probe->results.empty(); }));
    reader.join();
    EXPECT_TRUE(received == bytes);
    EXPECT_EQ(probe->results, std::vector<int32_t>{kZErrEOF});
    EXPECT_EQ(probe->direction, direction.get());
    EXPECT_EQ(direction->rate(), 0u);  // within a second of the first sample
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const uint64_t rate = direction->rate();
    EXPECT_GT(rate, 0u);
    EXPECT_LE(rate, bytes.size());
    direction->stop();
    loop->stop();
}

}  // namespace
