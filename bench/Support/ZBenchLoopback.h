// Raw TCP plumbing for the benchmarks' natural peers: a connected pair on
// 127.0.0.1, blocking whole-buffer transfers on descriptors, a blocking
// ping-pong peer echoed by a thread, and the floor of a loop design: the
// same ping-pong between threads that each wait with ppoll, then recv and
// send (one ppoll, one recv and one send a message, as our loops do).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

namespace ZBench {

// A connected TCP pair on 127.0.0.1 with Nagle off; {-1, -1} on failure.
inline std::pair<int, int> loopbackPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {-1, -1};
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return {-1, -1};
    int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return {client, server};
}

// A port on 127.0.0.1 that was free a moment ago (bound, then released).
inline int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// A blocking TCP socket connected to 127.0.0.1 at the port; -1 on failure.
inline int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

inline bool sendAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

inline bool receiveAll(int fd, char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::recv(fd, bytes, length, 0);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The raw peer of a round trip: frameSize bytes written and read back with
// blocking calls, echoed by a thread of its own.
class RawEcho {
public:
    explicit RawEcho(size_t frameSize) : m_buffer(frameSize, 'r'), m_echoBuffer(frameSize, '\0') {
        std::tie(m_client, m_server) = loopbackPair();
        if (m_client < 0)
            return;
        m_thread = std::thread([this] {
            while (receiveAll(m_server, m_echoBuffer.data(), m_echoBuffer.size()) &&
                   sendAll(m_server, m_echoBuffer.data(), m_echoBuffer.size())) {
            }
        });
    }
    ~RawEcho() {
        if (m_client >= 0) {
            ::shutdown(m_client, SHUT_RDWR);
            m_thread.join();
            ::close(m_client);
            ::close(m_server);
        }
    }
    RawEcho(const RawEcho&) = delete;
    RawEcho& operator=(const RawEcho&) = delete;
    bool isValid() const { return m_client >= 0; }
    bool roundTrip() {
        return sendAll(m_client, m_buffer.data(), m_buffer.size()) &&
               receiveAll(m_client, m_buffer.data(), m_buffer.size());
    }

private:
    std::string m_buffer, m_echoBuffer;
    int m_client = -1, m_server = -1;
    std::thread m_thread;
};

// The raw peer of a reply handed over between threads: the caller writes
// frameSize bytes and blocks on an event descriptor while a reader thread of
// its own reads the echo back and signals it. This is the least a call costs
// when its reply is read on another thread than the caller's, as the RPC
// client reads every reply on its own thread.
class RawHandOffEcho {
public:
    explicit RawHandOffEcho(size_t frameSize)
        : m_buffer(frameSize, 'h'), m_replied(::eventfd(0, EFD_CLOEXEC)) {
        std::tie(m_client, m_server) = loopbackPair();
        if (m_client < 0 || m_replied < 0)
            return;
        m_echo = std::thread([this] {
            std::string echoed(m_buffer.size(), '\0');
            while (receiveAll(m_server, echoed.data(), echoed.size()) &&
                   sendAll(m_server, echoed.data(), echoed.size())) {
            }
        });
        m_reader = std::thread([this] {
            std::string reply(m_buffer.size(), '\0');
            while (receiveAll(m_client, reply.data(), reply.size())) {
                const uint64_t one = 1;
                if (::write(m_replied, &one, sizeof(one)) != sizeof(one))
                    break;
            }
        });
    }
    ~RawHandOffEcho() {
        if (m_reader.joinable()) {
            ::shutdown(m_client, SHUT_RDWR);
            m_reader.join();
            m_echo.join();
        }
        for (int fd : {m_client, m_server, m_replied}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    RawHandOffEcho(const RawHandOffEcho&) = delete;
    RawHandOffEcho& operator=(const RawHandOffEcho&) = delete;
    bool isValid() const { return m_reader.joinable(); }
    bool roundTrip() {
        uint64_t count = 0;
        return sendAll(m_client, m_buffer.data(), m_buffer.size()) &&
               ::read(m_replied, &count, sizeof(count)) == sizeof(count);
    }

private:
    std::string m_buffer;
    int m_client = -1, m_server = -1, m_replied = -1;
    std::thread m_echo, m_reader;
};

// MARK: The ppoll floor

inline void signalEvent(int fd) {
    const uint64_t one = 1;
    ssize_t written = ::write(fd, &one, sizeof(one));
    (void)written;
}

inline bool awaitEvent(int fd) {
    uint64_t count = 0;
    return ::read(fd, &count, sizeof(count)) == sizeof(count);
}

// One end of the floor: a thread that waits with ppoll on a non-blocking
// socket and on a wake-up eventfd (as a run loop's poll set does), takes
// whole frames with recv and hands each to onFrame. The socket and the
// eventfd are its own; the thread ends when the eventfd is signalled with
// stopping set, or the socket ends.
class PollLoopThread {
public:
    template <typename OnFrame>
    PollLoopThread(int socket, size_t frameSize, OnFrame onFrame)
        : m_socket(socket), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_frame(frameSize, 'f') {
        if (m_socket < 0 || m_wakeFd < 0)
            return;
        ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this, onFrame] {
            size_t have = 0;
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            for (;;) {
                if (::ppoll(fds, 2, nullptr, nullptr) < 0)
                    continue;
                if (fds[1].revents) {
                    uint64_t count = 0;
                    ssize_t got = ::read(m_wakeFd, &count, sizeof(count));
                    (void)got;
                    if (m_isStopping.load(std::memory_order_acquire))
                        return;
                    onFrame(*this, /*woken=*/true);
                }
                if (!fds[0].revents)
                    continue;
                const ssize_t got = ::recv(m_socket, m_frame.data() + have, m_frame.size() - have, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                    return;
                have += got > 0 ? static_cast<size_t>(got) : 0;
                if (have < m_frame.size())
                    continue;
                have = 0;
                onFrame(*this, /*woken=*/false);
            }
        });
    }
    ~PollLoopThread() {
        if (m_thread.joinable()) {
            m_isStopping.store(true, std::memory_order_release);
            signalEvent(m_wakeFd);
            m_thread.join();
        }
        for (int fd : {m_socket, m_wakeFd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    PollLoopThread(const PollLoopThread&) = delete;
    PollLoopThread& operator=(const PollLoopThread&) = delete;
    bool isValid() const { return m_thread.joinable(); }
    void wake() { signalEvent(m_wakeFd); }
    // Sends the frame, waiting with ppoll while the socket is full.
    bool send() { return sendFrom(m_socket, m_frame.data(), m_frame.size()); }
    int socket() const { return m_socket; }
    static bool sendFrom(int fd, const char* bytes, size_t length) {
        while (length > 0) {
            const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
            if (n < 0 && errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                ::ppoll(&out, 1, nullptr, nullptr);
                continue;
            }
            if (n <= 0)
                return false;
            bytes += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_socket;
    int m_wakeFd;
    std::string m_frame;
    std::atomic<bool> m_isStopping{false};
    std::thread m_thread;
};

// The floor's answering end: echoes every frame from its ppoll loop.
class PollEchoServer {
public:
    PollEchoServer(int socket, size_t frameSize)
        : m_loop(socket, frameSize, [](PollLoopThread& loop, bool woken) {
              if (!woken)
                  loop.send();
          }) {}
    bool isValid() const { return m_loop.isValid(); }

private:
    PollLoopThread m_loop;
};

// The floor of a chained round trip (the RPC bench's and the framing
// bench's): a client ppoll loop sends the next frame when the echo of the
// last comes in, the server ppoll loop echoes; the calling thread only
// starts a batch and waits for its end. Given a socket connected elsewhere,
// only the client end runs here.
class PollPingPong {
public:
    explicit PollPingPong(size_t frameSize, int connected = -1) : m_doneFd(::eventfd(0, EFD_CLOEXEC)) {
        int client = connected, server = -1;
        if (connected < 0)
            std::tie(client, server) = loopbackPair();
        if (server >= 0)
            m_server = std::make_unique<PollEchoServer>(server, frameSize);
        m_client = std::make_unique<PollLoopThread>(client, frameSize, [this](PollLoopThread& loop, bool woken) {
            if (!woken && m_remaining.fetch_sub(1, std::memory_order_acq_rel) <= 1) {
                signalEvent(m_doneFd);
                return;
            }
            if (!loop.send())
                signalEvent(m_doneFd);
        });
    }
    ~PollPingPong() {
        m_client.reset();
        m_server.reset();
        if (m_doneFd >= 0)
            ::close(m_doneFd);
    }
    PollPingPong(const PollPingPong&) = delete;
    PollPingPong& operator=(const PollPingPong&) = delete;
    bool isValid() const { return m_doneFd >= 0 && m_client->isValid() && (!m_server || m_server->isValid()); }
    bool roundTrips(int rounds) {
        m_remaining.store(rounds, std::memory_order_release);
        m_client->wake();
        return awaitEvent(m_doneFd) && m_remaining.load(std::memory_order_acquire) <= 0;
    }

private:
    int m_doneFd;
    std::atomic<int> m_remaining{0};
    std::unique_ptr<PollEchoServer> m_server;
    std::unique_ptr<PollLoopThread> m_client;
};

// The floor of a call from another thread: the caller sends and blocks on
// an eventfd; a client ppoll loop reads the reply and signals it; the server
// ppoll loop echoes.
class PollHandOff {
public:
    explicit PollHandOff(size_t frameSize) : m_frame(frameSize, 'c'), m_replied(::eventfd(0, EFD_CLOEXEC)) {
        auto [client, server] = loopbackPair();
        m_server = std::make_unique<PollEchoServer>(server, frameSize);
        m_client = std::make_unique<PollLoopThread>(client, frameSize, [this](PollLoopThread&, bool woken) {
            if (!woken)
                signalEvent(m_replied);
        });
    }
    ~PollHandOff() {
        m_client.reset();
        m_server.reset();
        if (m_replied >= 0)
            ::close(m_replied);
    }
    PollHandOff(const PollHandOff&) = delete;
    PollHandOff& operator=(const PollHandOff&) = delete;
    bool isValid() const { return m_replied >= 0 && m_client->isValid() && m_server->isValid(); }
    bool roundTrips(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            if (!PollLoopThread::sendFrom(m_client->socket(), m_frame.data(), m_frame.size()) ||
                !awaitEvent(m_replied))
                return false;
        }
        return true;
    }

private:
    std::string m_frame;
    int m_replied;
    std::unique_ptr<PollEchoServer> m_server;
    std::unique_ptr<PollLoopThread> m_client;
};

// Times batches of ours (ours(rounds) answers whether they all came back)
// alternating with as many raw round trips, so that machine noise falls on
// both alike; adds the seconds of each to oursSeconds and rawSeconds. False
// when a batch of ours failed.
template <typename Ours>
bool timeAgainstRaw(Ours&& ours, RawEcho& raw, int rounds, double& oursSeconds, double& rawSeconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    if (!ours(rounds))
        return false;
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < rounds; ++i)
        raw.roundTrip();
    const Clock::time_point t2 = Clock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    return true;
}

// Seconds that rounds round trips of a floor take (roundTrips(rounds) answers
// whether they all came back), or a negative number when they failed.
template <typename Floor>
double timeFloor(Floor& floor, int rounds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    if (!floor.roundTrips(rounds))
        return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace ZBench
