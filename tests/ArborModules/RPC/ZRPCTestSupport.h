// Shared pieces of the RPC tests: a loopback listener for the server, a
// recorder for the observers of both sides, the frame format for Python
// peers, and waiting with a bound.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCClient.h"
#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"

namespace ZRPCTest {

// Generous bound for what should happen soon.
inline constexpr double kSoonSeconds = 20.0;

inline ZRef<ZString> str(const char* text) { return ZString::stringWithUTF8String(text); }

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
        {str(name).get(), str("msg").get(), ZNumber::numberWithInt(n).get(), str("n").get(), nullptr});
}

inline std::string nameOf(ZDictionary* message) {
    ZRef<ZString> name = message ? message->stringForKey(str("msg").get()) : nullptr;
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
    static int32_t nOf(ZDictionary* message) { return message ? message->intForKey(str("n").get()) : 0; }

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
