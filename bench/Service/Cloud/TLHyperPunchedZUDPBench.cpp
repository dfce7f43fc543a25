// ZUDP over a punched socket across real NAT against TCP between the same
// network namespaces, in the same run.
//
// Three namespaces: the viewer (10.66.1.2) behind a NAT namespace that
// masquerades port-preserving (10.66.1.1 inside, 10.66.2.1 outside) with
// nftables, and the computer outside (10.66.2.2). The viewer's UDP socket is
// punched as the cloud connection's client role does it (the local NAT
// punch with time-to-live 5, then a datagram to the computer), and ZUDP
// runs over it to a ZUDP listener outside; TCP connects across the same NAT.
// Each iteration moves a block one way, viewer to computer, over each;
// reported: goodput of both and ZUDP's over TCP's. Needs root (namespaces,
// nftables); otherwise the benchmark reports an error and does not run.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "Service/Cloud/TLHyperNATPunch.h"
#include "Support/ZBenchSink.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZThreadNetworkNamespace.h"

namespace {

constexpr size_t kChunk = 65536;
constexpr double kTimeoutSeconds = 60.0;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

ZRef<ZSocketEndpoint> at(const char* address, int32_t port) {
    return ZSocketEndpoint::endpointWithAddressString(ZString::stringWithUTF8String(address).get(), port);
}

// The viewer, the NAT and the outside namespaces, removed again at the end.
class NATPath {
public:
    NATPath() {
        const std::string stem = "tvb" + std::to_string(getpid());
        viewer = stem + "v";
        nat = stem + "n";
        outside = stem + "o";
        const std::vector<std::string> commands = {
            "ip netns add " + viewer,
            "ip netns add " + nat,
            "ip netns add " + outside,
            "ip link add v0 netns " + viewer + " type veth peer name v1 netns " + nat,
            "ip link add v2 netns " + nat + " type veth peer name v3 netns " + outside,
            "ip -n " + viewer + " addr add 10.66.1.2/24 dev v0",
            "ip -n " + nat + " addr add 10.66.1.1/24 dev v1",
            "ip -n " + nat + " addr add 10.66.2.1/24 dev v2",
            "ip -n " + outside + " addr add 10.66.2.2/24 dev v3",
            "ip -n " + viewer + " link set lo up",
            "ip -n " + viewer + " link set v0 up",
            "ip -n " + nat + " link set v1 up",
            "ip -n " + nat + " link set v2 up",
            "ip -n " + outside + " link set v3 up",
            "ip -n " + viewer + " route add default via 10.66.1.1",
            "ip netns exec " + nat + " sysctl -qw net.ipv4.ip_forward=1",
        };
        for (const std::string& command : commands)
            if (!ZRunPeerCommand("timeout 30 " + command + " 2>&1").ok)
                return;
        const std::string path = ZWriteTemporaryFile(
            "table ip tvnat {\n chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n"
            "  oifname \"v2\" masquerade\n }\n}\n");
        isReady = !path.empty() && ZRunPeerCommand("timeout 30 ip netns exec " + nat + " nft -f " + path).ok;
        if (!path.empty())
            std::remove(path.c_str());
    }
    ~NATPath() {
        for (const std::string& name : {viewer, nat, outside})
            (void)ZRunPeerCommand("ip netns delete " + name + " 2>/dev/null");  // links and rules go with it
    }
    std::string viewer, nat, outside;
    bool isReady = false;
};

// Writes the bytes through the write call, waiting on the socket when full.
bool writeAll(ZServerSocket* socket, uint64_t bytes) {
    static const std::vector<uint8_t> chunk(kChunk, 0x5a);
    for (uint64_t sent = 0; sent < bytes;) {
        uint64_t count = 0;
        const ZResult result =
            socket->write(chunk.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - sent)), count, nullptr);
        if (result == kZErrInProgress) {
            if (socket->pollWriteWithTimeout(kTimeoutSeconds).failed())
                return false;
            continue;
        }
        if (result.failed())
            return false;
        sent += count;
    }
    return true;
}

int64_t readSome(ZServerSocket* socket, uint8_t* buffer, size_t size) {
    uint64_t count = 0;
    const ZResult result = socket->read(buffer, size, count, nullptr);
    if (result == kZErrEmpty || result == kZErrInProgress || result.code() == -102) {
        const ZResult polled = socket->pollReadWithTimeout(0.2);
        return polled.failed() && polled != kZErrEmpty && polled.code() != -102 ? -1 : 0;
    }
    return result.ok() ? static_cast<int64_t>(count) : -1;
}

void BM_PunchedZUDPVersusTCPAcrossNAT(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    NATPath path;
    if (!path.isReady) {
        state.SkipWithError("no network namespaces or nftables here (needs root)");
        return;
    }
    ZRef<ZSocketZUDP> listener;
    ZRef<ZServerSocket> tcpListener;
    {
        ZThreadNetworkNamespace outside(path.outside);
        if (outside.isInside()) {
            listener = ZSocketZUDP::socketBoundToEndpoint(at("10.66.2.2", 0).get());
            tcpListener = ZSocket::tcpSocketBoundToEndpoint(at("10.66.2.2", 0).get(), false);
        }
    }
    ZRef<ZServerSocket> udp;
    ZRef<ZServerSocket> tcpClient;
    {
        ZThreadNetworkNamespace viewer(path.viewer);
        if (viewer.isInside()) {
            udp = ZSocket::udpSocketBoundToEndpoint(at("0.0.0.0", 0).get());
            tcpClient = ZSocket::tcpSocketForFamily(1);
        }
    }
    if (!listener || !tcpListener || !udp || !tcpClient || listener->listen(1).failed() ||
        tcpListener->listen(1).failed()) {
        state.SkipWithError("cannot open the sockets in the namespaces");
        return;
    }
    // The client role's punch of its own NAT, then the first datagram out.
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<TLHyperNATPunch> punch = TLHyperNATPunch::create(
        ZSocketAddress::addressWithString(ZString::stringWithUTF8String("10.66.2.1").get()).get(),
        TLHyperNATPunch::kFirstPort, TLHyperNATPunch::kPortCount, udp.get(), TLHyperNATPunch::kTTL);
    if (!punch) {
        state.SkipWithError("no punch");
        return;
    }
    punch->start(loop.get());
    punch->stop();
    ZRef<ZSocketZUDP> client = ZSocketZUDP::socketWithUDPSocket(udp.get());
    ZRef<ZServerSocket> server;
    ZRef<ZServerSocket> tcpServer;
    if (!client || client->connect(listener->localEndpoint().get()) != kZErrInProgress ||
        client->pollWriteWithTimeout(10).failed() || listener->acceptWithTimeout(server, 10).failed() ||
        tcpClient->connectWithTimeout(tcpListener->localEndpoint().get(), 10).failed() ||
        tcpListener->acceptWithTimeout(tcpServer, 10).failed()) {
        state.SkipWithError("cannot connect across the NAT");
        return;
    }
    ZBenchSink zudpSink;
    ZBenchSink tcpSink;
    ZServerSocket* zudpServer = server.get();
    ZServerSocket* tcpSide = tcpServer.get();
    zudpSink.start([zudpServer](uint8_t* b, size_t n) { return readSome(zudpServer, b, n); });
    tcpSink.start([tcpSide](uint8_t* b, size_t n) { return readSome(tcpSide, b, n); });
    double zudpSeconds = 0, tcpSeconds = 0;
    uint64_t moved = 0;
    for (auto _ : state) {
        moved += bytes;
        double start = now();
        if (!writeAll(client.get(), bytes) || !zudpSink.waitFor(moved)) {
            state.SkipWithError("ZUDP transfer failed");
            break;
        }
        zudpSeconds += now() - start;
        start = now();
        if (!writeAll(tcpClient.get(), bytes) || !tcpSink.waitFor(moved)) {
            state.SkipWithError("TCP transfer failed");
            break;
        }
        tcpSeconds += now() - start;
    }
    for (ZServerSocket* socket : {static_cast<ZServerSocket*>(client.get()), server.get(), tcpClient.get(),
                                  tcpServer.get(), tcpListener.get()})
        if (socket)
            socket->close();
    listener->close();
    zudpSink.stop();
    tcpSink.stop();
    const double zudpRate = zudpSeconds > 0 ? static_cast<double>(moved) / zudpSeconds / 1e6 : 0;
    const double tcpRate = tcpSeconds > 0 ? static_cast<double>(moved) / tcpSeconds / 1e6 : 0;
    state.counters["zudp_MB_per_s"] = zudpRate;
    state.counters["tcp_MB_per_s"] = tcpRate;
    state.counters["zudp_to_tcp_goodput"] = tcpRate > 0 ? zudpRate / tcpRate : 0;
    char label[128];
    std::snprintf(label, sizeof(label), "across NAT, MB/s: ZUDP %.1f, TCP %.1f (ZUDP/TCP %.3f)", zudpRate, tcpRate,
                  tcpRate > 0 ? zudpRate / tcpRate : 0);
    state.SetLabel(label);
}
BENCHMARK(BM_PunchedZUDPVersusTCPAcrossNAT)->Arg(4)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
