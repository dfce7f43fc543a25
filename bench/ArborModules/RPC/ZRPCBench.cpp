// The local RPC against its natural peers on loopback TCP, in the same run.
//
// Round trip: a ZRPCClient sends a small dictionary to a ZRPCServer, which
// answers it; the client's message observer sends the next request, so a batch
// of round trips runs between the two RPC threads while the bench thread only
// starts it and waits for its end. The peer is a raw TCP ping-pong of the same
// number of bytes (blocking writes and reads, echoed by a thread). The ratio
// counter is RPC time over raw time. Beside them runs the design's floor: the
// same chained round trips between two threads that each wait with ppoll
// (on the socket and a wake-up eventfd), then recv and send, as one message
// costs a run loop at the least (floor_* counters; ratio_to_floor is ours
// over it).
//
// Other-thread call: the bench thread, which is not the client's RPC thread,
// sends each request and blocks until the client's observer hands it the
// reply (the way a caller outside the RPC thread makes a blocking call).
// Peer: the same raw ping-pong; floor: the caller sends and blocks on an
// eventfd that a ppoll loop reading the replies signals, the echo is a ppoll
// loop too.
//
// Two processes: the server runs in a process of its own (ZRPCEchoPeer, next
// to this program), the chained round trips run as above; the peer is a
// blocking ping-pong against a raw echo in that same process, the floor the
// chained ppoll loops against a ppoll echo there.
//
// Clients: 1, 8 or 64 client threads, each a blocking ping-pong of real
// frames, against a ZRPCServer that answers each message, and against a
// one-thread epoll echo of the same bytes. The counters are round trips per
// second of each and their ratio (server over epoll echo).
//
// Refused connect: the synchronous connector (name resolution of a numeric
// host, a non-blocking socket and its wait) against a bare socket() and
// connect() to the same closed port.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Client and server of one process, each on its own RPC thread (or, given a
// port, a client of a server elsewhere).
class RPCSide : public ZObject {
public:
    RPCSide() : m_request(makeRequest()), m_doneFd(eventfd(0, EFD_CLOEXEC)), m_replyFd(eventfd(0, EFD_CLOEXEC)) {}
    // Starts both ends (only the client when serverPort is above 0) and waits
    // for the connection. Called once this side is held by a reference:
    // observers retain and release it.
    void start(int serverPort = 0) {
        int port = serverPort;
        if (port <= 0) {
            ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), false);
            if (!listener || ZRPCServer::initWithEndpoints(listener.get(), m_server).failed())
                return;
            m_server->messageObservers.add(ZSelector::createWithMethod(this, &RPCSide::serverReceived));
            if (m_server->start().failed())
                return;
            port = listener->localEndpoint()->port();
        }
        m_hasServer = serverPort <= 0;
        m_client = ZRPCClient::clientWithEndpoint(loopback(port).get(), 10);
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
    bool isValid() const {
        return (m_server || !m_hasServer) && m_client && m_doneFd >= 0 && m_replyFd >= 0 && !m_hasFailed;
    }
    void shutdown() {
        if (m_client)
            m_client->stop();
        if (m_server)
            m_server->stop();
        for (int* fd : {&m_doneFd, &m_replyFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    // Round trips made one at a time by the calling thread: it sends and
    // blocks until the client's thread hands over the reply.
    bool callFromThisThread(int rounds) {
        m_isCalling = true;
        for (int i = 0; i < rounds; ++i) {
            if (m_client->sendMessage(m_request.get(), -1).failed())
                return false;
            uint64_t value = 0;
            if (::read(m_replyFd, &value, sizeof(value)) != sizeof(value) || m_hasFailed)
                return false;
        }
        m_isCalling = false;
        return true;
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
        if (m_isCalling) {
            uint64_t one = 1;
            ssize_t written = ::write(m_replyFd, &one, sizeof(one));
            (void)written;
            return;
        }
        if (--m_remaining > 0 && client->sendMessage(m_request.get(), -1).ok())
            return;
        if (m_remaining > 0)
            m_hasFailed = true;
        signal();
    }

    ZRef<ZDictionary> m_request;
    int m_doneFd;
    int m_replyFd;
    bool m_hasServer = true;
    ZRef<ZRPCServer> m_server;
    ZRef<ZRPCClient> m_client;
    std::atomic<int> m_remaining{0};
    std::atomic<bool> m_hasFailed{false};
    std::atomic<bool> m_isCalling{false};
};

void setRatioCounters(benchmark::State& state, int roundsPerIteration, double ours, double theirs) {
    const double rounds = static_cast<double>(state.iterations()) * roundsPerIteration;
    state.SetItemsProcessed(state.iterations() * roundsPerIteration);
    state.counters["rpc_us_per_round_trip"] = rounds > 0 ? ours / rounds * 1e6 : 0;
    state.counters["raw_tcp_us_per_round_trip"] = rounds > 0 ? theirs / rounds * 1e6 : 0;
    state.counters["ratio_to_raw_tcp"] = theirs > 0 ? ours / theirs : 0;
}

// The floor's figure, its ratio to the raw ping-pong and ours to it.
void setFloorCounters(benchmark::State& state, int roundsPerIteration, double ours, double theirs, double floor) {
    const double rounds = static_cast<double>(state.iterations()) * roundsPerIteration;
    state.counters["floor_us_per_round_trip"] = rounds > 0 ? floor / rounds * 1e6 : 0;
    state.counters["floor_ratio_to_raw_tcp"] = theirs > 0 ? floor / theirs : 0;
    state.counters["ratio_to_floor"] = floor > 0 ? ours / floor : 0;
}

// Batches of ours, made by batch(rpc, rounds), alternating with raw TCP
// round trips and, given a hand-off peer, with as many of its round trips.
template <typename Batch>
void rpcVersusRawTCP(benchmark::State& state, Batch batch, bool withHandOff = false) {
    ZRef<RPCSide> rpc(new RPCSide);
    rpc->start();
    if (!rpc->isValid()) {
        rpc->shutdown();
        state.SkipWithError("no RPC connection");
        return;
    }
    ZBench::RawEcho raw(rpc->frameSize());
    std::unique_ptr<ZBench::RawHandOffEcho> handOff;
    if (withHandOff)
        handOff = std::make_unique<ZBench::RawHandOffEcho>(rpc->frameSize());
    if (!raw.isValid() || (handOff && !handOff->isValid())) {
        rpc->shutdown();
        state.SkipWithError("no loopback pair");
        return;
    }
    // The design's floor: the same round trips between ppoll loops (with a
    // hand-off to the calling thread where the calls come from it).
    std::unique_ptr<ZBench::PollPingPong> chainedFloor;
    std::unique_ptr<ZBench::PollHandOff> handOffFloor;
    if (withHandOff)
        handOffFloor = std::make_unique<ZBench::PollHandOff>(rpc->frameSize());
    else
        chainedFloor = std::make_unique<ZBench::PollPingPong>(rpc->frameSize());
    if (!(handOffFloor ? handOffFloor->isValid() : chainedFloor->isValid())) {
        rpc->shutdown();
        state.SkipWithError("no ppoll floor");
        return;
    }
    double ours = 0, theirs = 0, handedOff = 0, floor = 0;
    for (auto _ : state) {
        if (!ZBench::timeAgainstRaw([&](int rounds) { return batch(*rpc, rounds); }, raw, kRounds, ours, theirs)) {
            state.SkipWithError("round trip failed");
            break;
        }
        const double floorSeconds =
            handOffFloor ? ZBench::timeFloor(*handOffFloor, kRounds) : ZBench::timeFloor(*chainedFloor, kRounds);
        if (floorSeconds < 0) {
            state.SkipWithError("floor round trip failed");
            break;
        }
        floor += floorSeconds;
        if (handOff) {
            const double start = now();
            for (int i = 0; i < kRounds; ++i) {
                if (!handOff->roundTrip()) {
                    state.SkipWithError("hand-off round trip failed");
                    break;
                }
            }
            handedOff += now() - start;
        }
    }
    rpc->shutdown();
    setRatioCounters(state, kRounds, ours, theirs);
    setFloorCounters(state, kRounds, ours, theirs, floor);
    if (handOff && handedOff > 0) {
        const double rounds = static_cast<double>(state.iterations()) * kRounds;
        state.counters["raw_handoff_us_per_round_trip"] = rounds > 0 ? handedOff / rounds * 1e6 : 0;
        state.counters["ratio_to_raw_handoff"] = ours / handedOff;
        state.counters["handoff_ratio_to_raw_tcp"] = theirs > 0 ? handedOff / theirs : 0;
    }
}

void BM_RPCRoundTripVersusRawTCP(benchmark::State& state) {
    rpcVersusRawTCP(state, [](RPCSide& rpc, int rounds) { return rpc.runBatch(rounds); });
}
BENCHMARK(BM_RPCRoundTripVersusRawTCP)->UseRealTime()->Iterations(50);

// The calls made from the benchmark's thread, not the RPC thread. Besides
// the raw ping-pong, the raw hand-off peer shows what reading the reply on
// another thread than the caller's costs by itself.
void BM_RPCOtherThreadCallVersusRawTCP(benchmark::State& state) {
    rpcVersusRawTCP(state, [](RPCSide& rpc, int rounds) { return rpc.callFromThisThread(rounds); }, true);
}
BENCHMARK(BM_RPCOtherThreadCallVersusRawTCP)->UseRealTime()->Iterations(50);

// MARK: Two processes

// ZRPCEchoPeer, started from this program's folder; its ports once it
// listens. Its standard input is the pipe whose end stops it.
class EchoPeerProcess {
public:
    EchoPeerProcess() {
        char self[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (length <= 0)
            return;
        std::string path(self, static_cast<size_t>(length));
        path = path.substr(0, path.rfind('/') + 1) + "ZRPCEchoPeer";
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        char* argv[] = {path.data(), nullptr};
        const int spawned = posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_stdin = input[1];
        if (spawned != 0) {
            m_pid = -1;
            ::close(output[0]);
            return;
        }
        FILE* reader = ::fdopen(output[0], "r");
        if (!reader || std::fscanf(reader, "%d %d %d", &m_rpcPort, &m_rawPort, &m_pollPort) != 3)
            m_rpcPort = m_rawPort = m_pollPort = 0;
        if (reader)
            std::fclose(reader);
        else
            ::close(output[0]);
    }
    ~EchoPeerProcess() {
        if (m_stdin >= 0)
            ::close(m_stdin);  // ends the peer
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    EchoPeerProcess(const EchoPeerProcess&) = delete;
    EchoPeerProcess& operator=(const EchoPeerProcess&) = delete;
    bool isValid() const { return m_pid > 0 && m_rpcPort > 0 && m_rawPort > 0 && m_pollPort > 0; }
    int rpcPort() const { return m_rpcPort; }
    int rawPort() const { return m_rawPort; }
    int pollPort() const { return m_pollPort; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_rpcPort = 0;
    int m_rawPort = 0;
    int m_pollPort = 0;
};

void BM_RPCTwoProcessesVersusRawTCP(benchmark::State& state) {
    EchoPeerProcess peer;
    if (!peer.isValid()) {
        state.SkipWithError("no ZRPCEchoPeer beside this program");
        return;
    }
    ZRef<RPCSide> rpc(new RPCSide);
    rpc->start(peer.rpcPort());
    const int rawFd = ZBench::connectLoopback(peer.rawPort());
    if (!rpc->isValid() || rawFd < 0) {
        rpc->shutdown();
        if (rawFd >= 0)
            ::close(rawFd);
        state.SkipWithError("no connection to the peer process");
        return;
    }
    int one = 1;
    ::setsockopt(rawFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // The peer's ppoll echo learns the frame's size first.
    int pollFd = ZBench::connectLoopback(peer.pollPort());
    const uint32_t frameSize = static_cast<uint32_t>(rpc->frameSize());
    const char size[4] = {static_cast<char>(frameSize), static_cast<char>(frameSize >> 8),
                          static_cast<char>(frameSize >> 16), static_cast<char>(frameSize >> 24)};
    if (pollFd >= 0) {
        ::setsockopt(pollFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (!ZBench::sendAll(pollFd, size, sizeof(size))) {
            ::close(pollFd);
            pollFd = -1;
        }
    }
    ZBench::PollPingPong floorLoops(rpc->frameSize(), pollFd);  // owns pollFd
    if (!floorLoops.isValid()) {
        rpc->shutdown();
        ::close(rawFd);
        state.SkipWithError("no ppoll floor");
        return;
    }
    std::string frame(rpc->frameSize(), 'r');
    double ours = 0, theirs = 0, floor = 0;
    for (auto _ : state) {
        const double t0 = now();
        if (!rpc->runBatch(kRounds)) {
            state.SkipWithError("round trip failed");
            break;
        }
        const double t1 = now();
        for (int i = 0; i < kRounds; ++i) {
            if (!ZBench::sendAll(rawFd, frame.data(), frame.size()) ||
                !ZBench::receiveAll(rawFd, frame.data(), frame.size())) {
                state.SkipWithError("raw round trip failed");
                break;
            }
        }
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
        const double floorSeconds = ZBench::timeFloor(floorLoops, kRounds);
        if (floorSeconds < 0) {
            state.SkipWithError("floor round trip failed");
            break;
        }
        floor += floorSeconds;
    }
    rpc->shutdown();
    ::close(rawFd);
    setRatioCounters(state, kRounds, ours, theirs);
    setFloorCounters(state, kRounds, ours, theirs, floor);
}
BENCHMARK(BM_RPCTwoProcessesVersusRawTCP)->UseRealTime()->Iterations(50);

// MARK: Many clients

// One thread echoing, through epoll, whatever each connection sends.
class EpollEcho {
public:
    EpollEcho() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 128) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_epoll < 0 || m_stopFd < 0)
            return;
        watch(m_listener);
        watch(m_stopFd);
        m_thread = std::thread([this] { run(); });
    }
    ~EpollEcho() {
        if (m_thread.joinable()) {
            uint64_t one = 1;
            ssize_t written = ::write(m_stopFd, &one, sizeof(one));
            (void)written;
            m_thread.join();
        }
        for (int fd : {m_listener, m_epoll, m_stopFd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    EpollEcho(const EpollEcho&) = delete;
    EpollEcho& operator=(const EpollEcho&) = delete;
    bool isValid() const { return m_thread.joinable(); }
    int port() const { return m_port; }

private:
    void watch(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }
    void run() {
        std::vector<int> connections;
        epoll_event events[64];
        char buffer[65536];
        for (;;) {
            const int ready = ::epoll_wait(m_epoll, events, 64, -1);
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_stopFd) {
                    for (int connection : connections)
                        ::close(connection);
                    return;
                }
                if (fd == m_listener) {
                    int accepted;
                    while ((accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                        int one = 1;
                        ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                        connections.push_back(accepted);
                        watch(accepted);
                    }
                    continue;
                }
                // Blocking sockets: a readable one returns at once, and the
                // small replies always fit the socket's buffer.
                const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                    continue;
                }
                if (!ZBench::sendAll(fd, buffer, static_cast<size_t>(got)))
                    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            }
        }
    }

    int m_listener = -1;
    int m_epoll = -1;
    int m_stopFd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Client threads, each with a blocking connection of its own, making their
// round trips of the same frame at once.
class ClientCrowd {
public:
    ClientCrowd(int port, int count, const std::string& frame) : m_frame(frame) {
        for (int i = 0; i < count; ++i) {
            const int fd = ZBench::connectLoopback(port);
            if (fd < 0)
                break;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            m_fds.push_back(fd);
        }
        m_isValid = static_cast<int>(m_fds.size()) == count;
    }
    ~ClientCrowd() {
        for (int fd : m_fds)
            ::close(fd);
    }
    ClientCrowd(const ClientCrowd&) = delete;
    ClientCrowd& operator=(const ClientCrowd&) = delete;
    bool isValid() const { return m_isValid; }
    // Every client makes rounds round trips; false when one failed.
    bool run(int rounds) {
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        threads.reserve(m_fds.size());
        for (int fd : m_fds) {
            threads.emplace_back([&, fd] {
                std::string buffer = m_frame;
                for (int i = 0; i < rounds; ++i) {
                    if (!ZBench::sendAll(fd, buffer.data(), buffer.size()) ||
                        !ZBench::receiveAll(fd, buffer.data(), buffer.size())) {
                        failed = true;
                        return;
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        return !failed;
    }

private:
    std::string m_frame;
    std::vector<int> m_fds;
    bool m_isValid = false;
};

// The answering end: a ZRPCServer sending each message back.
class EchoServer : public ZObject {
public:
    bool start() {
        ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), false);
        if (!listener || ZRPCServer::initWithEndpoints(listener.get(), m_server).failed())
            return false;
        m_server->messageObservers.add(ZSelector::createWithMethod(this, &EchoServer::received));
        m_port = listener->localEndpoint()->port();
        return m_server->start().ok();
    }
    void stop() {
        if (m_server)
            m_server->stop();
    }
    int port() const { return m_port; }

protected:
    ~EchoServer() override { stop(); }

private:
    void received(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message) {
        server->sendMessageToClient(client, message);
    }
    ZRef<ZRPCServer> m_server;
    int m_port = 0;
};

void BM_RPCServerClientsVersusEpollEcho(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const int rounds = std::max(25, 400 / clients);
    ZRef<ZMutableData> frame = ZMutableData::dataWithCapacity(256);
    ZRef<ZMutableData> body = ZPropertyList::binaryDataWithPropertyList(makeRequest().get());
    if (!frame || !body) {
        state.SkipWithError("no frame");
        return;
    }
    const uint32_t bodyLength = static_cast<uint32_t>(body->length());
    const uint8_t header[4] = {static_cast<uint8_t>(bodyLength), static_cast<uint8_t>(bodyLength >> 8),
                               static_cast<uint8_t>(bodyLength >> 16), static_cast<uint8_t>(bodyLength >> 24)};
    (void)frame->appendBytes(header, sizeof(header));
    (void)frame->appendBytes(body->bytes(), body->length());
    const std::string bytes(static_cast<const char*>(frame->bytes()), frame->length());

    ZRef<EchoServer> server(new EchoServer);
    EpollEcho epoll;
    if (!server->start() || !epoll.isValid()) {
        server->stop();
        state.SkipWithError("no server");
        return;
    }
    ClientCrowd rpcClients(server->port(), clients, bytes);
    ClientCrowd epollClients(epoll.port(), clients, bytes);
    if (!rpcClients.isValid() || !epollClients.isValid()) {
        server->stop();
        state.SkipWithError("clients could not connect");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        if (!rpcClients.run(rounds)) {
            state.SkipWithError("round trip failed");
            break;
        }
        const double t1 = now();
        if (!epollClients.run(rounds)) {
            state.SkipWithError("epoll round trip failed");
            break;
        }
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    server->stop();
    const double total = static_cast<double>(state.iterations()) * rounds * clients;
    state.SetItemsProcessed(state.iterations() * rounds * clients);
    state.counters["rpc_round_trips_per_s"] = ours > 0 ? total / ours : 0;
    state.counters["epoll_round_trips_per_s"] = theirs > 0 ? total / theirs : 0;
    // Throughput: above 1 the server answers more than the epoll echo.
    state.counters["ratio_to_epoll"] = ours > 0 ? theirs / ours : 0;
}
BENCHMARK(BM_RPCServerClientsVersusEpollEcho)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Iterations(10);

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
