#include "Service/Cloud/TLHyperNATPunch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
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
