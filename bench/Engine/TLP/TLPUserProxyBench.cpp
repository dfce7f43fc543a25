// Channel throughput through the user proxy against a direct link, in the
// same run and on loopback TCP. The direct link is the agent's server
// talking to the viewer itself; through the proxy the bytes cross the
// service in between: a reader for the incoming link, the proxy half, and a
// writer for the outgoing one.
//  - agent to viewer (video): the agent's channel output -> link ->
//    [agent source -> user-to-remote half -> viewer writer -> link] ->
//    viewer reader;
//  - viewer to agent (input): the viewer's channel output -> link ->
//    [viewer source -> remote-to-user half -> agent socket] -> agent reader.
// Each prints proxy_to_direct, the proxied throughput over the direct one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/MTLPTransportCallback.h"
#include "Engine/TLP/Server/TLPServerUserProxyR2U.h"
#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr size_t kWriteSize = 65536;
constexpr double kTimeoutSeconds = 60.0;
constexpr int64_t kChannel = 5;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Counts the channel's bytes where they finally arrive.
class ArrivalCounter : public ZObject, public MTLPTransportCallback {
public:
    static constexpr char kClassName[] = "ArrivalCounter";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<ArrivalCounter, ZObject, MTLPTransportCallback>(this, name);
    }
    void receiveData(int64_t, const void*, uint64_t length) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bytes += length;
        m_changed.notify_all();
    }
    void channelClosed() override {}
    bool waitFor(uint64_t bytes) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(kTimeoutSeconds),
                                  [&] { return m_bytes >= bytes; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_bytes = 0;
};

// One loopback TCP connection: a multichannel writer on one end, a
// multichannel reader on the other, whose channel 5 goes to the handler.
struct Link {
    ZRef<ZServerSocket> client;
    ZRef<ZServerSocket> server;
    ZRef<ZSocketOutputStream> clientOut;
    ZRef<ZSocketInputStream> serverIn;
    ZRef<TLPTransportDest> dest;
    ZRef<TLPTransportSrc> src;

    Link() {
        ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
        ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), false);
        ZBenchRequire(listener && listener->listen(1).ok() ? kZOK : kZErrFail, "listener");
        ZRef<ZSocketEndpoint> at = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(),
                                                                             listener->localEndpoint()->port());
        client = ZSocket::tcpSocketForFamily(1);
        ZBenchRequire(client->connectWithTimeout(at.get(), kTimeoutSeconds), "connect");
        ZBenchRequire(listener->acceptWithTimeout(server, kTimeoutSeconds), "accept");
        listener->close();
        (void)client->setNoDelay();  // as the service's own links
        (void)server->setNoDelay();
        clientOut = ZSocketOutputStream::streamWithSocket(client.get());
        serverIn = ZSocketInputStream::streamWithSocket(server.get());
        dest = TLPTransportDest::create();
        src = TLPTransportSrc::initWithDest(nullptr);
        src->replaceTransportStreams(serverIn.get());
        src->useMultichannel();
    }
    // The writer on the client end (not for a link the proxy writes raw).
    void startWriter() {
        ZBenchRequire(dest->setOutputStream(clientOut.get(), false), "output stream");
        ZBenchRequire(dest->startMultichannel(), "multichannel");
    }
    void startReader(MTLPTransportCallback* handler) {
        src->addChannelHandler(kChannel, handler, nullptr);
        ZBenchRequire(src->start(), "reader");
    }
    ZRef<ZOutputStream> channel() { return dest->multichannelDest()->outputStreamForChannel(kChannel); }
    ~Link() {
        dest->cancel();
        src->cancel();
        client->close();
        server->close();
        src->waitUntilReaderEnds();
    }
};

// Writes the bytes into the channel output and waits until they arrived.
double pushSeconds(ZOutputStream* output, ArrivalCounter& counter, uint64_t bytes, uint64_t& target) {
    std::vector<char> block(kWriteSize, 'v');
    const double start = now();
    for (uint64_t sent = 0; sent < bytes; sent += kWriteSize)
        ZBenchRequire(output->write(block.data(), block.size()), "channel write");
    target += bytes;
    if (!counter.waitFor(target))
        return 0;
    return now() - start;
}

void report(benchmark::State& state, uint64_t bytes, double proxied, double direct) {
    const double n = static_cast<double>(state.iterations());
    state.counters["proxy_MB_per_s"] = proxied > 0 ? bytes * n / proxied / 1e6 : 0;
    state.counters["direct_MB_per_s"] = direct > 0 ? bytes * n / direct / 1e6 : 0;
    state.counters["proxy_to_direct"] = proxied > 0 ? direct / proxied : 0;
}

void BM_AgentToViewerThroughProxyVersusDirect(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    // Direct: the agent's writer straight to the viewer's reader.
    Link direct;
    ZRef<ArrivalCounter> directCounter(new ArrivalCounter);
    direct.startWriter();
    direct.startReader(directCounter.get());
    // Proxied: agent -> service (agent source, U2R) -> viewer.
    Link agentLink;
    Link viewerLink;
    ZRef<ArrivalCounter> proxiedCounter(new ArrivalCounter);
    agentLink.startWriter();
    viewerLink.startWriter();
    viewerLink.startReader(proxiedCounter.get());
    ZRef<TLPServerUserProxyU2R> u2r = TLPServerUserProxyU2R::create(agentLink.src.get(), viewerLink.dest.get());
    agentLink.startReader(u2r.get());
    ZRef<ZOutputStream> directOut = direct.channel();
    ZRef<ZOutputStream> agentOut = agentLink.channel();
    uint64_t directTarget = 0;
    uint64_t proxiedTarget = 0;
    double directSeconds = 0;
    double proxiedSeconds = 0;
    for (auto _ : state) {
        const double d = pushSeconds(directOut.get(), *directCounter, bytes, directTarget);
        const double p = pushSeconds(agentOut.get(), *proxiedCounter, bytes, proxiedTarget);
        if (d <= 0 || p <= 0) {
            state.SkipWithError("bytes did not arrive");
            break;
        }
        directSeconds += d;
        proxiedSeconds += p;
        state.SetIterationTime(p);
    }
    u2r->detach();
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    report(state, bytes, proxiedSeconds, directSeconds);
}
BENCHMARK(BM_AgentToViewerThroughProxyVersusDirect)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ViewerToAgentThroughProxyVersusDirect(benchmark::State& state) {
    const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
    Link direct;
    ZRef<ArrivalCounter> directCounter(new ArrivalCounter);
    direct.startWriter();
    direct.startReader(directCounter.get());
    // Proxied: viewer -> service (viewer source, R2U raw writes) -> agent.
    Link viewerLink;
    Link agentLink;
    ZRef<ArrivalCounter> proxiedCounter(new ArrivalCounter);
    viewerLink.startWriter();
    agentLink.startReader(proxiedCounter.get());
    ZRef<TLPServerUserProxyR2U> r2u = TLPServerUserProxyR2U::create(viewerLink.src.get(), agentLink.src.get(),
                                                                    agentLink.serverIn.get(), agentLink.clientOut.get(),
                                                                    nullptr);
    viewerLink.startReader(r2u.get());
    ZRef<ZOutputStream> directOut = direct.channel();
    ZRef<ZOutputStream> viewerOut = viewerLink.channel();
    uint64_t directTarget = 0;
    uint64_t proxiedTarget = 0;
    double directSeconds = 0;
    double proxiedSeconds = 0;
    for (auto _ : state) {
        const double d = pushSeconds(directOut.get(), *directCounter, bytes, directTarget);
        const double p = pushSeconds(viewerOut.get(), *proxiedCounter, bytes, proxiedTarget);
        if (d <= 0 || p <= 0) {
            state.SkipWithError("bytes did not arrive");
            break;
        }
        directSeconds += d;
        proxiedSeconds += p;
        state.SetIterationTime(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    report(state, bytes, proxiedSeconds, directSeconds);
}
BENCHMARK(BM_ViewerToAgentThroughProxyVersusDirect)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
