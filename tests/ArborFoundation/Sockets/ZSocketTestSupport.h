// Test helpers for the socket classes: loopback listeners made through the
// library's own factories, a listener that never answers (its queue full),
// threads running a lambda, and a delegate target that logs what it is told.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"

namespace ZSocketTestSupport {

inline bool isNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

inline ZRef<ZSocketAddress> loopback(const char* literal) {
    return ZSocketAddress::addressWithString(ZString::stringWithUTF8String(literal).get());
}

inline ZRef<ZSocketEndpoint> loopbackEndpointFor(const char* literal, int32_t port) {
    return ZSocketEndpoint::endpointWithAddress(loopback(literal).get(), port);
}

// A TCP listener on the loopback address with a port the system chose.
struct Server {
    ZRef<ZServerSocket> socket;
    static Server listening(const char* literal, int32_t backlog = 8) {
        Server server;
        ZRef<ZServerSocket> socket = ZSocket::tcpSocketBoundToEndpoint(loopbackEndpointFor(literal, 0).get(), true);
        if (socket && socket->listen(backlog).ok())
            server.socket = socket;
        return server;
    }
};

// An endpoint on the loopback address where nobody listens: a port the
// system just handed out and that was let go again.
inline ZRef<ZSocketEndpoint> unusedEndpoint(const char* literal) {
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketBoundToEndpoint(loopbackEndpointFor(literal, 0).get(), false);
    ZRef<ZSocketEndpoint> endpoint = socket ? socket->localEndpoint() : nullptr;
    if (socket)
        socket->close();
    return endpoint;
}

// A listener that accepts nothing, with its queue filled: the system then
// drops new connection requests, so a connect to it neither succeeds nor
// fails.
struct SilentListener {
    Server server;
    ZRef<ZSocketEndpoint> target;
    std::vector<ZRef<ZServerSocket>> fillers;
    bool isValid() const { return target && !fillers.empty(); }

    static SilentListener make() {
        SilentListener silent;
        silent.server = Server::listening("127.0.0.1", 0);
        if (!silent.server.socket)
            return silent;
        ZRef<ZSocketEndpoint> target = silent.server.socket->localEndpoint();
        for (int i = 0; i < 64; ++i) {
            ZRef<ZServerSocket> filler = ZSocket::tcpSocketForFamily(1);
            if (!filler)
                return silent;
            ZResult result = filler->connectWithTimeout(target.get(), 0.3);
            silent.fillers.push_back(filler);
            if (result == kZErrTimeout) {
                silent.target = target;  // the queue is full
                return silent;
            }
            if (result.failed())
                return silent;
        }
        return silent;
    }
};

// Reads until n bytes have come, waiting up to 20 s in all.
inline std::string readAll(ZSocket* socket, size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[65536];
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        if (socket->pollReadWithTimeout(0.1).failed())
            continue;
        uint64_t count = 0;
        const size_t want = n - out.size() < sizeof buffer ? n - out.size() : sizeof buffer;
        ZResult result = socket->read(buffer, want, count, nullptr);
        if (result == kZErrEOF || (result.failed() && result != kZErrEmpty))
            break;
        out.append(buffer, count);
    }
    return out;
}

// A thread body as a lambda.
class ZThreadBody : public ZObject {
public:
    explicit ZThreadBody(std::function<void()> body) : m_body(std::move(body)) {}
    void run() { m_body(); }

private:
    std::function<void()> m_body;
};

// A started, registered library thread (it keeps its body alive) running the
// lambda; null when it could not start.
inline ZRef<ZThread> startThread(const char* name, std::function<void()> body) {
    ZRef<ZThreadBody> target(new ZThreadBody(std::move(body)));
    ZRef<ZThread> thread;
    if (ZThread::detachNewThread(thread, ZSelector::createWithMethod(target.get(), &ZThreadBody::run), name,
                                 /*registered=*/true)
            .failed() ||
        thread->start().failed())
        return nullptr;
    return thread;
}

// A delegate target that logs the connect and accept delegates' calls.
class ZEventLog : public ZObject {
public:
    ZRef<ZSelector> connectDelegate() { return ZSelector::createWithMethod(this, &ZEventLog::connected); }
    ZRef<ZSelector> acceptDelegate() { return ZSelector::createWithMethod(this, &ZEventLog::acceptedOne); }

    void connected(ZSocket* socket, ZResult code) {
        m_text += "connect " + std::to_string(code.code()) + (socket ? ";" : " nosocket;");
        ++m_count;
    }
    void acceptedOne(ZServerSocket* server, ZResult code, ZServerSocket* socket) {
        m_text += "accept " + std::to_string(code.code()) + (socket ? " peer;" : " none;");
        ++m_count;
        if (socket)
            accepted.push_back(ZRef<ZServerSocket>(socket));
        if (restartOnAccept && restartLoop && server == restartOnAccept.get()) {
            EXPECT_TRUE(server->startAccepting(restartLoop.get(), acceptDelegate(), nullptr).ok());
        }
    }

    std::string text() const { return m_text; }
    size_t count() const { return m_count; }

    std::vector<ZRef<ZServerSocket>> accepted;
    ZRef<ZServerSocket> restartOnAccept;  // arms the next accept from the delegate
    ZRef<ZRunLoop> restartLoop;

private:
    std::string m_text;
    size_t m_count = 0;
};

}  // namespace ZSocketTestSupport
