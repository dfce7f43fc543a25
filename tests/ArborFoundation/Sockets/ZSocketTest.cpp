#include "ArborFoundation/Sockets/ZSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Sockets/ZSocketTestSupport.h"

namespace {

using namespace ZLoopback;
using namespace ZSocketTestSupport;

TEST(ZSocketTest, FactoriesMakeNonBlockingSocketsOfTheKindsAsked) {
    struct Case {
        int32_t family, kind;
        bool made;
    };
    const Case cases[] = {
        {1, ZSocket::kKindTCP, true},  {1, ZSocket::kKindUDP, true}, {2, ZSocket::kKindTCP, true},
        {2, ZSocket::kKindUDP, true},  {7, ZSocket::kKindTCP, true},  // any other family is IPv6
        {1, 3, false},                 {2, ZSocket::kKindICMP, false}, {1, -1, false},
    };
    for (const Case& c : cases) {
        ZRef<ZServerSocket> socket = ZSocket::socketWithFamily(c.family, c.kind);
        EXPECT_EQ(static_cast<bool>(socket), c.made) << c.family << " " << c.kind;
        if (!socket)
            continue;
        EXPECT_GE(socket->nativeHandle(), 0);
        EXPECT_TRUE(isNonBlocking(socket->nativeHandle()));
        for (ZClassName name : {ZServerSocket::kClassName, ZSocket::kClassName, MRunLoopSource::kClassName,
                                MRunLoopSourceNative::kClassName, MObject::kClassName})
            EXPECT_NE(socket->conformsTo(name), nullptr) << name;
    }
    EXPECT_FALSE(ZSocket::tcpSocketBoundToEndpoint(nullptr, true));
    EXPECT_FALSE(ZSocket::udpSocketBoundToEndpoint(nullptr));
    EXPECT_FALSE(ZSocket::socketWithDescriptor(-1));
}

// One TCP connection over each loopback family: bind, listen, connect,
// accept, both endpoints, bytes both ways, counters, and the peer's close.
TEST(ZSocketTest, ConnectAcceptAndTransferOverEachFamily) {
    for (const char* literal : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(literal);
        Server server = Server::listening(literal);
        ASSERT_TRUE(server.socket);
        ZRef<ZSocketEndpoint> target = server.socket->localEndpoint();
        ASSERT_TRUE(target);
        EXPECT_GT(target->port(), 0);
        EXPECT_STREQ(target->address()->stringValue()->UTF8String(),
                     loopback(literal)->stringValue()->UTF8String());

        ZRef<ZServerSocket> client = ZSocket::tcpSocketForFamily(target->address()->family());
        ASSERT_TRUE(client);
        ASSERT_EQ(client->connectWithTimeout(target.get(), kSoonSeconds), kZOK);
        EXPECT_TRUE(client->remoteEndpoint()->isEqual(target.get()));
        ZRef<ZServerSocket> accepted;
        ASSERT_EQ(server.socket->acceptWithTimeout(accepted, kSoonSeconds), kZOK);
        ASSERT_TRUE(accepted);
        EXPECT_TRUE(isNonBlocking(accepted->nativeHandle()));
        EXPECT_TRUE(accepted->remoteEndpoint()->isEqual(client->localEndpoint().get()));
        EXPECT_TRUE(accepted->localEndpoint()->isEqual(target.get()));

        // Nothing there yet: -102 and no count.
        char buffer[64];
        uint64_t count = 99;
        EXPECT_EQ(accepted->read(buffer, sizeof buffer, count, nullptr), kZErrEmpty);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(accepted->pollReadWithTimeout(0.05), kZErrEmpty);

        ASSERT_EQ(client->write("hello", 5, count, nullptr), kZOK);
        EXPECT_EQ(count, 5u);
        ASSERT_EQ(accepted->pollReadWithTimeout(kSoonSeconds), kZOK);
        std::string received = readAll(accepted.get(), 5);
        EXPECT_EQ(received, "hello");
        EXPECT_EQ(client->bytesWritten(), 5u);
        EXPECT_EQ(accepted->bytesRead(), 5u);
        EXPECT_STREQ(accepted->ZSocket::description()->UTF8String(), "<ZSocket [total read 5 write 0]>");

        // An orderly close reads as the end.
        client->close();
        ASSERT_EQ(accepted->pollReadWithTimeout(kSoonSeconds), kZOK);
        EXPECT_EQ(accepted->read(buffer, sizeof buffer, count, nullptr), kZErrEOF);
        // A closed socket answers -120.
        EXPECT_EQ(client->read(buffer, sizeof buffer, count, nullptr), kZErrNotReady);
        EXPECT_EQ(client->write("x", 1, count, nullptr), kZErrNotReady);
        EXPECT_EQ(client->nativeHandle(), kZNoNativeHandle);
        client->close();  // again: nothing
    }
}

TEST(ZSocketTest, ConnectFailuresAndTimeouts) {
    // A port nobody listens on.
    ZRef<ZSocketEndpoint> closed = unusedEndpoint("127.0.0.1");
    ASSERT_TRUE(closed);
    ZRef<ZServerSocket> refused = ZSocket::tcpSocketForFamily(1);
    EXPECT_EQ(refused->connectWithTimeout(closed.get(), kSoonSeconds), kZErrConnectionRefused);

    // A listener whose queue is full drops new connections silently.
    SilentListener silent = SilentListener::make();
    ASSERT_TRUE(silent.isValid());
    ZRef<ZServerSocket> waiting = ZSocket::tcpSocketForFamily(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting->connectWithTimeout(silent.target.get(), 1.0), kZErrTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The connect is still under way; a second wait goes on with it.
    EXPECT_EQ(waiting->pollConnectWithTimeout(0.05), kZErrInProgress);
}

TEST(ZSocketTest, WaitsEndWhenTheWaitingThreadIsCancelled) {
    SilentListener silent = SilentListener::make();
    ASSERT_TRUE(silent.isValid());
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    // One thread waits on a connect that never completes, and is cancelled
    // while it waits; another is cancelled before it starts to wait.
    ZRef<ZServerSocket> connecting = ZSocket::tcpSocketForFamily(1);
    std::atomic<int32_t> connectResult{1}, readResult{1};
    ZRef<ZThread> connector = startThread("connector", [&] {
        connectResult = connecting->connectWithTimeout(silent.target.get(), 120).code();
    });
    ZRef<ZThread> reader = startThread("reader", [&] {
        while (!ZThread::isCurrentThreadCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        readResult = pair.mine->pollReadWithTimeout(120).code();
    });
    ASSERT_TRUE(connector && reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    connector->cancel();
    reader->cancel();
    // Within one slice (at most 5 s) each wait notices.
    EXPECT_TRUE(connector->join().ok());
    EXPECT_TRUE(reader->join().ok());
    EXPECT_EQ(connectResult.load(), kZErrCancelled);
    EXPECT_EQ(readResult.load(), kZErrCancelled);
}

TEST(ZSocketTest, WriteOnAFullSocketWouldBlock) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    const std::string chunk = pattern(65536);
    uint64_t count = 0;
    ZResult result = kZOK;
    uint64_t total = 0;
    // The peer reads nothing, so the buffers fill up.
    for (int i = 0; i < 100000 && result.ok(); ++i) {
        result = pair.mine->write(chunk.data(), chunk.size(), count, nullptr);
        total += count;
    }
    EXPECT_EQ(result, kZErrInProgress);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(pair.mine->bytesWritten(), total);
    EXPECT_EQ(pair.mine->pollWriteWithTimeout(0.05), kZErrInProgress);
    bool readable = true, writable = true;
    EXPECT_EQ(pair.mine->pollWithTimeout(0.05, &readable, &writable), kZOK);
    EXPECT_FALSE(readable);
    EXPECT_FALSE(writable);
}

// The run-loop connect: one event, the delegate performed once with 0; a
// cancelled connect performs nothing.
TEST(ZSocketTest, AsynchronousConnect) {
    Server server = Server::listening("127.0.0.1");
    ASSERT_TRUE(server.socket);
    ZRef<ZSocketEndpoint> target = server.socket->localEndpoint();
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZEventLog> log(new ZEventLog());

    ZRef<ZServerSocket> client = ZSocket::tcpSocketForFamily(1);
    ZResult started = client->connectAsync(loop.get(), target.get(), log->connectDelegate(), nullptr);
    if (started == kZErrInProgress) {
        EXPECT_EQ(loop->sourceCount(), 1);
        EXPECT_TRUE(runUntil(loop.get(), [&] { return log->count() > 0; }));
        EXPECT_EQ(log->text(), "connect 0;");
    } else {
        EXPECT_EQ(started, kZOK);  // made at once: final, no delegate
    }
    runFor(loop.get(), 0.05);
    EXPECT_EQ(loop->sourceCount(), 0);
    EXPECT_LE(log->count(), 1u);
    ZRef<ZServerSocket> accepted;
    EXPECT_EQ(server.socket->acceptWithTimeout(accepted, kSoonSeconds), kZOK);

    // Cancelled before the event: the delegate never runs and the
    // registration is gone.
    SilentListener silent = SilentListener::make();
    ASSERT_TRUE(silent.isValid());
    ZRef<ZEventLog> cancelledLog(new ZEventLog());
    ZRef<ZServerSocket> cancelled = ZSocket::tcpSocketForFamily(1);
    ASSERT_EQ(cancelled->connectAsync(loop.get(), silent.target.get(), cancelledLog->connectDelegate(), "test"),
              kZErrInProgress);
    EXPECT_EQ(loop->sourceCount(), 1);
    EXPECT_GT(cancelledLog->retainCount(), 1);  // kept alive while it may be performed
    cancelled->cancelConnect();
    EXPECT_EQ(loop->sourceCount(), 0);
    EXPECT_EQ(cancelledLog->retainCount(), 1);
    runFor(loop.get(), 0.1);
    EXPECT_EQ(cancelledLog->count(), 0u);

    // A refused connect is final at once or reaches the delegate as -1.
    ZRef<ZEventLog> refusedLog(new ZEventLog());
    ZRef<ZServerSocket> refused = ZSocket::tcpSocketForFamily(1);
    ZRef<ZSocketEndpoint> closed = unusedEndpoint("127.0.0.1");
    started = refused->connectAsync(loop.get(), closed.get(), refusedLog->connectDelegate(), nullptr);
    if (started == kZErrInProgress) {
        EXPECT_TRUE(runUntil(loop.get(), [&] { return refusedLog->count() > 0; }));
        EXPECT_EQ(refusedLog->text(), "connect -1;");
    } else {
        EXPECT_EQ(started, kZErrConnectionRefused);
    }
    loop->stop();
}

// Each startAccepting yields one accept; a second start while accepting adds
// nothing; the delegate may start again from inside.
TEST(ZSocketTest, RunLoopAcceptingIsOneShot) {
    Server server = Server::listening("127.0.0.1");
    ASSERT_TRUE(server.socket);
    ZRef<ZSocketEndpoint> target = server.socket->localEndpoint();
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZEventLog> log(new ZEventLog());

    ASSERT_EQ(server.socket->startAccepting(loop.get(), log->acceptDelegate(), nullptr), kZOK);
    ASSERT_EQ(server.socket->startAccepting(loop.get(), log->acceptDelegate(), nullptr), kZOK);
    EXPECT_EQ(loop->sourceCount(), 1);
    EXPECT_TRUE(server.socket->isAccepting());

    std::vector<ZRef<ZServerSocket>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(ZSocket::tcpSocketForFamily(1));
        ASSERT_EQ(clients.back()->connectWithTimeout(target.get(), kSoonSeconds), kZOK);
    }
    EXPECT_TRUE(runUntil(loop.get(), [&] { return log->count() > 0; }));
    runFor(loop.get(), 0.1);
    // One event, one accept, although two connections wait.
    EXPECT_EQ(log->text(), "accept 0 peer;");
    EXPECT_FALSE(server.socket->isAccepting());
    EXPECT_EQ(loop->sourceCount(), 0);
    ASSERT_EQ(log->accepted.size(), 1u);
    EXPECT_TRUE(log->accepted[0]->remoteEndpoint()->isEqual(clients[0]->localEndpoint().get()) ||
                log->accepted[0]->remoteEndpoint()->isEqual(clients[1]->localEndpoint().get()));

    // Started again, the waiting connection is taken; this time the delegate
    // arms the next accept itself.
    log->restartOnAccept = server.socket;
    log->restartLoop = loop;
    ASSERT_EQ(server.socket->startAccepting(loop.get(), log->acceptDelegate(), nullptr), kZOK);
    EXPECT_TRUE(runUntil(loop.get(), [&] { return log->count() > 1; }));
    EXPECT_TRUE(server.socket->isAccepting());
    EXPECT_EQ(loop->sourceCount(), 1);

    // Stopped: no registration, and later connections wait unaccepted.
    server.socket->stopAccepting();
    EXPECT_FALSE(server.socket->isAccepting());
    EXPECT_EQ(loop->sourceCount(), 0);
    ZRef<ZServerSocket> late = ZSocket::tcpSocketForFamily(1);
    ASSERT_EQ(late->connectWithTimeout(target.get(), kSoonSeconds), kZOK);
    runFor(loop.get(), 0.1);
    EXPECT_EQ(log->count(), 2u);
    log->restartOnAccept = nullptr;
    log->restartLoop = nullptr;
    loop->stop();
}

TEST(ZSocketTest, DatagramsNameTheirSenders) {
    ZRef<ZServerSocket> a = ZSocket::udpSocketBoundToEndpoint(loopbackEndpointFor("127.0.0.1", 0).get());
    ZRef<ZServerSocket> b = ZSocket::udpSocketBoundToEndpoint(loopbackEndpointFor("127.0.0.1", 0).get());
    ASSERT_TRUE(a && b);
    ZRef<ZSocketEndpoint> toA = a->localEndpoint();
    ZRef<ZSocketEndpoint> fromB = b->localEndpoint();
    uint64_t count = 0;
    ASSERT_EQ(b->write("one", 3, count, toA.get()), kZOK);
    ASSERT_EQ(b->write("", 0, count, toA.get()), kZOK);  // an empty datagram is sent too
    EXPECT_EQ(count, 0u);

    // A from-endpoint already in the slot is updated in place.
    ZRef<ZSocketEndpoint> sender = ZSocketEndpoint::endpointWithIPv4(0, 0);
    ZSocketEndpoint* slot = sender.get();
    char buffer[16];
    ASSERT_EQ(a->pollReadWithTimeout(kSoonSeconds), kZOK);
    ASSERT_EQ(a->read(buffer, sizeof buffer, count, &sender), kZOK);
    EXPECT_EQ(std::string(buffer, count), "one");
    EXPECT_EQ(sender.get(), slot);
    EXPECT_TRUE(sender->isEqual(fromB.get()));
    // An empty datagram is data, not the end.
    ASSERT_EQ(a->pollReadWithTimeout(kSoonSeconds), kZOK);
    EXPECT_EQ(a->read(buffer, sizeof buffer, count, nullptr), kZOK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(a->read(buffer, sizeof buffer, count, nullptr), kZErrEmpty);
}

}  // namespace

namespace {

// A socket that takes at most a given number of bytes per write, then would
// block or fail; it keeps what it took.
class ZMeteredSocket : public ZSocket {
public:
    static ZRef<ZMeteredSocket> make(uint64_t perWrite, uint64_t capacity, ZResult whenFull) {
        ZRef<ZMeteredSocket> socket(new ZMeteredSocket);
        socket->m_perWrite = perWrite;
        socket->m_capacity = capacity;
        socket->m_whenFull = whenFull;
        return socket;
    }
    ZResult write(const void* bytes, uint64_t length, uint64_t& count, ZSocketEndpoint*) override {
        count = std::min({length, m_perWrite, m_capacity - taken.size()});
        if (count == 0)
            return m_whenFull;
        taken.append(static_cast<const char*>(bytes), count);
        return kZOK;
    }
    std::string taken;

private:
    uint64_t m_perWrite = 0;
    uint64_t m_capacity = 0;
    ZResult m_whenFull = kZErrInProgress;
};

// A socket without a gathered call of its own writes the slices one by one:
// it stops at the first it does not take whole and counts what went out
// before a failure; with nothing taken it answers the socket's refusal.
TEST(ZSocketTest, SlicesWithoutAGatheredCallGoOneByOne) {
    const ZByteSlice slices[] = {{"abc", 3}, {nullptr, 0}, {"defgh", 5}, {"ij", 2}};
    struct Case {
        uint64_t perWrite, capacity;
        ZResult whenFull;
        uint64_t count;
        const char* taken;
        int32_t result;
    };
    const Case cases[] = {
        {100, 100, kZErrInProgress, 10, "abcdefghij", kZOK},
        {4, 100, kZErrInProgress, 7, "abcdefg", kZOK},  // stops inside "defgh"
        {100, 6, kZErrInProgress, 6, "abcdef", kZOK},
        {100, 3, kZErrResetByPeer, 3, "abc", kZOK},  // fails after "abc": what went counts
        {100, 0, kZErrInProgress, 0, "", kZErrInProgress},
        {100, 0, kZErrResetByPeer, 0, "", kZErrResetByPeer},
    };
    for (const Case& c : cases) {
        ZRef<ZMeteredSocket> socket = ZMeteredSocket::make(c.perWrite, c.capacity, c.whenFull);
        uint64_t count = 99;
        EXPECT_EQ(socket->writeSlices(slices, 4, count).code(), c.result) << c.taken;
        EXPECT_EQ(count, c.count) << c.taken;
        EXPECT_EQ(socket->taken, c.taken);
    }
    uint64_t count = 99;
    ZRef<ZMeteredSocket> socket = ZMeteredSocket::make(100, 100, kZErrInProgress);
    EXPECT_EQ(socket->writeSlices(nullptr, 1, count), kZErrInvalidArguments);
    EXPECT_EQ(count, 0u);
}

}  // namespace
