#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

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

// A batch goes out in order, each datagram whole and on its own (also those
// of a run of one size, which the system may be handed as one message), and
// is counted as written; a datagram too big for the system stops the batch
// there.
TEST(ZSocketDatagramTest, SendBatchToSendsInOrderAndStopsAtTheFirstFailure) {
    int portA = 0, portB = 0;
    ZRef<ZSocket> a = makeUDPSocket(&portA);
    ZRef<ZSocket> b = makeUDPSocket(&portB);
    ASSERT_TRUE(a && b);
    ZRef<ZSocketEndpoint> toA = loopbackEndpoint(portA);
    const std::string parts[] = {pattern(1372), "", pattern(5), pattern(900)};
    const std::string huge(70000, 'h');
    // Same sizes, different bytes: each must arrive as its own datagram.
    const std::string runs[] = {std::string(1372, 'a'), std::string(1372, 'b'), std::string(1372, 'c'),
                                std::string(900, 'd'), std::string(900, 'e')};
    struct Case {
        const char* what;
        std::vector<ZSocket::DatagramSlice> slices;
        int32_t result;
        uint32_t sent;
    };
    const Case cases[] = {
        {"four, one empty",
         {{parts[0].data(), parts[0].size()},
          {nullptr, 0},
          {parts[2].data(), parts[2].size()},
          {parts[3].data(), parts[3].size()}},
         kZOK,
         4},
        {"runs of one size between others",
         {{parts[0].data(), parts[0].size()},
          {runs[0].data(), runs[0].size()},
          {runs[1].data(), runs[1].size()},
          {runs[2].data(), runs[2].size()},
          {parts[3].data(), parts[3].size()},
          {runs[3].data(), runs[3].size()},
          {runs[4].data(), runs[4].size()},
          {nullptr, 0},
          {nullptr, 0},
          {parts[2].data(), parts[2].size()}},
         kZOK,
         10},
        {"too big in the middle", {{parts[0].data(), parts[0].size()}, {huge.data(), huge.size()}, {"x", 1}}, kZErrFail, 1},
        {"nothing", {}, kZOK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t writtenBefore = b->bytesWritten();
        uint32_t sent = 99;
        EXPECT_EQ(b->sendBatchTo(c.slices.data(), static_cast<uint32_t>(c.slices.size()), toA.get(), sent).code(), c.result);
        EXPECT_EQ(sent, c.sent);
        uint64_t total = 0;
        for (uint32_t i = 0; i < c.sent; ++i) {
            ASSERT_TRUE(waitReadable(a.get()));
            char buffer[2048];
            uint64_t count = 0;
            ASSERT_EQ(a->receiveFrom(buffer, sizeof buffer, count, nullptr), kZOK);
            EXPECT_EQ(std::string(buffer, count),
                      std::string(static_cast<const char*>(c.slices[i].bytes), c.slices[i].length));
            total += count;
        }
        EXPECT_EQ(b->bytesWritten() - writtenBefore, total);
        char buffer[16];
        uint64_t count = 0;
        EXPECT_EQ(a->receiveFrom(buffer, sizeof buffer, count, nullptr), kZErrEmpty) << "more than was sent";
    }
    uint32_t sent = 0;
    const ZSocket::DatagramSlice one{"x", 1};
    const ZSocket::DatagramSlice missing{nullptr, 3};
    EXPECT_EQ(b->sendBatchTo(&one, 1, nullptr, sent), kZErrInvalidArguments);
    EXPECT_EQ(b->sendBatchTo(&missing, 1, toA.get(), sent), kZErrInvalidArguments);
    EXPECT_EQ(sent, 0u);
    b->close();
    EXPECT_EQ(b->sendBatchTo(&one, 1, toA.get(), sent), kZErrNotReady);
    EXPECT_EQ(sent, 0u);
}

}  // namespace
