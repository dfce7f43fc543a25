// The service's state broadcast to 50 checked-in agents against the RPC
// transport alone sending the same frames, in the same run.
//
// Ours: the cloud agent changes state (it starts or stops), the agents' RPC
// server builds the state message for each checked-in agent and hands it to
// its transport. The peer: a bare ZRPCServer with 50 connected clients is
// handed one prepared copy of the same state dictionary for each client.
// Each side's time runs from the trigger until every agent socket has read
// its whole frame; the batches alternate, so that machine noise falls on
// both alike. The ratio counter is ours over the peer's (goal: at most 1.2).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "Service/RPC/TLAgentRPCServer.h"
#include "Service/Cloud/TLAgent.h"
#include "Support/ZBenchLoopback.h"

namespace {

constexpr int kAgents = 50;
constexpr int kBroadcasts = 20;  // per batch
constexpr double kSetupSeconds = 20;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

ZRef<ZString> str(const char* text) { return ZString::stringWithUTF8String(text); }

ZRef<ZServerSocket> listener() {
    ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddressString(str("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> socket = endpoint ? ZSocket::tcpSocketBoundToEndpoint(endpoint.get(), true) : nullptr;
    return socket && socket->listen(kAgents).ok() ? socket : nullptr;
}

// The agents' ends: blocking sockets connected to the port.
struct Agents {
    std::vector<int> fds;

    ~Agents() {
        for (int fd : fds)
            ::close(fd);
    }
    bool connect(int port) {
        for (int i = 0; i < kAgents; ++i) {
            const int fd = ZBench::connectLoopback(port);
            if (fd < 0)
                return false;
            fds.push_back(fd);
        }
        return true;
    }
    // One framed binary property list to every agent.
    bool sendToAll(ZDictionary* message) {
        ZRef<ZMutableData> body = ZPropertyList::binaryDataWithPropertyList(message);
        if (!body)
            return false;
        const uint32_t length = static_cast<uint32_t>(body->length());
        std::string frame(reinterpret_cast<const char*>(&length), 4);
        frame.append(static_cast<const char*>(body->bytes()), body->length());
        for (int fd : fds) {
            if (!ZBench::sendAll(fd, frame.data(), frame.size()))
                return false;
        }
        return true;
    }
    // Reads one whole frame from every agent; the last one's body in last.
    bool readOneEach(std::string* last = nullptr) {
        std::string body;
        for (int fd : fds) {
            uint32_t length = 0;
            if (!ZBench::receiveAll(fd, reinterpret_cast<char*>(&length), 4) || length > (1u << 24))
                return false;
            body.resize(length);
            if (!ZBench::receiveAll(fd, body.data(), length))
                return false;
        }
        if (last)
            *last = body;
        return true;
    }
};

ZRef<ZDictionary> checkInMessage() {
    return ZMutableDictionary::dictionaryWithObjectsAndKeys({str("updateState").get(), str("msg").get(),
                                                             str("1").get(), str("systemSessionID").get(),
                                                             str("remoteControl").get(), str("role").get(), nullptr});
}

// The bare transport and the clients it reports, collected on its thread.
class Transport : public ZObject {
public:
    bool start(ZServerSocket* socket) {
        if (ZRPCServer::initWithEndpoints(socket, m_server).failed())
            return false;
        m_server->clientConnectedObservers.add(ZSelector::createWithMethod(this, &Transport::connected));
        return m_server->start().ok();
    }
    bool waitForClients() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kSetupSeconds),
                                  [&] { return m_clients.size() == kAgents; });
    }
    void sendToAll(ZDictionary* message) {
        for (const ZRef<ZRPCServerClient>& client : m_clients)
            m_server->sendMessageToClient(client.get(), message);
    }
    void stop() {
        if (m_server)
            m_server->stop();
        m_clients.clear();
    }

protected:
    ~Transport() override { stop(); }

private:
    void connected(ZRPCServer*, ZRPCServerClient* client) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_clients.emplace_back(client);
        m_changed.notify_all();
    }

    ZRef<ZRPCServer> m_server;
    std::mutex m_lock;  // guards m_clients while clients connect
    std::condition_variable m_changed;
    std::vector<ZRef<ZRPCServerClient>> m_clients;
};

void BM_StateBroadcastVersusTransportAlone(benchmark::State& state) {
    // Ours: 50 agents checked in with the agents' RPC server.
    ZRef<ZServerSocket> ourSocket = listener();
    ZRef<TLAgentRPCServer> server;
    if (!ourSocket || TLAgentRPCServer::create(ourSocket.get(), str("com.quorvel.telvaneagentwin32").get(),
                                               str("1.5.2.12569/D").get(), nullptr, server)
                          .failed()) {
        state.SkipWithError("no agents' RPC server");
        return;
    }
    Agents ourAgents;
    ZRef<ZDictionary> checkIn = checkInMessage();
    if (!ourAgents.connect(ourSocket->localEndpoint()->port()) || !ourAgents.sendToAll(checkIn.get())) {
        server->shutdownAgents(/*sendShutdown=*/false);
        state.SkipWithError("agents did not connect");
        return;
    }
    // The check-ins are handled on this thread's run loop; each agent gets
    // its state.
    const double deadline = now() + kSetupSeconds;
    while (server->cloudAgent()->sessionAgents()->count() < kAgents && now() < deadline)
        (void)ZRunLoop::mainRunLoop()->runUntil(0.01);  // a slice; the count decides
    std::string stateFrame;
    if (server->cloudAgent()->sessionAgents()->count() < kAgents || !ourAgents.readOneEach(&stateFrame)) {
        server->shutdownAgents(/*sendShutdown=*/false);
        state.SkipWithError("agents did not check in");
        return;
    }
    ZRef<ZObject> decoded = ZPropertyList::propertyListWithBytes(stateFrame.data(), stateFrame.size());
    ZRef<ZDictionary> stateMessage(ZConformsTo<ZDictionary>(decoded.get()));

    // The peer: the same number of clients on a bare transport.
    ZRef<ZServerSocket> peerSocket = listener();
    ZRef<Transport> transport(new Transport);
    Agents peerAgents;
    if (!stateMessage || !peerSocket || !transport->start(peerSocket.get()) ||
        !peerAgents.connect(peerSocket->localEndpoint()->port()) || !peerAgents.sendToAll(checkIn.get()) ||
        !transport->waitForClients()) {
        transport->stop();
        server->shutdownAgents(/*sendShutdown=*/false);
        state.SkipWithError("no peer transport");
        return;
    }

    double ours = 0, theirs = 0;
    bool isRunning = false;
    for (auto _ : state) {
        const double t0 = now();
        for (int i = 0; i < kBroadcasts; ++i) {
            // A state change: every checked-in agent is sent the state.
            isRunning = !isRunning;
            if (isRunning)
                server->cloudAgent()->start();
            else
                server->cloudAgent()->stop();
            if (!ourAgents.readOneEach()) {
                state.SkipWithError("broadcast not received");
                break;
            }
        }
        const double t1 = now();
        for (int i = 0; i < kBroadcasts; ++i) {
            transport->sendToAll(stateMessage.get());
            if (!peerAgents.readOneEach()) {
                state.SkipWithError("peer frames not received");
                break;
            }
        }
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    transport->stop();
    server->shutdownAgents(/*sendShutdown=*/false);
    const double broadcasts = static_cast<double>(state.iterations()) * kBroadcasts;
    state.SetItemsProcessed(state.iterations() * kBroadcasts * kAgents);
    state.counters["frame_bytes"] = static_cast<double>(stateFrame.size() + 4);
    state.counters["ours_us_per_broadcast"] = broadcasts > 0 ? ours / broadcasts * 1e6 : 0;
    state.counters["transport_us_per_broadcast"] = broadcasts > 0 ? theirs / broadcasts * 1e6 : 0;
    state.counters["ratio_to_transport"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_StateBroadcastVersusTransportAlone)->UseRealTime()->Iterations(30);

}  // namespace
