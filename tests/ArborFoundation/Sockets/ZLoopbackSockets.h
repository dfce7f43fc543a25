// Test helpers for socket and run-loop stream tests: connected TCP pairs and
// UDP sockets on 127.0.0.1 (port 0, so the system picks a free one), raw byte
// helpers on descriptors, and a way to run a loop on the test's own thread
// until something has happened.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

namespace ZLoopback {

// Generous bound for anything that should happen "soon".
inline constexpr double kSoonSeconds = 20.0;

// A listening TCP socket on 127.0.0.1 with a free port; -1 on failure.
inline int listenTCP(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A TCP connection to 127.0.0.1:port (blocking connect); -1 on failure.
inline int connectTCP(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Both ends of one TCP connection on 127.0.0.1.
struct TCPPair {
    ZRef<ZSocket> mine;  // the end the code under test uses
    ZRef<ZSocket> peer;  // the end the test drives by hand
    bool isValid() const { return mine && peer; }
    int peerFd() const { return peer->nativeHandle(); }
    int mineFd() const { return mine->nativeHandle(); }
};

inline TCPPair makeTCPPair() {
    TCPPair pair;
    int port = 0;
    int listener = listenTCP(&port);
    if (listener < 0)
        return pair;
    int client = connectTCP(port);
    int server = client >= 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    if (server >= 0) {
        int one = 1;
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    pair.mine = ZSocket::socketWithDescriptor(client);
    pair.peer = ZSocket::socketWithDescriptor(server);
    return pair;
}

// A UDP socket bound to 127.0.0.1 with a free port.
inline ZRef<ZSocket> makeUDPSocket(int* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return nullptr;
    }
    *port = ntohs(address.sin_port);
    return ZSocket::socketWithDescriptor(fd);
}

inline ZRef<ZSocketEndpoint> loopbackEndpoint(int port) {
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithIPv4(htonl(INADDR_LOOPBACK));
    return ZSocketEndpoint::endpointWithAddress(address.get(), port);
}

// Writes every byte, blocking; false on failure.
inline bool sendAll(int fd, const void* bytes, size_t length) {
    const auto* next = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::send(fd, next, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            pollfd entry{fd, POLLOUT, 0};
            ::poll(&entry, 1, 1000);
            continue;
        }
        if (n <= 0)
            return false;
        next += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
inline bool sendAll(int fd, const std::string& bytes) { return sendAll(fd, bytes.data(), bytes.size()); }

// Reads exactly length bytes, waiting up to seconds in all; what arrived.
inline std::string receiveExactly(int fd, size_t length, double seconds = kSoonSeconds) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[65536];
    while (out.size() < length && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        size_t want = length - out.size();
        ssize_t n = ::recv(fd, buffer, want < sizeof(buffer) ? want : sizeof(buffer), MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Runs the loop on this thread in short slices until done() answers true or
// the time runs out; answers done()'s last answer.
inline bool runUntil(ZRunLoop* loop, const std::function<bool()>& done, double seconds = kSoonSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        EXPECT_TRUE(loop->runUntil(0.01).ok());
    }
    return true;
}

// Runs the loop for a while, for checks that something does not happen.
inline void runFor(ZRunLoop* loop, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline)
        EXPECT_TRUE(loop->runUntil(0.01).ok());
}

// A string of n bytes that differ along its length, so misplaced bytes show.
inline std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace ZLoopback
