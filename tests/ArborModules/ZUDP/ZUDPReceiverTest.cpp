#include "ArborModules/ZUDP/ZUDPReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/ZUDP/MZUDPReceiverTarget.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"
#include "Support/ZDebugCapture.h"

namespace {

// Upper bound of every wait below; a correct run never takes it.
constexpr auto kWait = std::chrono::seconds(20);

// Records every call as a line of text.
class FakeTarget : public ZObject, public MZUDPReceiverTarget {
    Z_DECLARE_CLASS();

public:
    static ZRef<FakeTarget> create() { return ZRef<FakeTarget>(new FakeTarget); }

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<FakeTarget*>(this);
        if (name == MZUDPReceiverTarget::kClassName)
            return static_cast<MZUDPReceiverTarget*>(this);
        return ZObject::conformsTo(name);
    }

    void handleConnectRequest(ZUDPPacket& packet, ZSocketEndpoint* source) override {
        record("connect " + std::to_string(packet.transmissionId) + " from " +
               (source ? std::to_string(source->port()) : std::string("none")));
        std::function<void(ZSocketEndpoint*)> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            hook = std::move(m_onConnect);
        }
        if (hook)
            hook(source);
    }
    void handleConnectAccepted(ZUDPPacket& packet) override { record("accepted"); }
    void handleConnectRejected(ZUDPPacket& packet) override { record("rejected"); }
    void handleData(ZUDPPacket& packet) override {
        record("data " + std::to_string(packet.type) + " " + std::to_string(packet.sequence) + " " +
               std::string(reinterpret_cast<const char*>(packet.payload), packet.payloadLength));
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            hook = std::move(m_onData);
        }
        if (hook)
            hook();
    }
    void handleAck(ZUDPPacket& packet) override { record("ack " + std::to_string(packet.cumulativeSequence)); }
    void handleDisconnect(ZUDPPacket& packet) override { record("disconnect"); }
    void handleShiftSequence(ZUDPPacket& packet) override { record("shift " + std::to_string(packet.sequence)); }
    void receiverFailed(ZResult code) override { record("failed " + std::to_string(code.code())); }
    void receiveBatchEnded() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_batchEnds.push_back(m_events.size());
        m_changed.notify_all();
    }

    // Runs once, inside the next handleConnectRequest, with its source.
    void onNextConnect(std::function<void(ZSocketEndpoint*)> hook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onConnect = std::move(hook);
    }
    // Runs once, inside the next handleData.
    void onNextData(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onData = std::move(hook);
    }

    // Waits until count calls were recorded; answers all of them.
    std::vector<std::string> waitForEvents(size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, kWait, [&] { return m_events.size() >= count; });
        return m_events;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // For each receiveBatchEnded so far, how many calls came before it.
    std::vector<size_t> waitForBatchEnds(size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, kWait, [&] { return m_batchEnds.size() >= count; });
        return m_batchEnds;
    }
    std::vector<size_t> batchEnds() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_batchEnds;
    }

protected:
    ~FakeTarget() override = default;

private:
    void record(std::string event) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<size_t> m_batchEnds;  // m_events.size() at each receiveBatchEnded
    std::function<void()> m_onData;
    std::function<void(ZSocketEndpoint*)> m_onConnect;
};

Z_DEFINE_CLASS_NAME(FakeTarget);

ZRef<ZServerSocket> loopbackUDPSocket() {
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), 0);
    return any ? ZSocket::udpSocketBoundToEndpoint(any.get()) : nullptr;
}

// The same endpoint as a separate object, as a socket would keep it.
ZRef<ZSocketEndpoint> endpointOf(ZServerSocket* socket) {
    ZRef<ZSocketEndpoint> local = socket->localEndpoint();
    return ZSocketEndpoint::endpointWithAddressString(ZString::stringWithUTF8String("127.0.0.1").get(), local->port());
}

std::vector<uint8_t> datagram(const ZUDPPacket& packet) {
    std::vector<uint8_t> bytes(kZUDPReadBufferSize);
    uint32_t length = 0;
    EXPECT_EQ(ZUDPPacket::writePlain(packet, bytes.data(), static_cast<uint32_t>(bytes.size()), length).code(), kZOK);
    bytes.resize(length);
    return bytes;
}

std::vector<uint8_t> packetOfType(uint8_t type, uint16_t sequence, const std::string& payload = "") {
    ZUDPPacket packet;
    packet.type = type;
    packet.sequence = sequence;
    packet.transmissionId = static_cast<uint16_t>(sequence + 1000);
    packet.cumulativeSequence = sequence;
    std::memcpy(packet.magic, kZUDPMagic, sizeof packet.magic);
    if (type == kZUDPConnectRequest || type == kZUDPConnectAccepted)
        packet.receiveSpace = kZUDPReceiveCapacity;
    if (type != kZUDPAck) {
        packet.payloadLength = static_cast<uint32_t>(payload.size());
        std::memcpy(packet.payload, payload.data(), payload.size());
    }
    return datagram(packet);
}

std::vector<uint8_t> dataPacket(uint16_t sequence, const std::string& payload) {
    return packetOfType(kZUDPData, sequence, payload);
}

// Polls until the capture holds the text count times.
bool waitForLog(ZDebugCapture& capture, const std::string& text, size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (capture.count(text) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ZUDPReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = ZDebugLevel();
        ZDebugSetLevel(3);
        m_socket = loopbackUDPSocket();
        ASSERT_TRUE(m_socket);
        m_address = m_socket->localEndpoint();
        ASSERT_TRUE(m_address);
        m_receiver = ZUDPReceiver::create(m_socket.get(), kZUDPDatagramSize);
        ASSERT_TRUE(m_receiver);
    }
    void TearDown() override {
        m_receiver = nullptr;
        ZDebugSetLevel(m_level);
    }

    void send(ZServerSocket* from, const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(from->sendTo(bytes.data(), bytes.size(), 0, m_address.get()).code(), kZOK);
    }

    int32_t m_level = 0;
    ZRef<ZServerSocket> m_socket;
    ZRef<ZSocketEndpoint> m_address;
    ZRef<ZUDPReceiver> m_receiver;
};

TEST_F(ZUDPReceiverTest, EveryTypeReachesItsHandler) {
    ZRef<ZServerSocket> peer = loopbackUDPSocket();
    ASSERT_TRUE(peer);
    ZRef<FakeTarget> target = FakeTarget::create();
    m_receiver->addTarget(target.get(), endpointOf(peer.get()).get());
    ASSERT_EQ(m_receiver->start().code(), kZOK);
    ZRef<ZThread> thread = m_receiver->thread();
    ASSERT_TRUE(thread);
    EXPECT_STREQ(thread->name(), "ZUDPReceiver");

    const std::string port = std::to_string(peer->localEndpoint()->port());
    struct Case {
        std::vector<uint8_t> datagram;
        std::string event;
    };
    const Case cases[] = {
        {packetOfType(kZUDPConnectRequest, 7), "connect 1007 from " + port},
        {packetOfType(kZUDPConnectAccepted, 0), "accepted"},
        {packetOfType(kZUDPConnectRejected, 0), "rejected"},
        {dataPacket(1, "abc"), "data 3 1 abc"},
        {packetOfType(kZUDPAck, 5), "ack 5"},
        {packetOfType(kZUDPDisconnect, 0), "disconnect"},
        {packetOfType(kZUDPMessageFirst, 2, "f"), "data 6 2 f"},
        {packetOfType(kZUDPMessageMiddle, 3, "m"), "data 7 3 m"},
        {packetOfType(kZUDPMessageLast, 4, "l"), "data 8 4 l"},
        {packetOfType(kZUDPMessageWhole, 5, "w"), "data 9 5 w"},
        {packetOfType(kZUDPShiftSequence, 9), "shift 9"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // One at a time: the order of arrival is then certain.
        send(peer.get(), c.datagram);
        expected.push_back(c.event);
        EXPECT_EQ(target->waitForEvents(expected.size()), expected);
    }
}

// Datagrams waiting together are dispatched as one batch; after it, each
// target that got data or a shift sequence in it hears once that it ended,
// and a target that got only other packets does not.
TEST_F(ZUDPReceiverTest, BatchEndReachesTargetsThatGotSequencedPackets) {
    ZRef<ZServerSocket> peers[3] = {loopbackUDPSocket(), loopbackUDPSocket(), loopbackUDPSocket()};
    ASSERT_TRUE(peers[0] && peers[1] && peers[2]);
    ZRef<FakeTarget> targets[3] = {FakeTarget::create(), FakeTarget::create(), FakeTarget::create()};
    for (size_t i = 0; i < 3; ++i)
        m_receiver->addTarget(targets[i].get(), endpointOf(peers[i].get()).get());
    // Sent before the thread starts: its first read takes them all.
    send(peers[0].get(), dataPacket(1, "x"));
    send(peers[1].get(), packetOfType(kZUDPShiftSequence, 4));
    send(peers[2].get(), packetOfType(kZUDPAck, 2));
    send(peers[0].get(), packetOfType(kZUDPMessageWhole, 2, "y"));
    ASSERT_EQ(m_receiver->start().code(), kZOK);

    EXPECT_EQ(targets[0]->waitForBatchEnds(1), std::vector<size_t>{2});
    EXPECT_EQ(targets[0]->events(), (std::vector<std::string>{"data 3 1 x", "data 9 2 y"}));
    EXPECT_EQ(targets[1]->waitForBatchEnds(1), std::vector<size_t>{1});
    EXPECT_EQ(targets[2]->waitForEvents(1), std::vector<std::string>{"ack 2"});

    // The next batch ends again for the target it reaches.
    send(peers[0].get(), dataPacket(3, "z"));
    EXPECT_EQ(targets[0]->waitForBatchEnds(2), (std::vector<size_t>{2, 3}));
    EXPECT_TRUE(targets[2]->batchEnds().empty());
    EXPECT_EQ(targets[1]->batchEnds().size(), 1u);
}

TEST_F(ZUDPReceiverTest, DispatchFollowsTheSourceEndpoint) {
    ZRef<ZServerSocket> peerA = loopbackUDPSocket();
    ZRef<ZServerSocket> peerB = loopbackUDPSocket();
    ZRef<ZServerSocket> stranger = loopbackUDPSocket();
    ASSERT_TRUE(peerA && peerB && stranger);
    ZRef<FakeTarget> a = FakeTarget::create();
    ZRef<FakeTarget> b = FakeTarget::create();
    ZRef<FakeTarget> listener = FakeTarget::create();
    m_receiver->addTarget(a.get(), endpointOf(peerA.get()).get());
    m_receiver->addTarget(b.get(), endpointOf(peerB.get()).get());
    m_receiver->setListener(listener.get());
    ASSERT_EQ(m_receiver->start().code(), kZOK);
    ASSERT_EQ(m_receiver->start().code(), kZOK);  // once only

    send(peerA.get(), dataPacket(1, "A"));
    send(peerB.get(), dataPacket(2, "B"));
    send(stranger.get(), packetOfType(kZUDPConnectRequest, 3));
    EXPECT_EQ(a->waitForEvents(1), std::vector<std::string>{"data 3 1 A"});
    EXPECT_EQ(b->waitForEvents(1), std::vector<std::string>{"data 3 2 B"});
    EXPECT_EQ(listener->waitForEvents(1),
              std::vector<std::string>{"connect 1003 from " + std::to_string(stranger->localEndpoint()->port())});

    // A removed target's peer falls to the listener.
    m_receiver->removeTarget(a.get());
    send(peerA.get(), dataPacket(4, "A2"));
    EXPECT_EQ(listener->waitForEvents(2).back(), "data 3 4 A2");
    EXPECT_EQ(a->events().size(), 1u);

    // Without a listener nobody takes it.
    ZDebugCapture capture;
    m_receiver->setListener(nullptr);
    send(stranger.get(), dataPacket(5, "lost"));
    EXPECT_TRUE(waitForLog(capture, "no target for packet of type 3, ignoring"));
    send(peerB.get(), dataPacket(6, "B2"));
    EXPECT_EQ(b->waitForEvents(2).back(), "data 3 6 B2");
    EXPECT_EQ(listener->events().size(), 2u);
}

// A handler runs without the receiver's lock: another thread changes the
// registrations while the handler waits for it (under the lock this would
// wait forever), and the changes apply to the next datagram.
TEST_F(ZUDPReceiverTest, HandlersRunWithoutTheReceiversLock) {
    ZRef<ZServerSocket> peer = loopbackUDPSocket();
    ASSERT_TRUE(peer);
    ZRef<FakeTarget> first = FakeTarget::create();
    ZRef<FakeTarget> second = FakeTarget::create();
    ZRef<FakeTarget> listener = FakeTarget::create();
    ZRef<ZSocketEndpoint> peerEndpoint = endpointOf(peer.get());
    m_receiver->addTarget(first.get(), peerEndpoint.get());
    ASSERT_EQ(m_receiver->start().code(), kZOK);

    std::mutex lock;
    std::condition_variable changed;
    bool isChanged = false;
    bool changedInTime = false;
    ZUDPReceiver* receiver = m_receiver.get();
    first->onNextData([&] {
        std::thread other([&] {
            receiver->removeTarget(first.get());
            receiver->addTarget(second.get(), peerEndpoint.get());
            receiver->setListener(listener.get());
            receiver->fail(kZErrTimeout);  // tells the targets, without the lock
            std::lock_guard<std::mutex> guard(lock);
            isChanged = true;
            changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            changedInTime = changed.wait_for(guard, kWait, [&] { return isChanged; });
        }
        other.join();
    });
    send(peer.get(), dataPacket(1, "one"));
    ASSERT_EQ(first->waitForEvents(1).size(), 1u);
    send(peer.get(), dataPacket(2, "two"));
    EXPECT_EQ(second->waitForEvents(2), (std::vector<std::string>{"failed -2", "data 3 2 two"}));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(changedInTime);
    }
    EXPECT_EQ(first->events(), std::vector<std::string>{"data 3 1 one"});
    EXPECT_TRUE(listener->events().empty());
}

// Datagrams that wait together are read in batches and reach their targets
// in the order they came, each looked up on its own: a target that a handler
// registers receives the very next datagram of its peer.
TEST_F(ZUDPReceiverTest, WaitingDatagramsArriveInOrderAcrossBatches) {
    ZRef<ZServerSocket> peerA = loopbackUDPSocket();
    ZRef<ZServerSocket> newcomer = loopbackUDPSocket();
    ASSERT_TRUE(peerA && newcomer);
    ZRef<FakeTarget> a = FakeTarget::create();
    ZRef<FakeTarget> listener = FakeTarget::create();
    ZRef<FakeTarget> child = FakeTarget::create();
    m_receiver->addTarget(a.get(), endpointOf(peerA.get()).get());
    m_receiver->setListener(listener.get());
    ZUDPReceiver* receiver = m_receiver.get();
    listener->onNextConnect([receiver, child](ZSocketEndpoint* source) {
        ZRef<ZObject> copy = source->copy();  // the receiver reuses its endpoints
        receiver->addTarget(child.get(), ZConformsTo<ZSocketEndpoint>(copy));
    });

    // All sent before the thread starts, so that they wait in the socket.
    std::vector<std::string> expectedA;
    const int total = 40;
    for (int i = 0; i < total; ++i) {
        send(peerA.get(), dataPacket(static_cast<uint16_t>(i), "a" + std::to_string(i)));
        expectedA.push_back("data 3 " + std::to_string(i) + " a" + std::to_string(i));
        if (i == 20) {
            send(newcomer.get(), packetOfType(kZUDPConnectRequest, 1));
            send(newcomer.get(), dataPacket(2, "first"));
        }
    }
    ASSERT_EQ(m_receiver->start().code(), kZOK);
    EXPECT_EQ(a->waitForEvents(expectedA.size()), expectedA);
    EXPECT_EQ(child->waitForEvents(1), std::vector<std::string>{"data 3 2 first"});
    EXPECT_EQ(listener->events(),
              std::vector<std::string>{"connect 1001 from " + std::to_string(newcomer->localEndpoint()->port())});
}

TEST_F(ZUDPReceiverTest, MalformedDatagramsAreIgnored) {
    ZRef<ZServerSocket> peer = loopbackUDPSocket();
    ASSERT_TRUE(peer);
    ZRef<FakeTarget> target = FakeTarget::create();
    m_receiver->addTarget(target.get(), endpointOf(peer.get()).get());
    ASSERT_EQ(m_receiver->start().code(), kZOK);

    ZDebugCapture capture;
    const std::vector<std::vector<uint8_t>> garbage = {
        {},                                      // empty
        {3, 0},                                  // too short for anything
        {11, 0, 1, 0, 2, 0},                     // unknown type
        {255, 1, 2, 3, 4, 5, 6, 7},              // unknown type
        {0, 'X', 'U', 'D', 'P', '1', '0', '2'},  // connect request, wrong magic and size
        {10, 0, 1, 0, 1, 0},                     // shift of 6 bytes
        std::vector<uint8_t>(1600, 3),           // data beyond the payload capacity
    };
    for (const std::vector<uint8_t>& bytes : garbage)
        send(peer.get(), bytes);
    send(peer.get(), dataPacket(1, "fine"));
    EXPECT_EQ(target->waitForEvents(1), std::vector<std::string>{"data 3 1 fine"});
    EXPECT_TRUE(waitForLog(capture, "depacketize failed, ignoring packet", garbage.size()));
    EXPECT_EQ(target->events().size(), 1u);
}

TEST_F(ZUDPReceiverTest, AnICMPReportDoesNotStopTheReceiver) {
    // A datagram to a closed port comes back as an ICMP report, which a
    // connected UDP socket turns into an error of its next wait or read.
    ZRef<ZServerSocket> gone = loopbackUDPSocket();
    ASSERT_TRUE(gone);
    ZRef<ZSocketEndpoint> goneEndpoint = endpointOf(gone.get());
    gone->close();
    ZRef<ZServerSocket> peer = loopbackUDPSocket();
    ASSERT_TRUE(peer);
    ZRef<FakeTarget> target = FakeTarget::create();
    m_receiver->addTarget(target.get(), endpointOf(peer.get()).get());
    ASSERT_EQ(m_socket->connect(goneEndpoint.get()).code(), kZOK);
    ASSERT_EQ(m_receiver->start().code(), kZOK);
    const std::vector<uint8_t> bytes = dataPacket(1, "to nobody");
    EXPECT_EQ(m_socket->sendTo(bytes.data(), bytes.size(), 0, goneEndpoint.get()).code(), kZOK);

    ASSERT_EQ(m_socket->connect(endpointOf(peer.get()).get()).code(), kZOK);
    send(peer.get(), dataPacket(2, "still here"));
    EXPECT_EQ(target->waitForEvents(1), std::vector<std::string>{"data 3 2 still here"});
}

TEST_F(ZUDPReceiverTest, ASocketErrorFailsTheTargets) {
    ZRef<FakeTarget> target = FakeTarget::create();
    ZRef<FakeTarget> listener = FakeTarget::create();
    m_receiver->addTarget(target.get(), m_address.get());
    m_receiver->setListener(listener.get());
    ASSERT_EQ(m_receiver->start().code(), kZOK);
    ZRef<ZThread> thread = m_receiver->thread();
    ASSERT_TRUE(thread);
    ZDebugCapture capture;
    m_socket->close();  // closed under the receiver's feet
    EXPECT_EQ(target->waitForEvents(1), std::vector<std::string>{"failed -120"});
    EXPECT_TRUE(waitForLog(capture, "ZUDPReceiver error -120"));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!thread->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(thread->isFinished());
    EXPECT_TRUE(listener->events().empty());
}

TEST_F(ZUDPReceiverTest, FailureReachesTargetsButNotTheListener) {
    ZRef<FakeTarget> a = FakeTarget::create();
    ZRef<FakeTarget> b = FakeTarget::create();
    ZRef<FakeTarget> listener = FakeTarget::create();
    ZRef<ZServerSocket> peer = loopbackUDPSocket();
    m_receiver->addTarget(a.get(), endpointOf(peer.get()).get());
    m_receiver->addTarget(b.get(), m_address.get());
    m_receiver->setListener(listener.get());
    m_receiver->fail(kZErrTimeout);
    EXPECT_EQ(a->events(), std::vector<std::string>{"failed -2"});
    EXPECT_EQ(b->events(), std::vector<std::string>{"failed -2"});
    EXPECT_TRUE(listener->events().empty());
}

TEST_F(ZUDPReceiverTest, KeepsTargetsUntilTheyLeave) {
    ZRef<FakeTarget> target = FakeTarget::create();
    ZRef<FakeTarget> listener = FakeTarget::create();
    m_receiver->addTarget(target.get(), m_address.get());
    m_receiver->addTarget(target.get(), m_address.get());  // registered once
    m_receiver->setListener(listener.get());
    EXPECT_EQ(target->retainCount(), 2);
    EXPECT_EQ(listener->retainCount(), 2);
    m_receiver->removeTarget(target.get());
    m_receiver->setListener(nullptr);
    EXPECT_EQ(target->retainCount(), 1);
    EXPECT_EQ(listener->retainCount(), 1);

    // Whatever is still registered goes with the receiver.
    m_receiver->addTarget(target.get(), m_address.get());
    m_receiver->setListener(listener.get());
    m_receiver = nullptr;
    EXPECT_EQ(target->retainCount(), 1);
    EXPECT_EQ(listener->retainCount(), 1);
}

TEST_F(ZUDPReceiverTest, ReleaseEndsTheThreadAndClosesTheSocket) {
    ASSERT_EQ(m_receiver->start().code(), kZOK);
    ZRef<ZThread> thread = m_receiver->thread();
    ASSERT_TRUE(thread);
    EXPECT_FALSE(thread->isFinished());
    m_receiver = nullptr;
    EXPECT_TRUE(thread->isFinished());
    EXPECT_LT(m_socket->nativeHandle(), 0);
}

TEST_F(ZUDPReceiverTest, LastReleaseInAHandlerLetsTheThreadEnd) {
    ZRef<ZServerSocket> peer = loopbackUDPSocket();
    ASSERT_TRUE(peer);
    ZRef<FakeTarget> target = FakeTarget::create();
    m_receiver->addTarget(target.get(), endpointOf(peer.get()).get());
    ASSERT_EQ(m_receiver->start().code(), kZOK);
    ZRef<ZThread> thread = m_receiver->thread();
    ASSERT_TRUE(thread);

    // The handler drops the only reference left, on the receiver thread.
    ZUDPReceiver* receiver = m_receiver.leakRef();
    target->onNextData([receiver] { ZRef<ZUDPReceiver>::adopt(receiver); });
    send(peer.get(), dataPacket(1, "bye"));
    ASSERT_EQ(target->waitForEvents(1).size(), 1u);

    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!thread->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(thread->isFinished());
    EXPECT_LT(m_socket->nativeHandle(), 0);
    EXPECT_EQ(target->retainCount(), 1);
}

}  // namespace
