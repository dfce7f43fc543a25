// The local RPC against its natural peers on loopback TCP, in the same run.
//
// Round trip: a ZRPCClient sends a small dictionary to a ZRPCServer, which
// answers it; the client's message observer sends the next request, so a batch
// of round trips runs between the two RPC threads while the bench thread only
// starts it and waits for its end. The peer is a raw TCP ping-pong of the same
// number of bytes (blocking writes and reads, echoed by a thread). The ratio
// counter is RPC time over raw time.
//
// Refused connect: the synchronous connector (name resolution of a numeric
// host, a non-blocking socket and its wait) against a bare socket() and
// connect() to the same closed port.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCClient.h"
#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "ArborModules/Sockets/ZSocketConnector.h"
#include "Support/ZBenchLoopback.h"

namespace {

constexpr int kRounds = 200;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

ZRef<ZString> str(const char* text) { return ZString::stringWithUTF8String(text); }

ZRef<ZSocketEndpoint> loopback(int32_t port) {
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithIPv4(htonl(INADDR_LOOPBACK));
    return ZSocketEndpoint::endpointWithAddress(address.get(), port);
}

// A typical request: its name, a sequence number and a short parameter.
ZRef<ZDictionary> makeRequest() {
    return ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {str("updateState").get(), str("msg").get(), ZNumber::numberWithInt(1).get(), str("sessionId").get(),
         str("user").get(), str("userName").get(), nullptr});
}

// Client and server of one process, each on its own RPC thread.
class RPCSide : public ZObject {
public:
    RPCSide() : m_request(makeRequest()), m_doneFd(eventfd(0, EFD_CLOEXEC)) {}
    // Starts both ends and waits for the connection. Called once this side is
    // held by a reference: observers retain and release it.
    void start() {
        ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), false);
        if (!listener || ZRPCServer::initWithEndpoints(listener.get(), m_server).failed())
            return;
        m_server->messageObservers.add(ZSelector::createWithMethod(this, &RPCSide::serverReceived));
        if (m_server->start().failed())
            return;
        m_client = ZRPCClient::clientWithEndpoint(loopback(listener->localEndpoint()->port()).get(), 10);
        m_client->connectionObservers.add(ZSelector::createWithMethod(this, &RPCSide::connected));
        m_client->messageObservers.add(ZSelector::createWithMethod(this, &RPCSide::clientReceived));
        m_client->failureObservers.add(ZSelector::createWithMethod(this, &RPCSide::failed));
        if (m_client->start().failed()) {
            m_hasFailed = true;  // no connection report will come
            return;
        }
        uint64_t value = 0;
        if (::read(m_doneFd, &value, sizeof(value)) != sizeof(value))
            m_hasFailed = true;
    }
    bool isValid() const { return m_server && m_client && m_doneFd >= 0 && !m_hasFailed; }
    void shutdown() {
        if (m_client)
            m_client->stop();
        if (m_server)
            m_server->stop();
        if (m_doneFd >= 0)
            ::close(m_doneFd);
        m_doneFd = -1;
    }
    bool runBatch(int rounds) {
        m_remaining = rounds;
        if (m_client->sendMessage(m_request.get(), -1).failed())
            return false;
        uint64_t value = 0;
        return ::read(m_doneFd, &value, sizeof(value)) == sizeof(value) && !m_hasFailed;
    }
    size_t frameSize() const {
        ZRef<ZMutableData> body = ZPropertyList::binaryDataWithPropertyList(m_request.get());
        return 4 + (body ? body->length() : 0);
    }

protected:
    ~RPCSide() override { shutdown(); }

private:
    void signal() {
        uint64_t one = 1;
        ssize_t written = ::write(m_doneFd, &one, sizeof(one));
        (void)written;
    }
    void connected(ZRPCClient*, ZResult result) {
        m_hasFailed = result.failed();
        signal();
    }
    void failed(ZRPCClient*, ZResult) {
        m_hasFailed = true;
        signal();
    }
    void serverReceived(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message) {
        server->sendMessageToClient(client, message);
    }
    void clientReceived(ZRPCClient* client, ZDictionary*) {
        if (--m_remaining > 0 && client->sendMessage(m_request.get(), -1).ok())
            return;
        if (m_remaining > 0)
            m_hasFailed = true;
        signal();
    }

    ZRef<ZDictionary> m_request;
    int m_doneFd;
    ZRef<ZRPCServer> m_server;
    ZRef<ZRPCClient> m_client;
    std::atomic<int> m_remaining{0};
    std::atomic<bool> m_hasFailed{false};
};

// Alternating batches, so that machine noise falls on both alike.
void BM_RPCRoundTripVersusRawTCP(benchmark::State& state) {
    ZRef<RPCSide> rpc(new RPCSide);
    rpc->start();
    if (!rpc->isValid()) {
        rpc->shutdown();
        state.SkipWithError("no RPC connection");
        return;
    }
    ZBench::RawEcho raw(rpc->frameSize());
    if (!raw.isValid()) {
        rpc->shutdown();
        state.SkipWithError("no loopback pair");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        if (!rpc->runBatch(kRounds)) {
            state.SkipWithError("round trip failed");
            break;
        }
        const double t1 = now();
        for (int i = 0; i < kRounds; ++i)
            raw.roundTrip();
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    rpc->shutdown();
    const double rounds = static_cast<double>(state.iterations()) * kRounds;
    state.SetItemsProcessed(state.iterations() * kRounds);
    state.counters["rpc_us_per_round_trip"] = rounds > 0 ? ours / rounds * 1e6 : 0;
    state.counters["raw_tcp_us_per_round_trip"] = rounds > 0 ? theirs / rounds * 1e6 : 0;
    state.counters["ratio_to_raw_tcp"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_RPCRoundTripVersusRawTCP)->UseRealTime()->Iterations(50);

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int closedPort() { return ZBench::freePort(); }

bool rawConnectRefused(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool isRefused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
                           errno == ECONNREFUSED;
    ::close(fd);
    return isRefused;
}

void BM_ConnectorRefusedVersusRawConnect(benchmark::State& state) {
    const int port = closedPort();
    ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(str("127.0.0.1").get(), port);
    constexpr int kConnects = 20;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        for (int i = 0; i < kConnects; ++i) {
            ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
            if (connector->connectToEndpoint(target.get(), 5, nullptr) != kZErrConnectionRefused) {
                state.SkipWithError("connector: not refused");
                return;
            }
        }
        const double t1 = now();
        for (int i = 0; i < kConnects; ++i) {
            if (!rawConnectRefused(port)) {
                state.SkipWithError("raw: not refused");
                return;
            }
        }
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double connects = static_cast<double>(state.iterations()) * kConnects;
    state.SetItemsProcessed(state.iterations() * kConnects);
    state.counters["connector_us_per_refusal"] = connects > 0 ? ours / connects * 1e6 : 0;
    state.counters["raw_us_per_refusal"] = connects > 0 ? theirs / connects * 1e6 : 0;
    state.counters["ratio_to_raw_connect"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ConnectorRefusedVersusRawConnect)->UseRealTime()->Iterations(20);

}  // namespace
