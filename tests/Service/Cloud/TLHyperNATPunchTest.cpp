#include "Service/Cloud/TLHyperNATPunch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Service/Cloud/TLHyperTestLoop.h"
#include "Service/Cloud/TLHyperTestViewer.h"
#include "Support/ZLogCapture.h"

namespace {

using hyper_test::HyperViewer;
using hyper_test::LoopThread;

ZRef<ZServerSocket> loopbackUDP() {
    return ZSocket::udpSocketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), 0).get());
}

TEST(TLHyperNATPunchTest, PunchLeavesWithItsTTLAndLaterDatagramsWithTheSocketsOwn) {
    // The broker's client role: ports 1000 to 65534 with time-to-live 5.
    EXPECT_EQ(1000, TLHyperNATPunch::kFirstPort);
    EXPECT_EQ(65534, TLHyperNATPunch::kFirstPort + TLHyperNATPunch::kPortCount - 1);
    EXPECT_EQ(5, TLHyperNATPunch::kTTL);

    HyperViewer receiver({"127.0.0.1"}, "ttl_receiver.py");
    const std::string bound = receiver.lineStartingWith("port ");
    ASSERT_FALSE(bound.empty());
    const int port = std::atoi(bound.c_str() + 5);
    ZRef<ZServerSocket> socket = loopbackUDP();
    ASSERT_TRUE(socket);
    int32_t original = 0;
    ASSERT_TRUE(socket->ttl(original).ok());
    ASSERT_NE(5, original);

    // A few ports around the receiver's (a walk over every port of the
    // loopback address would reach other programs' sockets).
    ZLogCapture log;
    LoopThread thread;
    ZRef<TLHyperNATPunch> punch = TLHyperNATPunch::create(ZSocketAddress::loopbackIPv4Address().get(), port - 2, 5,
                                                          socket.get(), TLHyperNATPunch::kTTL);
    ASSERT_TRUE(punch);
    thread.sync([&] {
        punch->start(thread.loop());
        EXPECT_TRUE(punch->isFinished());
        EXPECT_EQ(port + 3, punch->nextPort());
    });
    EXPECT_EQ("ttl 5 data 31", receiver.lineStartingWith("ttl "));
    int32_t after = 0;
    ASSERT_TRUE(socket->ttl(after).ok());
    EXPECT_EQ(original, after);
    ASSERT_TRUE(socket->sendTo("later", 5, 0,
                               ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), port)
                                   .get())
                    .ok());
    EXPECT_EQ("ttl " + std::to_string(original) + " data 6c61746572", receiver.lineStartingWith("ttl "));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("starting local NAT punch")) << text;
    EXPECT_NE(std::string::npos, text.find("finished local NAT punch")) << text;
}

// A socket that sends nothing: it records each datagram's port and the
// time-to-live it would have left with, from any thread.
class RecordingUDPSocket : public ZServerSocket {
public:
    ZNativeHandle nativeHandle() override { return 0; }  // an open socket to sendTo; never used as one
    ZResult setTTL(int32_t value) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ttl = value;
        return kZOK;
    }
    ZResult ttl(int32_t& value) override {
        std::lock_guard<std::mutex> lock(m_lock);
        value = m_ttl;
        return kZOK;
    }
    ZResult write(const void*, uint64_t length, uint64_t& count, ZSocketEndpoint* to) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sends.emplace_back(to ? to->port() : -1, m_ttl);
        count = length;
        return kZOK;
    }
    std::vector<std::pair<int32_t, int32_t>> sends() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sends;
    }

private:
    std::mutex m_lock;
    int32_t m_ttl = 64;
    std::vector<std::pair<int32_t, int32_t>> m_sends;  // (port, time-to-live)
};

// A long walk goes in passes: between them the loop runs its other work
// (the peer-to-peer exchange shares the loop), and what it sends then leaves
// with the socket's own time-to-live. Every port is still sent to once, in
// order, with the walk's.
TEST(TLHyperNATPunchTest, ALongWalkLetsTheLoopServeOtherWorkBetweenPasses) {
    ZRef<RecordingUDPSocket> socket(new RecordingUDPSocket);
    constexpr int32_t kFirst = 1000;
    constexpr int32_t kCount = 2 * TLHyperNATPunch::kPortsPerPass + 7;
    ZLogCapture log;
    LoopThread thread;
    ZRef<TLHyperNATPunch> punch =
        TLHyperNATPunch::create(ZSocketAddress::loopbackIPv4Address().get(), kFirst, kCount, socket.get(), 5);
    ASSERT_TRUE(punch);
    std::mutex lock;
    std::condition_variable changed;
    size_t sentBeforeOtherWork = 0;
    int32_t ttlForOtherWork = 0;
    bool otherWorkRan = false;
    thread.sync([&] {
        punch->start(thread.loop());
        EXPECT_FALSE(punch->isFinished());
        // Queued behind the first pass, as a datagram that arrives is.
        ZRef<LoopThread::Runner> other = LoopThread::Runner::create([&] {
            std::lock_guard<std::mutex> guard(lock);
            sentBeforeOtherWork = socket->sends().size();
            EXPECT_TRUE(socket->ttl(ttlForOtherWork).ok());
            otherWorkRan = true;
            changed.notify_all();
        });
        EXPECT_TRUE(
            ZPerformSelector(ZSelector::createWithMethod(other.get(), &LoopThread::Runner::run), thread.loop(), false)
                .ok());
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return otherWorkRan; }));
    }
    EXPECT_EQ(static_cast<size_t>(TLHyperNATPunch::kPortsPerPass), sentBeforeOtherWork);
    EXPECT_EQ(64, ttlForOtherWork);

    bool finished = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !finished && std::chrono::steady_clock::now() < deadline;)
        thread.sync([&] { finished = punch->isFinished(); });
    ASSERT_TRUE(finished);
    const std::vector<std::pair<int32_t, int32_t>> sends = socket->sends();
    ASSERT_EQ(static_cast<size_t>(kCount), sends.size());
    for (int32_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(kFirst + i, sends[i].first);
        EXPECT_EQ(5, sends[i].second) << "port " << sends[i].first;
    }
    int32_t after = 0;
    ASSERT_TRUE(socket->ttl(after).ok());
    EXPECT_EQ(64, after);
    EXPECT_NE(std::string::npos, log.text().find("finished local NAT punch")) << log.text();
}

TEST(TLHyperNATPunchTest, ASendErrorEndsTheWalkAndSetsTheTTLBack) {
    ZRef<ZServerSocket> socket = loopbackUDP();
    int32_t original = 0;
    ASSERT_TRUE(socket->ttl(original).ok());
    ZLogCapture log;
    LoopThread thread;
    // An IPv6 address from an IPv4 socket: the first send fails at once.
    ZRef<TLHyperNATPunch> punch =
        TLHyperNATPunch::create(ZSocketAddress::loopbackIPv6Address().get(), 2000, 100, socket.get(), 5);
    ASSERT_TRUE(punch);
    thread.sync([&] {
        punch->start(thread.loop());
        EXPECT_TRUE(punch->isFinished());
        EXPECT_EQ(2001, punch->nextPort());
    });
    int32_t after = 0;
    ASSERT_TRUE(socket->ttl(after).ok());
    EXPECT_EQ(original, after);
    EXPECT_NE(std::string::npos, log.text().find(", terminating")) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("finished local NAT punch")) << log.text();
}

TEST(TLHyperNATPunchTest, RangesOutsideThePortsAreRefused) {
    ZRef<ZServerSocket> socket = loopbackUDP();
    ZRef<ZSocketAddress> address = ZSocketAddress::loopbackIPv4Address();
    const struct {
        int32_t first;
        int32_t count;
        bool made;
    } cases[] = {{1000, 64535, true}, {1, 65535, true}, {1, 65536, false}, {0, 10, false},
                 {65535, 1, true},    {65535, 2, false}, {10, -1, false},  {10, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
        EXPECT_EQ(c.made, bool(TLHyperNATPunch::create(address.get(), c.first, c.count, socket.get(), 5)));
    }
    EXPECT_FALSE(TLHyperNATPunch::create(nullptr, 1000, 1, socket.get(), 5));
    EXPECT_FALSE(TLHyperNATPunch::create(address.get(), 1000, 1, nullptr, 5));
}

}  // namespace
