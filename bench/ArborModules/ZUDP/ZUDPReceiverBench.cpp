// The reliable UDP receiver thread against a plain receive loop, in the same
// run, on the same datagrams.
//
// Each iteration queues a burst of data datagrams on a fresh UDP socket on
// loopback, then times how long it takes to have every one of them read,
// parsed and handed to a target: by a ZUDPReceiver (batched reads, target
// lookup, a call per datagram), and by a thread of our own that waits with
// poll and reads with recvfrom one datagram at a time, parsing each the same
// way. Both include starting and ending their thread. The receive buffer is
// forced large enough for the burst, which needs CAP_NET_ADMIN (root). Reported: datagrams per
// second of both and ours over theirs in time (below 1 is faster).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborModules/ZUDP/MZUDPReceiverTarget.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"
#include "ArborModules/ZUDP/ZUDPReceiver.h"

namespace {

// Datagrams of a burst, and the receive buffer that holds them all.
constexpr int kBurst = 4096;
constexpr int kReceiveBuffer = 16 << 20;
constexpr uint32_t kPayload = 64;
constexpr auto kTimeout = std::chrono::seconds(30);

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Counts the data it is handed and lets the bench wait for a total.
class CountingTarget : public ZObject, public MZUDPReceiverTarget {
public:
    void* conformsTo(ZClassName name) override {
        if (name == MZUDPReceiverTarget::kClassName)
            return static_cast<MZUDPReceiverTarget*>(this);
        return ZObject::conformsTo(name);
    }
    void handleConnectRequest(ZUDPPacket&, ZSocketEndpoint*) override {}
    void handleConnectAccepted(ZUDPPacket&) override {}
    void handleConnectRejected(ZUDPPacket&) override {}
    void handleData(ZUDPPacket& packet) override { count(packet); }
    void handleAck(ZUDPPacket&) override {}
    void handleDisconnect(ZUDPPacket&) override {}
    void handleShiftSequence(ZUDPPacket&) override {}
    void receiverFailed(ZResult) override {}

    void count(const ZUDPPacket& packet) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bytes += packet.payloadLength;
        if (++m_count == kBurst)
            m_done.notify_all();
    }
    bool waitForBurst() {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_done.wait_for(guard, kTimeout, [this] { return m_count >= kBurst; });
    }
    void reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_count = 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    int m_count = 0;
    uint64_t m_bytes = 0;
};

// A UDP socket on 127.0.0.1 with a burst of data datagrams waiting in it,
// sent from sender; null when the buffer cannot hold the burst.
ZRef<ZServerSocket> socketWithBurst(int sender) {
    ZRef<ZServerSocket> socket =
        ZSocket::udpSocketBoundToEndpoint(ZSocketEndpoint::endpointWithIPv4(htonl(INADDR_LOOPBACK), 0).get());
    if (!socket)
        return nullptr;
    const int fd = socket->nativeHandle();
    int size = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        return nullptr;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(socket->localEndpoint()->port()));
    ZUDPPacket packet;
    packet.type = kZUDPData;
    packet.payloadLength = kPayload;
    std::memset(packet.payload, 'x', kPayload);
    uint8_t datagram[kZUDPReadBufferSize];
    for (int i = 0; i < kBurst; ++i) {
        packet.sequence = static_cast<uint16_t>(i);
        uint32_t length = 0;
        if (ZUDPPacket::writePlain(packet, datagram, sizeof datagram, length).failed() ||
            ::sendto(sender, datagram, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
                static_cast<ssize_t>(length))
            return nullptr;
    }
    return socket;
}

// Our side: a receiver started on the waiting burst, released once the
// target has it all.
bool receiveWithReceiver(int sender, CountingTarget* target, double& seconds) {
    ZRef<ZServerSocket> socket = socketWithBurst(sender);
    if (!socket)
        return false;
    target->reset();
    const double start = now();
    ZRef<ZUDPReceiver> receiver = ZUDPReceiver::create(socket.get(), kZUDPDatagramSize);
    receiver->setListener(target);
    if (receiver->start().failed())
        return false;
    const bool isComplete = target->waitForBurst();
    receiver = nullptr;  // ends the thread
    seconds += now() - start;
    return isComplete;
}

// Their side: poll, then recvfrom one datagram at a time, parsing each.
bool receivePlainly(int sender, CountingTarget* target, double& seconds) {
    ZRef<ZServerSocket> socket = socketWithBurst(sender);
    if (!socket)
        return false;
    target->reset();
    const int fd = socket->nativeHandle();
    const double start = now();
    std::thread reader([fd, target] {
        uint8_t datagram[kZUDPReadBufferSize];
        ZUDPPacket packet;
        for (int received = 0; received < kBurst;) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 1000) <= 0)
                return;
            for (;;) {
                sockaddr_storage from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(fd, datagram, sizeof datagram, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n < 0)
                    break;
                if (ZUDPPacket::parse(packet, datagram, static_cast<uint32_t>(n), kZUDPPayloadCapacity).ok()) {
                    target->count(packet);
                    ++received;
                }
            }
        }
    });
    const bool isComplete = target->waitForBurst();
    reader.join();
    seconds += now() - start;
    return isComplete;
}

void BM_ReceiverVersusPlainRecvfrom(benchmark::State& state) {
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ZRef<CountingTarget> target(new CountingTarget);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        if (!receiveWithReceiver(sender, target.get(), ours) || !receivePlainly(sender, target.get(), theirs)) {
            state.SkipWithError("a burst did not arrive whole");
            break;
        }
    }
    ::close(sender);
    const double datagrams = static_cast<double>(state.iterations()) * kBurst;
    state.counters["ours_datagrams_per_s"] = ours > 0 ? datagrams / ours : 0;
    state.counters["plain_datagrams_per_s"] = theirs > 0 ? datagrams / theirs : 0;
    state.counters["ratio_to_plain_recvfrom"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ReceiverVersusPlainRecvfrom)->UseRealTime()->Iterations(20);

}  // namespace
