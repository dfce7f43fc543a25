// The reliable UDP socket's connection states, packet handling and failure
// paths, driven from a raw UDP peer on 127.0.0.1 that plays the other end by
// hand, with a manual clock for the long timers.
#include "ArborModules/ZUDP/ZSocketZUDP.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/ZUDP/ZSocketZUDPTestSupport.h"
#include "Support/ZBlockedSystemCall.h"
#include "Support/ZDebugCapture.h"

using namespace ZUDPTest;

namespace {

// Debug-level logging for the test's lifetime, captured.
class LogCapture {
public:
    LogCapture() : m_level(ZDebugLevel()) { ZDebugSetLevel(3); }
    ~LogCapture() { ZDebugSetLevel(m_level); }
    size_t count(const std::string& text) { return m_capture.count(text); }

private:
    int32_t m_level;
    ZDebugCapture m_capture;
};

// A client connected to a raw peer that accepted its request.
struct RawConnection {
    RawPeer peer;
    ZRef<ZSocketZUDP> client;
    int32_t clientPort = 0;

    bool open(ZUDPClock* clock = nullptr) {
        if (!peer.isOpen())
            return false;
        client = connectingClient(peer.port(), clock);
        if (!client)
            return false;
        ZUDPPacket request;
        if (!peer.receiveType(kZUDPConnectRequest, request))
            return false;
        clientPort = client->localEndpoint()->port();
        peer.sendControl(kZUDPConnectAccepted, clientPort);
        return client->pollWriteWithTimeout(kSoonSeconds) == kZOK;
    }
    ~RawConnection() {
        if (client)
            client->close();
    }
};

ZUDPPacket dataPacket(uint16_t sequence, uint8_t channel, const std::string& text) {
    ZUDPPacket packet;
    packet.type = kZUDPData;
    packet.sequence = sequence;
    packet.transmissionId = sequence;
    packet.channel = channel;
    packet.payloadLength = static_cast<uint32_t>(text.size());
    std::memcpy(packet.payload, text.data(), text.size());
    return packet;
}

// A system-time clock that, once closed, holds the receiver thread in its
// next reading until opened, to catch what that thread holds meanwhile.
class GatedClock : public ZUDPClock {
public:
    static ZRef<GatedClock> create() { return ZRef<GatedClock>(new GatedClock); }
    double now() override {
        if (std::strcmp(ZThread::currentThreadName(), "ZUDPReceiver") == 0) {
            std::unique_lock<std::mutex> guard(m_mutex);
            if (m_isClosed) {
                m_isHolding = true;
                m_changed.notify_all();
                m_changed.wait(guard, [this] { return !m_isClosed; });
                m_isHolding = false;
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void close() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_isClosed = true;
    }
    void open() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_isClosed = false;
        m_changed.notify_all();
    }
    bool waitUntilHolding(double seconds) {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return m_isHolding; });
    }

private:
    std::mutex m_mutex;  // guards the flags
    std::condition_variable m_changed;
    bool m_isClosed = false;
    bool m_isHolding = false;  // the receiver thread waits in now()
};

}  // namespace

// The receiver thread acknowledges a datagram without the socket's lock:
// while the acknowledgement waits in the sender, readers and pollers of the
// socket go on, and the acknowledgement still leaves once it may.
TEST(ZSocketZUDPTest, AcknowledgementInTheSenderLeavesTheSocketFree) {
    ZRef<GatedClock> clock = GatedClock::create();
    RawConnection connection;
    ASSERT_TRUE(connection.open(clock.get()));
    ZSocketZUDP* client = connection.client.get();
    clock->close();
    ASSERT_TRUE(connection.peer.send(dataPacket(1, 1, "held"), connection.clientPort));
    const bool isHolding = clock->waitUntilHolding(kSoonSeconds);
    std::future<int32_t> poll =
        std::async(std::launch::async, [client] { return client->pollReadWithTimeout(0).code(); });
    const bool isPollDone = poll.wait_for(std::chrono::duration<double>(kSoonSeconds)) == std::future_status::ready;
    clock->open();
    ASSERT_TRUE(isHolding);
    EXPECT_TRUE(isPollDone);
    EXPECT_EQ(poll.get(), kZOK);
    ZUDPPacket ack;
    ASSERT_TRUE(connection.peer.receiveType(kZUDPAck, ack));
    EXPECT_EQ(ack.cumulativeSequence, 1u);
    char buffer[8] = {};
    uint64_t count = 0;
    uint32_t channel = 0;
    ASSERT_EQ(client->readPacket(channel, buffer, sizeof(buffer), count).code(), kZOK);
    EXPECT_EQ(std::string(buffer, count), "held");
}

// Datagrams that wait together are read as one batch and answered by one
// acknowledgement for all of them, sent at once: a burst of five goes out as
// cumulative 6, not as 4 now and 6 after the delay. A repeated packet at the
// end of the batch echoes an older transmission, which the peer would drop:
// the acknowledgement that echoes the newest one still goes out first.
TEST(ZSocketZUDPTest, BurstReadInOneBatchIsAnsweredByOneAcknowledgement) {
    struct Case {
        const char* name;
        std::vector<uint16_t> burst;  // sequences (and transmission ids) sent while the receiver is held
        uint32_t cumulative;          // of the first acknowledgement after packet 1's
        std::string text;
    };
    const Case cases[] = {
        {"in order", {2, 3, 4, 5, 6}, 6, "abbbbb"},
        {"repeat at the end", {2, 3, 4, 5, 3}, 5, "abbbb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<GatedClock> clock = GatedClock::create();
        RawConnection connection;
        ASSERT_TRUE(connection.open(clock.get()));
        ZSocketZUDP* client = connection.client.get();
        clock->close();
        ASSERT_TRUE(connection.peer.send(dataPacket(1, 1, "a"), connection.clientPort));
        // The receiver thread is held in its acknowledgement of packet 1
        // while the burst lands in the UDP socket.
        const bool isHolding = clock->waitUntilHolding(kSoonSeconds);
        bool isBurstSent = true;
        for (uint16_t sequence : c.burst)
            isBurstSent = connection.peer.send(dataPacket(sequence, 1, "b"), connection.clientPort) && isBurstSent;
        clock->open();
        ASSERT_TRUE(isHolding);
        ASSERT_TRUE(isBurstSent);
        ZUDPPacket ack;
        ASSERT_TRUE(connection.peer.receiveType(kZUDPAck, ack));
        EXPECT_EQ(ack.cumulativeSequence, 1u);
        ASSERT_TRUE(connection.peer.receiveType(kZUDPAck, ack));
        EXPECT_EQ(ack.cumulativeSequence, c.cumulative);
        EXPECT_EQ(ack.echoedTransmissionId, c.cumulative);
        char buffer[16] = {};
        uint64_t count = 0;
        uint32_t channel = 0;
        ASSERT_EQ(client->readPacket(channel, buffer, sizeof(buffer), count).code(), kZOK);
        EXPECT_EQ(std::string(buffer, count), c.text);
    }
}

TEST(ZSocketZUDPTest, AnswersItsInterfacesAndRefusesWhatItDoesNotDo) {
    ZRef<ZSocketZUDP> socket = ZSocketZUDP::socketWithFamily(1);
    ASSERT_TRUE(socket);
    for (ZClassName name : {ZSocketZUDP::kClassName, ZServerSocket::kClassName, ZSocket::kClassName,
                            MRunLoopSource::kClassName, MRunLoopSourcePoll::kClassName,
                            MMultichannelSource::kClassName, MMultichannelDest::kClassName,
                            MNetworkRateInfo::kClassName, MObject::kClassName})
        EXPECT_NE(socket->conformsTo(name), nullptr) << name;
    // The run loop must ask it, not wait on the descriptor the receiver reads.
    EXPECT_EQ(socket->conformsTo(MRunLoopSourceNative::kClassName), nullptr);
    EXPECT_STREQ(socket->description()->UTF8String(), "ZSocketZUDP");
    EXPECT_GE(socket->nativeHandle(), 0);

    uint8_t byte = 0;
    uint64_t count = 0;
    ZRef<ZSocketEndpoint> from;
    EXPECT_EQ(socket->bind(loopback(0).get()).code(), kZErrNotImplemented);
    EXPECT_EQ(socket->read(&byte, 1, count, &from).code(), kZErrNotImplemented);
    EXPECT_EQ(socket->write(&byte, 1, count, loopback(9).get()).code(), kZErrNotImplemented);
    EXPECT_EQ(socket->pollWithTimeout(0, nullptr, nullptr).code(), kZErrFail);
    // Nothing works before connect or listen.
    EXPECT_EQ(socket->read(&byte, 1, count, nullptr).code(), kZErrFail);
    EXPECT_EQ(socket->write(&byte, 1, count, nullptr).code(), kZErrFail);
    EXPECT_EQ(socket->pollReadWithTimeout(0).code(), kZErrFail);
    EXPECT_EQ(socket->pollWriteWithTimeout(0).code(), kZErrFail);
    ZRef<ZServerSocket> accepted;
    EXPECT_EQ(socket->accept(accepted).code(), kZErrFail);
    EXPECT_EQ(socket->outputStreamForChannel(1), nullptr);
    EXPECT_EQ(socket->state(), ZSocketZUDP::kStateNew);
    socket->close();
}

TEST(ZSocketZUDPTest, FactoriesAndOneConnectOrListenPerSocket) {
    EXPECT_FALSE(ZSocketZUDP::socketWithUDPSocket(nullptr));
    ZRef<ZServerSocket> udp = ZSocket::udpSocketBoundToEndpoint(loopback(0).get());
    ASSERT_TRUE(udp);
    ZRef<ZSocketZUDP> onGiven = ZSocketZUDP::socketWithUDPSocket(udp.get());
    ASSERT_TRUE(onGiven);
    EXPECT_EQ(onGiven->localEndpoint()->port(), udp->localEndpoint()->port());
    // A port in use cannot be bound twice.
    EXPECT_FALSE(ZSocketZUDP::socketBoundToEndpoint(loopback(udp->localEndpoint()->port()).get()));

    RawPeer peer;
    ZRef<ZSocketZUDP> client = connectingClient(peer.port());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->state(), ZSocketZUDP::kStateConnecting);
    EXPECT_EQ(client->connect(loopback(peer.port()).get()).code(), kZErrFail);
    EXPECT_EQ(client->listen(1).code(), kZErrFail);
    EXPECT_EQ(client->remoteEndpoint()->port(), peer.port());
    EXPECT_EQ(client->state(), ZSocketZUDP::kStateConnecting);

    int32_t port = 0;
    ZRef<ZSocketZUDP> listener = loopbackListener(port);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->listen(1).code(), kZErrFail);
    EXPECT_EQ(listener->connect(loopback(peer.port()).get()).code(), kZErrFail);
    EXPECT_EQ(listener->state(), ZSocketZUDP::kStateListening);
    client->close();
    listener->close();
    onGiven->close();
}

// The kernel buffer under a connection holds what the peer may have in
// flight, its whole receive space, up to the system's maximum: a smaller one
// drops datagrams the receive queue has room for.
TEST(ZSocketZUDPTest, UDPSocketBuffersAWholeReceiveSpace) {
    int64_t systemMaximum = 0;
    {
        FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "r");
        ASSERT_TRUE(file);
        long long value = 0;
        const bool isRead = std::fscanf(file, "%lld", &value) == 1;
        std::fclose(file);
        ASSERT_TRUE(isRead);
        systemMaximum = value;
    }
    ZRef<ZServerSocket> udp = ZSocket::udpSocketBoundToEndpoint(loopback(0).get());
    ASSERT_TRUE(udp);
    ZRef<ZSocketZUDP> socket = ZSocketZUDP::socketWithUDPSocket(udp.get());
    ASSERT_TRUE(socket);
    EXPECT_EQ(udp->receiveBufferSize(), std::min<int64_t>(kZUDPReceiveCapacity, systemMaximum));
    socket->close();
}

TEST(ZSocketZUDPTest, RejectWhileConnectingFailsWithConnectionRefused) {
    LogCapture log;
    RawPeer peer;
    ZRef<ZSocketZUDP> client = connectingClient(peer.port());
    ASSERT_TRUE(client);
    // The peer rejects the second request, half a second after the first,
    // while the write poll below is waiting.
    std::thread rejecter([&] {
        ZUDPPacket request;
        for (int i = 0; i < 2; ++i) {
            if (!peer.receiveType(kZUDPConnectRequest, request))
                return;
            EXPECT_EQ(request.receiveSpace, kZUDPReceiveCapacity);
        }
        peer.sendControl(kZUDPConnectRejected);
    });
    EXPECT_EQ(client->pollWriteWithTimeout(kSoonSeconds).code(), kZErrConnectionRefused);
    rejecter.join();
    EXPECT_EQ(client->state(), ZSocketZUDP::kStateFailed);
    EXPECT_EQ(client->storedError().code(), kZErrConnectionRefused);
    // A write poll started afterwards only reports the state.
    EXPECT_EQ(client->pollWriteWithTimeout(1).code(), kZErrFail);
    EXPECT_EQ(log.count("pollWriteWithTimeout: state 5, failing"), 1u);
    // The connect requests stopped with the failure.
    EXPECT_EQ(peer.countType(kZUDPConnectRequest, 0.3), 0);
    client->close();
}

TEST(ZSocketZUDPTest, RejectOnAConnectedSocketChangesNothing) {
    RawConnection connection;
    ASSERT_TRUE(connection.open());
    connection.peer.sendControl(kZUDPConnectRejected, connection.clientPort);
    connection.peer.sendControl(kZUDPConnectAccepted, connection.clientPort);
    // Both are handled in order; a data packet after them still arrives.
    connection.peer.send(dataPacket(1, 0, "after"), connection.clientPort);
    ASSERT_EQ(connection.client->pollReadWithTimeout(kSoonSeconds).code(), kZOK);
    EXPECT_EQ(connection.client->state(), ZSocketZUDP::kStateConnected);
}

// A reader waiting with a long time-out is woken by the datagram that makes
// data readable, also after data that came while nobody waited, and after a
// wait that ended with the event still set. The datagram goes out only once
// the reader sits in its wait; a lost wake shows as a reader that sleeps on
// until its time-out.
TEST(ZSocketZUDPTest, WaitingReaderWakesForEachArrivalWhateverCameBefore) {
    RawConnection connection;
    ASSERT_TRUE(connection.open());
    ZSocketZUDP* client = connection.client.get();
    const bool isReaderWaiting[] = {false, true, true, false, false, true, true};
    uint16_t sequence = 0;
    for (bool isWaiting : isReaderWaiting) {
        SCOPED_TRACE(sequence);
        std::future<int32_t> waitingRead;
        if (isWaiting) {
            std::promise<pid_t> readerTid;
            std::future<pid_t> tid = readerTid.get_future();
            waitingRead = std::async(std::launch::async, [client, &readerTid] {
                readerTid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
                return client->pollReadWithTimeout(3 * kSoonSeconds).code();
            });
            const pid_t reader = tid.get();
            ASSERT_TRUE(waitUntil([reader] {
                const long call = ZBlockedSystemCall(reader);
                return call == SYS_poll || call == SYS_ppoll;
            }));
        }
        const std::string text = "round " + std::to_string(++sequence);
        ASSERT_TRUE(connection.peer.send(dataPacket(sequence, 1, text), connection.clientPort));
        if (isWaiting) {
            ASSERT_EQ(waitingRead.wait_for(std::chrono::duration<double>(kSoonSeconds)), std::future_status::ready);
            EXPECT_EQ(waitingRead.get(), kZOK);
        } else {
            ASSERT_TRUE(waitUntil([client] { return client->pollReadWithTimeout(0) == kZOK; }));
        }
        char buffer[32] = {};
        uint64_t count = 0;
        uint32_t channel = 0;
        ASSERT_EQ(client->readPacket(channel, buffer, sizeof(buffer), count).code(), kZOK);
        EXPECT_EQ(std::string(buffer, count), text);
        EXPECT_EQ(client->pollReadWithTimeout(0).code(), kZErrEmpty);
    }
}

// Six requests half a second apart, then -107, measured on the manual clock.
TEST(ZSocketZUDPTest, UnansweredConnectFailsAfterSixRequestsAboutThreeSecondsLater) {
    ZRef<ManualClock> clock = ManualClock::create();
    RawPeer peer;
    ZRef<ZSocketZUDP> client = connectingClient(peer.port(), clock.get());
    ASSERT_TRUE(client);
    // The peer side notes each request and only then moves the clock on,
    // while this thread waits in the write poll.
    const double start = clock->now();
    std::vector<uint16_t> ids;
    std::thread driver([&] {
        ZUDPPacket request;
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (!peer.receiveType(kZUDPConnectRequest, request))
                return;
            ids.push_back(request.transmissionId);
            EXPECT_EQ(client->state(), ZSocketZUDP::kStateConnecting) << attempt;
            clock->advance(0.51);
        }
    });
    EXPECT_EQ(client->pollWriteWithTimeout(3 * kSoonSeconds).code(), kZErrHostDown);
    driver.join();
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_NEAR(clock->now() - start, 3.0, 0.1);
    EXPECT_EQ(client->storedError().code(), kZErrHostDown);
    EXPECT_EQ(client->state(), ZSocketZUDP::kStateFailed);
    // Every request is a transmission of its own.
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_TRUE(ZUDPIsAfter(ids[i], ids[i - 1]));
    EXPECT_EQ(peer.countType(kZUDPConnectRequest, 0.2), 0);
    client->close();
}

// The peer accepts, then answers nothing: the retransmission timer gives up
// and the socket reports the connection timeout to readers.
TEST(ZSocketZUDPTest, SilentPeerFailsReadsWithConnectionTimeout) {
    LogCapture log;
    ZRef<ManualClock> clock = ManualClock::create();
    RawConnection connection;
    ASSERT_TRUE(connection.open(clock.get()));
    ZSocketZUDP* client = connection.client.get();
    uint64_t count = 0;
    ASSERT_EQ(client->write("unanswered", 10, count, nullptr).code(), kZOK);
    ZUDPPacket data;
    ASSERT_TRUE(connection.peer.receiveType(kZUDPData, data));
    EXPECT_EQ(data.payloadLength, 10u);
    // The timer doubles from 1 s and fails once it reaches 30 s; the clock
    // runs on while this thread waits to read.
    std::thread driver([&] {
        waitUntil([&] {
            if (client->state() == ZSocketZUDP::kStateFailed || clock->now() > 2000)
                return true;
            clock->advance(1.0);
            return false;
        });
    });
    EXPECT_EQ(client->pollReadWithTimeout(6 * kSoonSeconds).code(), kZUDPErrConnectionTimeout);
    driver.join();
    EXPECT_EQ(client->state(), ZSocketZUDP::kStateFailed);
    EXPECT_EQ(log.count("pollReadWithTimeout: error state, failing"), 1u);

    uint8_t buffer[16];
    uint32_t channel = 0;
    EXPECT_EQ(client->read(buffer, sizeof(buffer), count, nullptr).code(), kZUDPErrConnectionTimeout);
    EXPECT_EQ(client->readPacket(channel, buffer, sizeof(buffer), count).code(), kZUDPErrConnectionTimeout);
    EXPECT_EQ(client->pollReadWithTimeout(0).code(), kZUDPErrConnectionTimeout);
    EXPECT_EQ(client->pollReadWithTimeout(1).code(), kZUDPErrConnectionTimeout);
    EXPECT_EQ(client->write("x", 1, count, nullptr).code(), kZUDPErrConnectionTimeout);
    EXPECT_EQ(client->pollEvents(kZRunLoopEventRead), kZRunLoopEventError);
    EXPECT_EQ(client->pollWriteWithTimeout(1).code(), kZErrFail);
    EXPECT_EQ(log.count("pollWriteWithTimeout: state 5, failing"), 1u);
    EXPECT_GE(log.count("sender failed -2"), 1u);
}

// A disconnect ends the connection, but what the peer sent before it is
// still read out first.
TEST(ZSocketZUDPTest, DisconnectFromPeerDrainsThenReportsEndOfStream) {
    RawConnection connection;
    ASSERT_TRUE(connection.open());
    ZSocketZUDP* client = connection.client.get();
    ASSERT_TRUE(connection.peer.send(dataPacket(1, 3, "last words"), connection.clientPort));
    ASSERT_EQ(client->pollReadWithTimeout(kSoonSeconds).code(), kZOK);
    ZUDPPacket ack;
    ASSERT_TRUE(connection.peer.receiveType(kZUDPAck, ack));
    EXPECT_EQ(ack.cumulativeSequence, 1u);

    // The peer acknowledges nothing, so the channel's ring fills and the
    // writer blocks until the disconnect lets it go.
    auto waitingWrite = std::async(std::launch::async, [&] {
        std::vector<uint8_t> fill(kZUDPStreamCapacity * 4, 'f');
        ZRef<ZOutputStream> stream = client->outputStreamForChannel(9);
        return stream ? stream->write(fill.data(), fill.size()).code() : kZErrFail;
    });
    ZUDPPacket fill;
    do {
        ASSERT_TRUE(connection.peer.receiveType(kZUDPData, fill));
    } while (fill.channel != 9);
    connection.peer.sendControl(kZUDPDisconnect, connection.clientPort);
    ASSERT_TRUE(waitUntil([&] { return client->state() == ZSocketZUDP::kStateDisconnected; }));
    // The blocked writer was let go.
    EXPECT_NE(waitingWrite.get(), kZOK);

    EXPECT_EQ(client->pollReadWithTimeout(0).code(), kZOK);
    EXPECT_EQ(client->pollEvents(kZRunLoopEventRead), kZRunLoopEventRead);
    char buffer[32] = {};
    uint64_t count = 0;
    uint32_t channel = 0;
    ASSERT_EQ(client->readPacket(channel, buffer, sizeof(buffer), count).code(), kZOK);
    EXPECT_EQ(std::string(buffer, count), "last words");
    EXPECT_EQ(channel, 3u);

    EXPECT_EQ(client->pollReadWithTimeout(0).code(), kZErrEOF);
    EXPECT_EQ(client->pollReadWithTimeout(1).code(), kZErrEOF);
    EXPECT_EQ(client->read(buffer, sizeof(buffer), count, nullptr).code(), kZErrFail);
    EXPECT_EQ(client->pollWriteWithTimeout(1).code(), kZErrEOF);
    EXPECT_EQ(client->pollEvents(kZRunLoopEventRead), kZRunLoopEventHangUp);
    EXPECT_EQ(client->pollEvents(kZRunLoopEventWrite), kZRunLoopEventHangUp);
    // Data after the disconnect is not taken.
    connection.peer.send(dataPacket(2, 3, "too late"), connection.clientPort);
    EXPECT_EQ(client->pollReadWithTimeout(0.2).code(), kZErrEOF);
    // Closing a disconnected socket sends nothing.
    client->close();
    EXPECT_EQ(connection.peer.countType(kZUDPDisconnect, 0.3), 0);
}

TEST(ZSocketZUDPTest, CloseSendsExactlyOneDisconnectAndASecondCloseNothing) {
    LogCapture log;
    RawConnection connection;
    ASSERT_TRUE(connection.open());
    ZSocketZUDP* client = connection.client.get();
    auto waitingRead = std::async(std::launch::async, [&] { return client->pollReadWithTimeout(kSoonSeconds).code(); });
    client->close();
    EXPECT_EQ(waitingRead.get(), kZErrCancelled);
    ZUDPPacket disconnect;
    ASSERT_TRUE(connection.peer.receiveType(kZUDPDisconnect, disconnect));
    EXPECT_EQ(std::memcmp(disconnect.magic, kZUDPMagic, 4), 0);
    client->close();
    EXPECT_EQ(connection.peer.countType(kZUDPDisconnect, 0.3), 0);
    EXPECT_EQ(log.count("destroy begin"), 1u);
    EXPECT_EQ(log.count("destroy finish"), 1u);
    EXPECT_EQ(client->state(), ZSocketZUDP::kStateDisconnected);
    EXPECT_EQ(client->pollReadWithTimeout(0).code(), kZErrCancelled);
    EXPECT_EQ(client->pollWriteWithTimeout(0).code(), kZErrCancelled);
    uint64_t count = 0;
    EXPECT_EQ(client->write("x", 1, count, nullptr).code(), kZErrFail);
}

// A peer that lost the accept asks again: it gets an accept and a reject,
// and the listener makes no second connection for it.
TEST(ZSocketZUDPTest, RepeatedConnectRequestMakesNoSecondChild) {
    LogCapture log;
    int32_t port = 0;
    ZRef<ZSocketZUDP> listener = loopbackListener(port);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->pollReadWithTimeout(0).code(), kZErrEmpty);
    EXPECT_EQ(listener->pollReadWithTimeout(0.05).code(), kZErrEmpty);
    EXPECT_EQ(listener->pollEvents(kZRunLoopEventRead), 0u);

    RawPeer peer;
    ASSERT_TRUE(peer.sendControl(kZUDPConnectRequest, port, 7));
    ZUDPPacket answer;
    ASSERT_TRUE(peer.receive(answer));
    EXPECT_EQ(answer.type, kZUDPConnectAccepted);
    EXPECT_EQ(answer.receiveSpace, kZUDPReceiveCapacity);
    ASSERT_EQ(listener->pollReadWithTimeout(kSoonSeconds).code(), kZOK);
    EXPECT_EQ(listener->pollEvents(kZRunLoopEventRead), kZRunLoopEventRead);

    ASSERT_TRUE(peer.sendControl(kZUDPConnectRequest, port, 8));
    ASSERT_TRUE(peer.receive(answer));
    EXPECT_EQ(answer.type, kZUDPConnectAccepted);
    ASSERT_TRUE(peer.receive(answer));
    EXPECT_EQ(answer.type, kZUDPConnectRejected);
    EXPECT_EQ(listener->pendingChildCount(), 1u);
    EXPECT_EQ(log.count("conn request 7 from 127.0.0.1:"), 1u);
    EXPECT_EQ(log.count("conn request onto connected 8 from 127.0.0.1:"), 1u);

    ZRef<ZServerSocket> accepted;
    ASSERT_EQ(listener->accept(accepted).code(), kZOK);
    ZSocketZUDP* child = ZConformsTo<ZSocketZUDP>(accepted);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->state(), ZSocketZUDP::kStateConnected);
    EXPECT_EQ(child->remoteEndpoint()->port(), peer.port());
    EXPECT_EQ(child->localEndpoint()->port(), port);
    ZRef<ZServerSocket> none;
    EXPECT_EQ(listener->accept(none).code(), kZErrFail);
    EXPECT_EQ(listener->pollReadWithTimeout(0).code(), kZErrEmpty);

    // The child hears its peer; the listener does not.
    peer.send(dataPacket(1, 0, "to the child"), port);
    ASSERT_EQ(child->pollReadWithTimeout(kSoonSeconds).code(), kZOK);
    char buffer[32];
    uint64_t count = 0;
    ASSERT_EQ(child->read(buffer, sizeof(buffer), count, nullptr).code(), kZOK);
    EXPECT_EQ(std::string(buffer, count), "to the child");

    // Once the child is closed, the same peer may connect anew.
    child->close();
    ASSERT_TRUE(peer.receiveType(kZUDPDisconnect, answer));
    ASSERT_TRUE(peer.sendControl(kZUDPConnectRequest, port, 9));
    ASSERT_TRUE(peer.receiveType(kZUDPConnectAccepted, answer));
    ASSERT_EQ(listener->pollReadWithTimeout(kSoonSeconds).code(), kZOK);
    EXPECT_EQ(listener->pendingChildCount(), 1u);
    // Closing the listener closes the child nobody accepted.
    listener->close();
    EXPECT_TRUE(peer.receiveType(kZUDPDisconnect, answer));
    EXPECT_EQ(listener->pendingChildCount(), 0u);
    EXPECT_EQ(listener->pollReadWithTimeout(0).code(), kZErrCancelled);
}

// Connect requests from many sources cannot fill the listener without bound:
// per address and in all, further requests are rejected.
TEST(ZSocketZUDPTest, AcceptQueueIsBoundedPerAddressAndInAll) {
    LogCapture log;
    int32_t port = 0;
    ZRef<ZSocketZUDP> listener = loopbackListener(port);
    ASSERT_TRUE(listener);
    const uint32_t perAddress = ZSocketZUDP::kMaxPendingChildrenPerAddress;
    const uint32_t addresses = ZSocketZUDP::kMaxPendingChildren / perAddress;
    std::vector<std::unique_ptr<RawPeer>> peers;
    // Every address of 127/8 is the loopback interface.
    auto ask = [&](uint32_t address) -> int {
        peers.push_back(std::make_unique<RawPeer>(INADDR_LOOPBACK + address));
        RawPeer& peer = *peers.back();
        if (!peer.isOpen() || !peer.sendControl(kZUDPConnectRequest, port))
            return -1;
        ZUDPPacket answer;
        return peer.receive(answer) ? answer.type : -1;
    };
    for (uint32_t i = 0; i < perAddress; ++i)
        ASSERT_EQ(ask(1), kZUDPConnectAccepted) << i;
    EXPECT_EQ(ask(1), kZUDPConnectRejected);
    EXPECT_EQ(log.count("children of that address wait to be accepted"), 1u);

    // Accepting one makes room for that address again.
    ZRef<ZServerSocket> accepted;
    ASSERT_EQ(listener->accept(accepted).code(), kZOK);
    EXPECT_EQ(ask(1), kZUDPConnectAccepted);

    for (uint32_t a = 2; a <= addresses; ++a) {
        for (uint32_t i = 0; i < perAddress; ++i)
            ASSERT_EQ(ask(a), kZUDPConnectAccepted) << a << " " << i;
    }
    EXPECT_EQ(listener->pendingChildCount(), ZSocketZUDP::kMaxPendingChildren);
    EXPECT_EQ(ask(addresses + 1), kZUDPConnectRejected);
    EXPECT_EQ(log.count("children wait to be accepted"), 1u);
    EXPECT_EQ(listener->pendingChildCount(), ZSocketZUDP::kMaxPendingChildren);

    listener->close();
    if (accepted)
        accepted->close();
}

// Beyond the accept queue, the listener bounds its open children, in all and
// per IP address, at the limits its owner sets; each bound is pinned at its
// edge.
TEST(ZSocketZUDPTest, OpenChildrenAreBoundedAtTheOwnersLimits) {
    struct Case {
        uint32_t maxChildren;
        uint32_t maxPerAddress;
        std::vector<uint32_t> fromAddresses;  // 127.0.0.x of each request in turn
        std::string answers;                  // A accepted, R rejected
        const char* logText;                  // the refusal's line
    };
    const Case cases[] = {
        {3, 2, {1, 1, 1, 2}, "AARA", "refused, 2 connections of that address are open"},
        {3, 2, {1, 2, 2, 3}, "AAAR", "refused, 3 connections are open"},
        {2, 3, {1, 1, 1}, "AAR", "refused, 2 connections are open"},
        {1, 1, {1, 2}, "AR", "refused, 1 connections are open"},
        {0, 5, {1}, "R", "refused, 0 connections are open"},
        {5, 0, {1}, "R", "refused, 0 connections of that address are open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        LogCapture log;
        int32_t port = 0;
        ZRef<ZSocketZUDP> listener = loopbackListener(port);
        ASSERT_TRUE(listener);
        listener->setChildLimits(c.maxChildren, c.maxPerAddress);
        std::vector<std::unique_ptr<RawPeer>> peers;
        std::string answers;
        for (uint32_t address : c.fromAddresses) {
            peers.push_back(std::make_unique<RawPeer>(INADDR_LOOPBACK - 1 + address));
            ZUDPPacket answer;
            ASSERT_TRUE(peers.back()->sendControl(kZUDPConnectRequest, port));
            ASSERT_TRUE(peers.back()->receive(answer));
            answers += answer.type == kZUDPConnectAccepted ? 'A' : answer.type == kZUDPConnectRejected ? 'R' : '?';
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(log.count(c.logText), 1u);
        EXPECT_EQ(listener->openChildCount(), static_cast<size_t>(std::count(answers.begin(), answers.end(), 'A')));
        listener->close();
    }
}

// A child stops counting once it is closed or its peer disconnects, accepted
// or not; the defaults leave room beyond the accept queue's bounds.
TEST(ZSocketZUDPTest, ClosedAndDisconnectedChildrenMakeRoom) {
    LogCapture log;
    EXPECT_GT(ZSocketZUDP::kDefaultMaxChildren, ZSocketZUDP::kMaxPendingChildren);
    EXPECT_GT(ZSocketZUDP::kDefaultMaxChildrenPerAddress, ZSocketZUDP::kMaxPendingChildrenPerAddress);
    int32_t port = 0;
    ZRef<ZSocketZUDP> listener = loopbackListener(port);
    ASSERT_TRUE(listener);
    listener->setChildLimits(2, 2);
    auto ask = [&](RawPeer& peer) -> int {
        ZUDPPacket answer;
        if (!peer.sendControl(kZUDPConnectRequest, port) || !peer.receive(answer))
            return -1;
        return answer.type;
    };
    RawPeer first, second, third;
    ASSERT_EQ(ask(first), kZUDPConnectAccepted);
    ASSERT_EQ(ask(second), kZUDPConnectAccepted);
    EXPECT_EQ(ask(third), kZUDPConnectRejected);

    // The accepted child, closed by its owner, leaves room.
    ZRef<ZServerSocket> accepted;
    ASSERT_EQ(listener->accept(accepted).code(), kZOK);
    accepted->close();
    EXPECT_EQ(ask(third), kZUDPConnectAccepted);
    EXPECT_EQ(listener->openChildCount(), 2u);

    // A child whose peer disconnected, still waiting to be accepted, too.
    ASSERT_TRUE(second.sendControl(kZUDPDisconnect, port));
    ASSERT_TRUE(waitUntil([&] { return listener->openChildCount() == 1; }));
    RawPeer fourth;
    EXPECT_EQ(ask(fourth), kZUDPConnectAccepted);
    EXPECT_EQ(listener->openChildCount(), 2u);
    listener->close();
    EXPECT_EQ(listener->openChildCount(), 0u);
}
