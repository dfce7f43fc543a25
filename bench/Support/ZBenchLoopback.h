// Raw TCP plumbing for the benchmarks' natural peers: a connected pair on
// 127.0.0.1, blocking whole-buffer transfers on descriptors, and a blocking
// ping-pong peer echoed by a thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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

}  // namespace ZBench
