#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

namespace {

using namespace ZLoopback;

bool waitReadable(ZSocket* socket) {
    pollfd entry{socket->nativeHandle(), POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(kSoonSeconds * 1000)) == 1;
}

TEST(ZSocketDatagramTest, SendToAndReceiveFromOnLoopback) {
    int portA = 0, portB = 0;
    ZRef<ZSocket> a = makeUDPSocket(&portA);
    ZRef<ZSocket> b = makeUDPSocket(&portB);
    ASSERT_TRUE(a && b);
    char buffer[64];
    uint64_t count = 7;
    ZRef<ZSocketEndpoint> sender;
    EXPECT_EQ(a->receiveFrom(buffer, sizeof buffer, count, &sender), kZErrEmpty);
    EXPECT_EQ(count, 0u);

    ZRef<ZSocketEndpoint> toA = loopbackEndpoint(portA);
    ASSERT_EQ(b->sendTo("ping", 4, 0, toA.get()), kZOK);
    ASSERT_EQ(b->sendTo(nullptr, 0, 0, toA.get()), kZOK);  // an empty datagram is one too
    ASSERT_TRUE(waitReadable(a.get()));
    ASSERT_EQ(a->receiveFrom(buffer, sizeof buffer, count, &sender), kZOK);
    EXPECT_EQ(std::string(buffer, count), "ping");
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->isEqual(loopbackEndpoint(portB).get()));
    ASSERT_TRUE(waitReadable(a.get()));
    EXPECT_EQ(a->receiveFrom(buffer, sizeof buffer, count, nullptr), kZOK);
    EXPECT_EQ(count, 0u);

    // A longer datagram is cut to the capacity; the rest is gone.
    const std::string big = pattern(3000);
    ASSERT_EQ(b->sendTo(big.data(), big.size(), 0, toA.get()), kZOK);
    ASSERT_TRUE(waitReadable(a.get()));
    char small[16];
    ASSERT_EQ(a->receiveFrom(small, sizeof small, count, nullptr), kZOK);
    EXPECT_EQ(std::string(small, count), big.substr(0, 16));
    EXPECT_EQ(a->receiveFrom(small, sizeof small, count, nullptr), kZErrEmpty);
}

TEST(ZSocketDatagramTest, RefusesBadArgumentsAndClosedSockets) {
    int port = 0;
    ZRef<ZSocket> a = makeUDPSocket(&port);
    ASSERT_TRUE(a);
    ZRef<ZSocketEndpoint> self = loopbackEndpoint(port);
    uint64_t count = 0;
    EXPECT_EQ(a->sendTo("x", 1, 0, nullptr), kZErrInvalidArguments);
    EXPECT_EQ(a->sendTo(nullptr, 1, 0, self.get()), kZErrInvalidArguments);
    EXPECT_EQ(a->receiveFrom(nullptr, 10, count, nullptr), kZErrInvalidArguments);
    // Bigger than any datagram.
    const std::string huge(70000, 'h');
    EXPECT_TRUE(a->sendTo(huge.data(), huge.size(), 0, self.get()).failed());
    a->close();
    char buffer[4];
    EXPECT_EQ(a->receiveFrom(buffer, sizeof buffer, count, nullptr), kZErrNotReady);
    EXPECT_EQ(a->sendTo("x", 1, 0, self.get()), kZErrNotReady);
}

}  // namespace
