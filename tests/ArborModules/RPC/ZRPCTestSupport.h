// Shared pieces of the RPC tests: a loopback listener for the server, a
// recorder for the observers of both sides, the frame format for Python
// peers, and waiting with a bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCClient.h"
#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "Support/ZTestStrings.h"

namespace ZRPCTest {

// Generous bound for what should happen soon.
inline constexpr double kSoonSeconds = 20.0;


inline ZRef<ZSocketEndpoint> loopback(int32_t port) {
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithIPv4(htonl(INADDR_LOOPBACK));
    return ZSocketEndpoint::endpointWithAddress(address.get(), port);
}

// A server listening on 127.0.0.1 with a free port (out), or null.
inline ZRef<ZRPCServer> loopbackServer(int32_t& port) {
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), /*reuseAddress=*/false);
    if (!socket)
        return nullptr;
    ZRef<ZRPCServer> server;
    if (ZRPCServer::initWithEndpoints(socket.get(), server).failed())
        return nullptr;
    ZRef<ZSocketEndpoint> local = socket->localEndpoint();
    port = local ? local->port() : 0;
    return port > 0 ? server : nullptr;
}

// {"msg": name} plus one integer under "n".
inline ZRef<ZMutableDictionary> message(const char* name, int32_t n = 0) {
    return ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {ZTestString(name).get(), ZTestString("msg").get(), ZNumber::numberWithInt(n).get(), ZTestString("n").get(), nullptr});
}

inline std::string nameOf(ZDictionary* message) {
    ZRef<ZString> name = message ? message->stringForKey(ZTestString("msg").get()) : nullptr;
    return name ? name->UTF8String() : "";
}

// Records what the observers of a client or a server are told, and lets the
// test wait for it. Observers run on the RPC threads.
class Recorder : public ZObject {
public:
    struct Event {
        std::string kind;    // "connected", "message", "failure", "disconnected"
        int32_t code = 0;
        std::string name;    // a message's "msg"
        int32_t n = 0;       // a message's "n"
        ZRef<ZRPCServerClient> client;
    };

    void observe(ZRPCClient* client) {
        client->connectionObservers.add(ZSelector::createWithMethod(this, &Recorder::clientConnected));
        client->messageObservers.add(ZSelector::createWithMethod(this, &Recorder::clientMessage));
        client->failureObservers.add(ZSelector::createWithMethod(this, &Recorder::clientFailure));
    }
    void observe(ZRPCServer* server) {
        server->clientConnectedObservers.add(ZSelector::createWithMethod(this, &Recorder::serverConnected));
        server->messageObservers.add(ZSelector::createWithMethod(this, &Recorder::serverMessage));
        server->clientDisconnectedObservers.add(ZSelector::createWithMethod(this, &Recorder::serverDisconnected));
        server->failureObservers.add(ZSelector::createWithMethod(this, &Recorder::serverFailure));
    }

    // Performed on the RPC thread after each recorded message (may be empty).
    std::function<void(ZRPCServer*, ZRPCServerClient*, ZDictionary*)> onServerMessage;
    std::function<void(ZRPCClient*, ZDictionary*)> onClientMessage;

    std::vector<Event> events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    size_t count(const std::string& kind) {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t n = 0;
        for (const Event& e : m_events)
            n += e.kind == kind;
        return n;
    }
    // The first event of the kind, waiting up to the seconds; false on time-out.
    bool waitFor(const std::string& kind, size_t howMany = 1, double seconds = kSoonSeconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            size_t n = 0;
            for (const Event& e : m_events)
                n += e.kind == kind;
            return n >= howMany;
        });
    }
    Event first(const std::string& kind) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Event& e : m_events) {
            if (e.kind == kind)
                return e;
        }
        return {};
    }

private:
    void record(Event event) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    static int32_t nOf(ZDictionary* message) { return message ? message->intForKey(ZTestString("n").get()) : 0; }

    void clientConnected(ZRPCClient*, ZResult result) { record({"connected", result.code(), "", 0, nullptr}); }
    void clientMessage(ZRPCClient* client, ZDictionary* message) {
        record({"message", 0, nameOf(message), nOf(message), nullptr});
        if (onClientMessage)
            onClientMessage(client, message);
    }
    void clientFailure(ZRPCClient*, ZResult code) { record({"failure", code.code(), "", 0, nullptr}); }
    void serverConnected(ZRPCServer*, ZRPCServerClient* client) {
        record({"connected", 0, "", 0, ZRef<ZRPCServerClient>(client)});
    }
    void serverMessage(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message) {
        record({"message", 0, nameOf(message), nOf(message), ZRef<ZRPCServerClient>(client)});
        if (onServerMessage)
            onServerMessage(server, client, message);
    }
    void serverDisconnected(ZRPCServer*, ZRPCServerClient* client) {
        record({"disconnected", 0, "", 0, ZRef<ZRPCServerClient>(client)});
    }
    void serverFailure(ZRPCServer*, ZResult code) { record({"failure", code.code(), "", 0, nullptr}); }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Collects the debug output at level 3 while it is alive, and lets a test
// wait for a line to appear.
class LogWaiter {
public:
    LogWaiter() : m_level(ZDebugLevel()) {
        ZDebugSetLevel(3);
        ZDebugSetWriter(&LogWaiter::write, this);
    }
    ~LogWaiter() {
        ZDebugSetWriter(nullptr, nullptr);
        ZDebugSetLevel(m_level);
    }
    LogWaiter(const LogWaiter&) = delete;
    LogWaiter& operator=(const LogWaiter&) = delete;

    std::string text() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    size_t count(const std::string& needle) {
        std::lock_guard<std::mutex> guard(m_lock);
        return countLocked(needle);
    }
    // Waits until the needle has appeared howMany times; false on time-out.
    bool waitFor(const std::string& needle, size_t howMany = 1, double seconds = kSoonSeconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return countLocked(needle) >= howMany; });
    }

private:
    size_t countLocked(const std::string& needle) const {
        size_t n = 0;
        for (size_t at = m_text.find(needle); at != std::string::npos; at = m_text.find(needle, at + needle.size()))
            ++n;
        return n;
    }
    static void write(void* context, const char* utf8, size_t length) {
        auto* self = static_cast<LogWaiter*>(context);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_text.append(utf8, length);
        self->m_changed.notify_all();
    }

    const int32_t m_level;
    std::mutex m_lock;  // guards m_text
    std::condition_variable m_changed;
    std::string m_text;
};

// A peer on a plain blocking socket, for tests that must control exactly
// what reaches the server and when. Every wait is bounded.
class RawPeer {
public:
    // Connects to 127.0.0.1:port. owner >= 0 (root only): the socket is made
    // under that file-system user id, so the server sees that user at the
    // other end. receiveBuffer > 0 shrinks the receive buffer first.
    explicit RawPeer(int32_t port, int64_t owner = -1, int receiveBuffer = 0) {
        int previous = -1;
        if (owner >= 0)
            previous = setfsuid(static_cast<uid_t>(owner));
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (owner >= 0)
            (void)setfsuid(static_cast<uid_t>(previous));  // the thread's own again
        if (m_fd < 0)
            return;
        if (receiveBuffer > 0)
            (void)setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));  // a hint
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        timeval timeout{static_cast<time_t>(kSoonSeconds), 0};
        if (m_fd >= 0)
            (void)setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));  // bounds sendBytes
    }
    ~RawPeer() {
        if (m_fd >= 0)
            close(m_fd);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool isConnected() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    bool sendBytes(const void* bytes, size_t length) {
        const auto* next = static_cast<const uint8_t*>(bytes);
        while (length > 0) {
            const ssize_t sent = send(m_fd, next, length, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            next += sent;
            length -= static_cast<size_t>(sent);
        }
        return true;
    }
    // The frame of the message: the length field and the binary list.
    static std::string frame(ZDictionary* message) {
        ZRef<ZMutableData> body = ZPropertyList::binaryDataWithPropertyList(message);
        const uint32_t length = body ? static_cast<uint32_t>(body->length()) : 0;
        std::string bytes = {static_cast<char>(length), static_cast<char>(length >> 8),
                             static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
        if (body)
            bytes.append(static_cast<const char*>(body->bytes()), body->length());
        return bytes;
    }
    bool sendMessage(ZDictionary* message) {
        const std::string bytes = frame(message);
        return sendBytes(bytes.data(), bytes.size());
    }
    // The next message, or null when none came within the seconds.
    ZRef<ZDictionary> readMessage(double seconds = kSoonSeconds) {
        std::string head;
        std::string body;
        if (!readExactly(head, 4, seconds))
            return nullptr;
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = length << 8 | static_cast<uint8_t>(head[static_cast<size_t>(i)]);
        if (!readExactly(body, length, seconds))
            return nullptr;
        ZRef<ZObject> decoded = ZPropertyList::propertyListWithBytes(body.data(), body.size());
        return ZRef<ZDictionary>(ZConformsTo<ZDictionary>(decoded.get()));
    }
    // True when the server ends the connection within the seconds; nothing
    // it sent is read meanwhile.
    bool waitForClose(double seconds = kSoonSeconds) {
        pollfd entry{m_fd, POLLRDHUP, 0};
        return poll(&entry, 1, static_cast<int>(seconds * 1000)) == 1 &&
               (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    bool readExactly(std::string& out, size_t length, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        out.resize(length);
        size_t have = 0;
        while (have < length) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) != 1)
                return false;
            const ssize_t got = recv(m_fd, out.data() + have, length - have, 0);
            if (got <= 0)
                return false;
            have += static_cast<size_t>(got);
        }
        return true;
    }

    int m_fd = -1;
};

// The frame helpers of the Python peers: send(sock, obj) and recv(sock).
inline const char* kPythonFraming = R"PY(
import plistlib, socket, struct, sys
def send(s, obj):
    body = plistlib.dumps(obj, fmt=plistlib.FMT_BINARY)
    s.sendall(struct.pack('<I', len(body)) + body)
def readn(s, n):
    data = b''
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data
def recv(s):
    head = readn(s, 4)
    if head is None:
        return None
    (n,) = struct.unpack('<I', head)
    body = readn(s, n)
    return None if body is None else plistlib.loads(body)
)PY";

}  // namespace ZRPCTest
