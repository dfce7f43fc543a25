// The reliable UDP transport against TCP on loopback, in the same run.
//
// Each iteration moves a block of bytes one way, client to server, over two
// channel streams of a ZSocketZUDP pair, and the same number of bytes over a
// ZSocket TCP pair; a reader thread on the server side takes them as they
// come. Reported: goodput of both, process CPU time per MB of both (both ends
// and, where used, the relay live in this process), ZUDP over TCP, the share
// of ZUDP transmissions that were retransmissions (from the sender's
// transmission ids and sequence numbers), and ZUDP's goodput as a share of
// the rate its sending rhythm alone would give: 4 datagrams of 1366 payload
// bytes per 1 ms cycle, about 5.46 MB/s (acknowledgements, and a cycle that
// used its quota with more allowed, start the next cycle sooner). The label
// sums up CPU per MB of both ends and goodput of both transports.
//
// The impaired path puts the lossy relay between the ZUDP ends: 0.5% of the
// datagrams dropped and 20 ms added to every datagram, in each direction.
// TCP has no counterpart there: a user-space relay terminates TCP on both
// sides and so hides loss and delay from the sender, so only ZUDP is measured
// on that path.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "ArborModules/ZUDP/ZUDPSender.h"
#include "Support/ZBenchSink.h"
#include "Support/ZUDPRelay.h"

namespace {

constexpr double kCeilingBytesPerSecond = 4.0 * 1366.0 * 1000.0;
constexpr size_t kChunk = 65536;
constexpr double kTimeoutSeconds = 60.0;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double processCPUSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

ZRef<ZSocketEndpoint> loopback(int32_t port) { return ZSocketEndpoint::endpointWithIPv4(htonl(INADDR_LOOPBACK), port); }

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    uint64_t bytes = 0;
    uint64_t transmissions = 0;
    uint64_t newPackets = 0;
};

// A ZSocketZUDP pair, directly or through the relay.
class ZUDPLink {
public:
    ~ZUDPLink() {
        for (ZSocketZUDP* socket : {m_client.get(), m_server.get(), m_listener.get()}) {
            if (socket)
                socket->close();
        }
        m_sink.stop();
    }

    bool open(const ZUDPRelay::Impairment* impairment) {
        m_listener = ZSocketZUDP::socketBoundToEndpoint(loopback(0).get());
        if (!m_listener || m_listener->listen(1).failed())
            return false;
        int32_t port = m_listener->localEndpoint()->port();
        if (impairment) {
            m_relay = std::make_unique<ZUDPRelay>(static_cast<uint16_t>(port), 11);
            m_relay->setImpairment(ZUDPRelay::kToServer, *impairment);
            m_relay->setImpairment(ZUDPRelay::kToClient, *impairment);
            port = m_relay->frontPort();
        }
        m_client = ZSocketZUDP::socketBoundToEndpoint(loopback(0).get());
        if (!m_client || m_client->connect(loopback(port).get()) != kZErrInProgress ||
            m_client->pollWriteWithTimeout(10).failed())
            return false;
        ZRef<ZServerSocket> accepted;
        if (m_listener->acceptWithTimeout(accepted, 10).failed())
            return false;
        m_server.reset(ZConformsTo<ZSocketZUDP>(accepted));
        m_streams[0] = m_client->outputStreamForChannel(1);
        m_streams[1] = m_client->outputStreamForChannel(2);
        if (!m_server || !m_streams[0] || !m_streams[1])
            return false;
        ZSocketZUDP* server = m_server.get();
        m_sink.start([server](uint8_t* buffer, size_t size) -> int64_t {
            uint32_t channel = 0;
            uint64_t count = 0;
            ZResult result = server->readPacket(channel, buffer, size, count);
            if (result == kZErrEmpty) {
                ZResult polled = server->pollReadWithTimeout(0.2);
                return polled.failed() && polled != kZErrEmpty ? -1 : 0;
            }
            return result.ok() ? static_cast<int64_t>(count) : -1;
        });
        return true;
    }

    bool send(uint64_t bytes, Measure& measure) {
        static const std::vector<uint8_t> chunk(kChunk, 0x5a);
        ZRef<ZUDPSender> sender = m_client->sender();
        const uint16_t ids = sender->nextTransmissionId();
        const uint16_t sequences = sender->nextSequence();
        const double cpu = processCPUSeconds();
        const double start = now();
        for (uint64_t sent = 0, i = 0; sent < bytes; ++i) {
            size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - sent));
            if (m_streams[i % 2]->write(chunk.data(), length).failed())
                return false;
            sent += length;
        }
        m_target += bytes;
        if (!m_sink.waitFor(m_target))
            return false;
        measure.seconds += now() - start;
        measure.cpuSeconds += processCPUSeconds() - cpu;
        measure.bytes += bytes;
        measure.transmissions += static_cast<uint16_t>(sender->nextTransmissionId() - ids);
        measure.newPackets += static_cast<uint16_t>(sender->nextSequence() - sequences);
        return true;
    }

private:
    ZRef<ZSocketZUDP> m_listener;
    ZRef<ZSocketZUDP> m_client;
    ZRef<ZSocketZUDP> m_server;
    ZRef<ZOutputStream> m_streams[2];
    std::unique_ptr<ZUDPRelay> m_relay;
    ZBenchSink m_sink;
    uint64_t m_target = 0;
};

// A ZSocket TCP pair on loopback.
class TCPLink {
public:
    ~TCPLink() {
        for (ZServerSocket* socket : {m_client.get(), m_server.get(), m_listener.get()}) {
            if (socket)
                socket->close();
        }
        m_sink.stop();
    }

    bool open() {
        m_listener = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), false);
        if (!m_listener || m_listener->listen(1).failed())
            return false;
        m_client = ZSocket::tcpSocketForFamily(1);
        if (!m_client || m_client->connectWithTimeout(m_listener->localEndpoint().get(), 10).failed())
            return false;
        if (m_listener->acceptWithTimeout(m_server, 10).failed())
            return false;
        ZServerSocket* server = m_server.get();
        m_sink.start([server](uint8_t* buffer, size_t size) -> int64_t {
            uint64_t count = 0;
            ZResult result = server->read(buffer, size, count, nullptr);
            if (result == kZErrEmpty) {
                ZResult polled = server->pollReadWithTimeout(0.2);
                return polled.failed() && polled != kZErrEmpty ? -1 : 0;
            }
            return result.ok() ? static_cast<int64_t>(count) : -1;
        });
        return true;
    }

    bool send(uint64_t bytes, Measure& measure) {
        static const std::vector<uint8_t> chunk(kChunk, 0x5a);
        const double cpu = processCPUSeconds();
        const double start = now();
        for (uint64_t sent = 0; sent < bytes;) {
            size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - sent));
            uint64_t count = 0;
            ZResult result = m_client->write(chunk.data(), length, count, nullptr);
            if (result == kZErrInProgress) {
                if (m_client->pollWriteWithTimeout(kTimeoutSeconds).failed())
                    return false;
                continue;
            }
            if (result.failed())
                return false;
            sent += count;
        }
        m_target += bytes;
        if (!m_sink.waitFor(m_target))
            return false;
        measure.seconds += now() - start;
        measure.cpuSeconds += processCPUSeconds() - cpu;
        measure.bytes += bytes;
        return true;
    }

private:
    ZRef<ZServerSocket> m_listener;
    ZRef<ZServerSocket> m_client;
    ZRef<ZServerSocket> m_server;
    ZBenchSink m_sink;
    uint64_t m_target = 0;
};

double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

void reportZUDP(benchmark::State& state, const Measure& zudp) {
    const double goodput = zudp.seconds > 0 ? static_cast<double>(zudp.bytes) / zudp.seconds : 0;
    state.counters["zudp_MB_per_s"] = goodput / 1e6;
    state.counters["zudp_cpu_ms_per_MB"] = zudp.bytes ? zudp.cpuSeconds * 1e3 / megabytes(zudp.bytes) : 0;
    state.counters["zudp_retransmitted_share"] =
        zudp.transmissions ? static_cast<double>(zudp.transmissions - std::min(zudp.transmissions, zudp.newPackets)) /
                                 static_cast<double>(zudp.transmissions)
                           : 0;
    state.counters["zudp_of_ceiling"] = goodput / kCeilingBytesPerSecond;
    char label[96];
    std::snprintf(label, sizeof(label), "ZUDP at %.0f%% of the %.2f MB/s sending-rhythm ceiling",
                  goodput / kCeilingBytesPerSecond * 100, kCeilingBytesPerSecond / 1e6);
    state.SetLabel(label);
}

void BM_LoopbackZUDPVersusTCP(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    ZUDPLink zudpLink;
    TCPLink tcpLink;
    if (!zudpLink.open(nullptr) || !tcpLink.open()) {
        state.SkipWithError("no loopback pair");
        return;
    }
    Measure zudp;
    Measure tcp;
    for (auto _ : state) {
        if (!zudpLink.send(bytes, zudp)) {
            state.SkipWithError("ZUDP transfer failed");
            return;
        }
        if (!tcpLink.send(bytes, tcp)) {
            state.SkipWithError("TCP transfer failed");
            return;
        }
    }
    reportZUDP(state, zudp);
    const double tcpGoodput = tcp.seconds > 0 ? static_cast<double>(tcp.bytes) / tcp.seconds : 0;
    state.counters["tcp_MB_per_s"] = tcpGoodput / 1e6;
    state.counters["tcp_cpu_ms_per_MB"] = tcp.bytes ? tcp.cpuSeconds * 1e3 / megabytes(tcp.bytes) : 0;
    state.counters["zudp_to_tcp_goodput"] = tcp.seconds > 0 && zudp.seconds > 0 ? tcp.seconds / zudp.seconds : 0;
    const double zudpCPU = zudp.bytes ? zudp.cpuSeconds * 1e3 / megabytes(zudp.bytes) : 0;
    const double tcpCPU = tcp.bytes ? tcp.cpuSeconds * 1e3 / megabytes(tcp.bytes) : 0;
    state.counters["zudp_to_tcp_cpu"] = tcpCPU > 0 ? zudpCPU / tcpCPU : 0;
    char label[160];
    std::snprintf(label, sizeof(label), "CPU ms/MB both ends: ZUDP %.2f, TCP %.2f (x%.1f); MB/s: ZUDP %.0f, TCP %.0f",
                  zudpCPU, tcpCPU, tcpCPU > 0 ? zudpCPU / tcpCPU : 0,
                  zudp.seconds > 0 ? static_cast<double>(zudp.bytes) / zudp.seconds / 1e6 : 0,
                  tcpGoodput / 1e6);
    state.SetLabel(label);
    state.SetBytesProcessed(static_cast<int64_t>(zudp.bytes + tcp.bytes));
}
BENCHMARK(BM_LoopbackZUDPVersusTCP)->Arg(8)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LossyDelayedZUDP(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    ZUDPRelay::Impairment impairment;
    impairment.dropRate = 0.005;
    impairment.delaySeconds = 0.020;
    ZUDPLink zudpLink;
    if (!zudpLink.open(&impairment)) {
        state.SkipWithError("no relayed pair");
        return;
    }
    Measure zudp;
    for (auto _ : state) {
        if (!zudpLink.send(bytes, zudp)) {
            state.SkipWithError("ZUDP transfer failed");
            return;
        }
    }
    reportZUDP(state, zudp);
    state.SetBytesProcessed(static_cast<int64_t>(zudp.bytes));
}
BENCHMARK(BM_LossyDelayedZUDP)->Arg(2)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
