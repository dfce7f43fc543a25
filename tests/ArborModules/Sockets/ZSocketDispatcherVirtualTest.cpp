#include "ArborModules/Sockets/ZSocketDispatcherVirtual.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborModules/Sockets/ZSocketVirtual.h"

namespace {

// Upper bound of every wait below; a correct run never takes it.
constexpr double kWait = 20.0;

ZRef<ZSocketDispatcherVirtual> dispatcherOnDescriptor(int fd) {
    ZRef<ZServerSocket> socket = ZSocket::socketWithDescriptor(fd);
    if (!socket)
        return nullptr;
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(socket.get());
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(socket.get());
    if (!input || !output)
        return nullptr;
    ZRef<ZSocketDispatcherVirtual> dispatcher = ZSocketDispatcherVirtual::dispatcherWithStream(input.get(), output.get());
    if (dispatcher && dispatcher->startReader().failed())
        return nullptr;
    return dispatcher;
}

ZRef<ZSocketEndpoint> port(int32_t id) { return ZSocketEndpoint::endpointWithIPv4(0, id); }

ZRef<ZSocketVirtual> listener(ZSocketDispatcherVirtual* dispatcher, int32_t id, int32_t backlog) {
    ZRef<ZSocketVirtual> socket = dispatcher->socketWithoutID();
    if (!socket || socket->bind(port(id).get()).failed() || socket->listen(backlog).failed())
        return nullptr;
    return socket;
}

// Reads exactly n bytes from a blocking descriptor.
std::vector<uint8_t> readRaw(int fd, size_t n) {
    std::vector<uint8_t> bytes(n);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, bytes.data() + done, n - done);
        if (got <= 0)
            return {};
        done += static_cast<size_t>(got);
    }
    return bytes;
}

void writeRaw(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(put, 0);
        done += static_cast<size_t>(put);
    }
}

// Waits for data and reads what is there.
std::string readSome(ZSocketVirtual* socket) {
    if (socket->pollReadWithTimeout(kWait).code() != kZOK)
        return "<no data>";
    char buffer[256];
    uint64_t count = 0;
    if (socket->read(buffer, sizeof buffer, count, nullptr).failed())
        return "<read failed>";
    return std::string(buffer, count);
}

ZResult writeAll(ZSocketVirtual* socket, const std::string& text) {
    uint64_t count = 0;
    return socket->write(text.data(), text.size(), count, nullptr);
}

// Two dispatchers joined by one socket pair.
class ZSocketDispatcherVirtualPair : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        a = dispatcherOnDescriptor(fds[0]);
        b = dispatcherOnDescriptor(fds[1]);
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
    }
    void TearDown() override {
        if (a)
            a->cancel();
        if (b)
            b->cancel();
    }
    ZRef<ZSocketDispatcherVirtual> a, b;
};

// One dispatcher; the test plays the peer on the raw descriptor.
class ZSocketDispatcherVirtualRaw : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        peer = fds[1];
        a = dispatcherOnDescriptor(fds[0]);
        ASSERT_TRUE(a);
    }
    void TearDown() override {
        if (a)
            a->cancel();
        a = nullptr;
        if (peer >= 0)
            ::close(peer);
    }
    ZRef<ZSocketDispatcherVirtual> a;
    int peer = -1;
};

}  // namespace

TEST_F(ZSocketDispatcherVirtualPair, ConnectAcceptDataBothWaysThenDisconnect) {
    ZRef<ZSocketVirtual> server = listener(b.get(), 1, -1);
    ASSERT_TRUE(server);
    ZRef<ZSocketVirtual> client = a->socketWithoutID();
    ASSERT_TRUE(client);
    EXPECT_EQ(kZErrInProgress, client->connect(port(1).get()).code());

    ASSERT_EQ(kZOK, server->pollReadWithTimeout(kWait).code());
    ZRef<ZServerSocket> acceptedBase;
    ASSERT_EQ(kZOK, server->accept(acceptedBase).code());
    ZRef<ZSocketVirtual> accepted(ZConformsTo<ZSocketVirtual>(acceptedBase.get()));
    ASSERT_TRUE(accepted);
    ASSERT_EQ(kZOK, client->pollConnectWithTimeout(kWait).code());
    ASSERT_TRUE(client->remoteEndpoint());
    EXPECT_EQ(1, client->remoteEndpoint()->port());
    ASSERT_TRUE(accepted->remoteEndpoint());
    EXPECT_EQ(client->localEndpoint()->port(), accepted->remoteEndpoint()->port());

    ASSERT_EQ(kZOK, writeAll(client.get(), "hello").code());
    EXPECT_EQ("hello", readSome(accepted.get()));
    ASSERT_EQ(kZOK, writeAll(accepted.get(), "world").code());
    EXPECT_EQ("world", readSome(client.get()));

    // The other side's reads give the buffered bytes first, then the end.
    ASSERT_EQ(kZOK, writeAll(client.get(), "bye").code());
    client = nullptr;
    ASSERT_EQ(kZOK, accepted->pollReadWithTimeout(kWait).code());
    std::string rest;
    for (;;) {
        ZResult polled = accepted->pollReadWithTimeout(kWait);
        if (polled.code() != kZOK) {
            EXPECT_EQ(kZErrEOF, polled.code());
            break;
        }
        char buffer[16];
        uint64_t count = 0;
        ZResult read = accepted->read(buffer, sizeof buffer, count, nullptr);
        if (read.code() == kZErrEOF)
            break;
        ASSERT_EQ(kZOK, read.code());
        rest.append(buffer, count);
    }
    EXPECT_EQ("bye", rest);
    uint64_t count = 0;
    char c;
    EXPECT_EQ(kZErrEOF, accepted->read(&c, 1, count, nullptr).code());
}

TEST_F(ZSocketDispatcherVirtualPair, ConnectToUnusedIdIsRefused) {
    ZRef<ZSocketVirtual> client = a->socketWithoutID();
    ASSERT_TRUE(client);
    EXPECT_EQ(kZErrInProgress, client->connect(port(9).get()).code());
    EXPECT_EQ(kZErrConnectionRefused, client->pollConnectWithTimeout(kWait).code());
}

TEST_F(ZSocketDispatcherVirtualPair, FullBacklogRejectsTheSecondRequest) {
    ZRef<ZSocketVirtual> server = listener(b.get(), 0, 1);
    ASSERT_TRUE(server);
    ZRef<ZSocketVirtual> first = a->socketWithoutID();
    ZRef<ZSocketVirtual> second = a->socketWithoutID();
    EXPECT_EQ(kZErrInProgress, first->connect(port(0).get()).code());
    ASSERT_EQ(kZOK, server->pollReadWithTimeout(kWait).code());
    EXPECT_EQ(kZErrInProgress, second->connect(port(0).get()).code());
    EXPECT_EQ(kZErrConnectionRefused, second->pollConnectWithTimeout(kWait).code());
    ZRef<ZServerSocket> accepted;
    ASSERT_EQ(kZOK, server->accept(accepted).code());
    EXPECT_EQ(kZOK, first->pollConnectWithTimeout(kWait).code());
    EXPECT_EQ(kZErrFail, server->accept(accepted).code());  // none pending
}

TEST_F(ZSocketDispatcherVirtualPair, BindingAnIdInUseFails) {
    ZRef<ZSocketVirtual> one = a->socketWithoutID();
    ZRef<ZSocketVirtual> two = a->socketWithoutID();
    EXPECT_EQ(kZOK, one->bind(port(7).get()).code());
    EXPECT_EQ(kZErrAddressInUse, two->bind(port(7).get()).code());
    EXPECT_EQ(7, one->localEndpoint()->port());
}

TEST_F(ZSocketDispatcherVirtualRaw, FramesAreFiveByteLittleEndianHeads) {
    ZRef<ZSocketVirtual> client = a->socketWithoutID();
    ASSERT_EQ(kZErrInProgress, client->connect(port(0x0102).get()).code());
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 2, 0, 0x02, 0x01}), readRaw(peer, 7));

    writeRaw(peer, {1, 1, 0, 0, 0});  // accept
    ASSERT_EQ(kZOK, client->pollConnectWithTimeout(kWait).code());

    ASSERT_EQ(kZOK, writeAll(client.get(), "abc").code());
    EXPECT_EQ((std::vector<uint8_t>{3, 1, 0, 3, 0, 'a', 'b', 'c'}), readRaw(peer, 8));

    writeRaw(peer, {3, 1, 0, 2, 0, 'x', 'y'});
    EXPECT_EQ("xy", readSome(client.get()));

    client = nullptr;  // release sends the disconnect
    EXPECT_EQ((std::vector<uint8_t>{4, 1, 0, 0, 0}), readRaw(peer, 5));
}

TEST_F(ZSocketDispatcherVirtualRaw, LargeWriteSendsOneFrameBelow64KiB) {
    ZRef<ZSocketVirtual> client = a->socketWithoutID();
    ASSERT_EQ(kZErrInProgress, client->connect(port(3).get()).code());
    ASSERT_EQ(7u, readRaw(peer, 7).size());
    writeRaw(peer, {1, 1, 0, 0, 0});
    ASSERT_EQ(kZOK, client->pollConnectWithTimeout(kWait).code());

    std::vector<uint8_t> data(100000, 0x5A);
    uint64_t count = 0;
    ASSERT_EQ(kZOK, client->write(data.data(), data.size(), count, nullptr).code());
    // One frame of at most 65531 bytes: less when the connect frame's bytes
    // have reached the peer but are not yet counted free in the buffer.
    EXPECT_GT(count, 0u);
    ASSERT_LE(count, 65531u);
    std::vector<uint8_t> head = readRaw(peer, 5);
    ASSERT_EQ(5u, head.size());
    EXPECT_EQ(3, head[0]);
    EXPECT_EQ(count, static_cast<uint64_t>(head[3] | (head[4] << 8)));
    EXPECT_EQ(count, readRaw(peer, count).size());
}

TEST_F(ZSocketDispatcherVirtualRaw, WritesAnswerWouldBlockWhenTheCarrierIsFull) {
    ZRef<ZSocketVirtual> client = a->socketWithoutID();
    ASSERT_EQ(kZErrInProgress, client->connect(port(3).get()).code());
    ASSERT_EQ(7u, readRaw(peer, 7).size());
    writeRaw(peer, {1, 1, 0, 0, 0});
    ASSERT_EQ(kZOK, client->pollConnectWithTimeout(kWait).code());

    // The peer reads nothing: the socket pair fills, then the write-behind
    // buffer; writes then answer -101 instead of blocking.
    std::vector<uint8_t> data(60000, 1);
    uint64_t total = 0;
    ZResult result = kZOK;
    for (int i = 0; i < 100000; ++i) {
        uint64_t count = 0;
        result = client->write(data.data(), data.size(), count, nullptr);
        if (result.code() == kZErrInProgress) {
            EXPECT_EQ(0u, count);
            // Room may still come as the writer thread hands bytes on; once
            // none comes the carrier is full for good (the peer reads nothing).
            if (client->pollWriteWithTimeout(0.5).code() == kZErrInProgress)
                break;
            continue;
        }
        ASSERT_EQ(kZOK, result.code());
        ASSERT_GT(count, 0u);
        ASSERT_LT(count, 65536u);
        total += count;
    }
    ASSERT_EQ(kZErrInProgress, result.code());
    EXPECT_GT(total, 0u);
    EXPECT_FALSE(client->isWritable());
    EXPECT_EQ(0u, client->pollEvents(kZRunLoopEventWrite));
    uint64_t count = 0;
    EXPECT_EQ(kZErrInProgress, client->write(data.data(), data.size(), count, nullptr).code());

    // The peer reads everything: writing can go on.
    uint64_t received = 0;
    std::vector<uint8_t> sink(65536);
    while (received < total) {
        ssize_t got = ::read(peer, sink.data(), sink.size());
        ASSERT_GT(got, 0);
        received += static_cast<uint64_t>(got);
        if (client->isWritable())
            break;
    }
    EXPECT_EQ(kZOK, client->pollWriteWithTimeout(kWait).code());
    EXPECT_EQ(kZOK, client->write(data.data(), 10, count, nullptr).code());
    EXPECT_EQ(10u, count);
}

TEST_F(ZSocketDispatcherVirtualRaw, AFullReceiveBufferHoldsTheWholeCarrier) {
    ZRef<ZSocketVirtual> server = listener(a.get(), 3, -1);
    ASSERT_TRUE(server);
    writeRaw(peer, {0, 5, 0, 2, 0, 3, 0});
    writeRaw(peer, {0, 6, 0, 2, 0, 3, 0});
    ZRef<ZServerSocket> base5, base6;
    ASSERT_EQ(kZOK, server->pollReadWithTimeout(kWait).code());
    ASSERT_EQ(kZOK, server->accept(base5).code());
    ASSERT_EQ(kZOK, server->pollReadWithTimeout(kWait).code());
    ASSERT_EQ(kZOK, server->accept(base6).code());
    ZRef<ZSocketVirtual> five(ZConformsTo<ZSocketVirtual>(base5.get()));
    ZRef<ZSocketVirtual> six(ZConformsTo<ZSocketVirtual>(base6.get()));
    ASSERT_TRUE(five && six);
    ASSERT_EQ(10u, readRaw(peer, 10).size());  // the two accepts

    // 180000 bytes for id 5 (more than its 128 KiB buffer), then one for 6.
    std::vector<uint8_t> frame = {3, 5, 0, 0x60, 0xEA};
    frame.resize(5 + 60000, 7);
    for (int i = 0; i < 3; ++i)
        writeRaw(peer, frame);
    writeRaw(peer, {3, 6, 0, 1, 0, 'z'});

    // Until id 5 is read, the reader waits and id 6 gets nothing.
    EXPECT_EQ(kZErrEmpty, six->pollReadWithTimeout(0.2).code());
    uint64_t received = 0;
    std::vector<uint8_t> buffer(70000);
    while (received < 180000) {
        ASSERT_EQ(kZOK, five->pollReadWithTimeout(kWait).code());
        uint64_t count = 0;
        ASSERT_EQ(kZOK, five->read(buffer.data(), buffer.size(), count, nullptr).code());
        received += count;
    }
    EXPECT_EQ(180000u, received);
    EXPECT_EQ("z", readSome(six.get()));
}

TEST_F(ZSocketDispatcherVirtualRaw, IdsAreNotReusedWhileInUse) {
    ZRef<ZSocketVirtual> first = a->socketWithoutID();
    ASSERT_EQ(kZErrInProgress, first->connect(port(3).get()).code());
    std::vector<uint8_t> frame = readRaw(peer, 7);
    ASSERT_EQ(7u, frame.size());
    EXPECT_EQ(1, frame[1] | (frame[2] << 8));
    writeRaw(peer, {1, 1, 0, 0, 0});
    ASSERT_EQ(kZOK, first->pollConnectWithTimeout(kWait).code());

    // The counter wraps; id 1 is still in use, so the next connect takes 2.
    a->setIDCounter(0xFFFF);
    ZRef<ZSocketVirtual> second = a->socketWithoutID();
    ASSERT_EQ(kZErrInProgress, second->connect(port(3).get()).code());
    frame = readRaw(peer, 7);
    ASSERT_EQ(7u, frame.size());
    EXPECT_EQ(2, frame[1] | (frame[2] << 8));
}

TEST_F(ZSocketDispatcherVirtualRaw, BadFramesFromThePeerAreHandled) {
    ZRef<ZSocketVirtual> server = listener(a.get(), 3, -1);
    ASSERT_TRUE(server);
    // An unknown type is skipped with its payload; framing stays intact.
    writeRaw(peer, {9, 0, 0, 3, 0, 0, 0x10, 0});
    writeRaw(peer, {0, 0x10, 0, 2, 0, 3, 0});  // connect request id 0x10 to 3
    ASSERT_EQ(kZOK, server->pollReadWithTimeout(kWait).code());
    ZRef<ZServerSocket> acceptedBase;
    ASSERT_EQ(kZOK, server->accept(acceptedBase).code());
    ZRef<ZSocketVirtual> accepted(ZConformsTo<ZSocketVirtual>(acceptedBase.get()));
    ASSERT_TRUE(accepted);
    EXPECT_EQ((std::vector<uint8_t>{1, 0x10, 0, 0, 0}), readRaw(peer, 5));

    // Data for an id nobody uses is answered with an error frame.
    writeRaw(peer, {3, 77, 0, 1, 0, 'q'});
    EXPECT_EQ((std::vector<uint8_t>{5, 77, 0, 0, 0}), readRaw(peer, 5));
    // An accept nobody asked for, likewise; a stray disconnect is ignored.
    writeRaw(peer, {4, 78, 0, 0, 0});
    writeRaw(peer, {1, 79, 0, 0, 0});
    EXPECT_EQ((std::vector<uint8_t>{5, 79, 0, 0, 0}), readRaw(peer, 5));

    // The connection still works.
    writeRaw(peer, {3, 0x10, 0, 2, 0, 'o', 'k'});
    EXPECT_EQ("ok", readSome(accepted.get()));

    // An error frame fails every socket with -1.
    writeRaw(peer, {5, 0, 0, 0, 0});
    EXPECT_EQ(kZErrFail, accepted->pollReadWithTimeout(kWait).code());
    EXPECT_EQ(kZErrFail, server->pollReadWithTimeout(kWait).code());
}

TEST_F(ZSocketDispatcherVirtualRaw, ShortConnectRequestFailsTheDispatcher) {
    ZRef<ZSocketVirtual> server = listener(a.get(), 3, -1);
    ASSERT_TRUE(server);
    writeRaw(peer, {0, 1, 0, 1, 0, 3});
    EXPECT_EQ(kZErrFail, server->pollReadWithTimeout(kWait).code());
}

TEST_F(ZSocketDispatcherVirtualRaw, PeerHangUpFailsSocketsAndCancelFailsWithCancelled) {
    ZRef<ZSocketVirtual> server = listener(a.get(), 3, -1);
    ASSERT_TRUE(server);
    ::close(peer);
    peer = -1;
    ZResult result = server->pollReadWithTimeout(kWait);
    EXPECT_TRUE(result.failed());
    EXPECT_NE(kZErrEmpty, result.code());

    a->cancel();
    EXPECT_TRUE(a->isClosed());
    EXPECT_FALSE(a->socketWithoutID());
    EXPECT_EQ(kZErrEOF, a->startReader().code());
}

TEST_F(ZSocketDispatcherVirtualRaw, CancelWakesABlockedDelivery) {
    ZRef<ZSocketVirtual> server = listener(a.get(), 3, -1);
    writeRaw(peer, {0, 5, 0, 2, 0, 3, 0});
    ASSERT_EQ(kZOK, server->pollReadWithTimeout(kWait).code());
    ZRef<ZServerSocket> accepted;
    ASSERT_EQ(kZOK, server->accept(accepted).code());
    ASSERT_EQ(5u, readRaw(peer, 5).size());
    // Three frames of 60000 bytes overflow the 128 KiB receive buffer: the
    // reader waits for the socket's reads; cancel must still end it.
    std::vector<uint8_t> frame = {3, 5, 0, 0x60, 0xEA};
    frame.resize(5 + 60000, 7);
    for (int i = 0; i < 3; ++i)
        writeRaw(peer, frame);
    a->cancel();
    EXPECT_EQ(kZErrCancelled, accepted->pollReadWithTimeout(kWait).code());
}

TEST(ZSocketDispatcherVirtualSocket, ConformsAndDescribes) {
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ZRef<ZSocketDispatcherVirtual> dispatcher = dispatcherOnDescriptor(fds[0]);
    ASSERT_TRUE(dispatcher);
    ZRef<ZSocketVirtual> socket = dispatcher->socketWithID(4);
    ASSERT_TRUE(socket);
    EXPECT_TRUE(ZConformsTo<ZServerSocket>(socket.get()));
    EXPECT_TRUE(ZConformsTo<ZSocket>(socket.get()));
    EXPECT_TRUE(ZConformsTo<MRunLoopSource>(socket.get()));
    EXPECT_TRUE(ZConformsTo<MRunLoopSourcePoll>(socket.get()));
    EXPECT_EQ(4, socket->localEndpoint()->port());
    EXPECT_FALSE(socket->remoteEndpoint());
    EXPECT_EQ(0, socket->receiveBufferSize());
    EXPECT_EQ(kZErrFail, socket->setSendBufferSize(10).code());
    EXPECT_EQ(kZErrNotImplemented, socket->pollWithTimeout(0, nullptr, nullptr).code());
    socket->close();
    EXPECT_EQ(kZErrCancelled, socket->pollReadWithTimeout(kWait).code());
    dispatcher->cancel();
    ::close(fds[1]);
}
