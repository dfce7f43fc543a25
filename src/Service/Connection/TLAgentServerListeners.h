// TLAgentServerListeners: the connection server's direct listeners. It keeps
// a TCP listener and one ZUDP listener per local address on the direct port
// as the settings ask (rebuilt only when a port changes), announces each one
// that exists over DNS-SD, and a local websocket listener for the HTTP
// server. An accepted connection is admitted by the allow and deny lists and
// the bounds on direct connections (Limits), then handed to its owner, which
// serves it with a protocol server.
//
// Threads: setters and listenWebSocket come from any thread; listening,
// accepting and publishing run on the owner's thread; a DNS-SD answer may
// come on any thread. Every field belongs to the owner's lock. A published
// service's answer observer is removed when the service is forgotten, so a
// late answer never reaches a released object.
//
// Ownership: the owner (TLAgentServer) holds it and outlives every call to
// it: the owner's thread holds the owner while its loop runs, and the
// listeners and the HTTP server that call in are closed on that loop before
// it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class TLAgentServer;
class ZArray;
class ZBonjourPublisher;
class ZHTTPAsyncServer;
class ZInputStream;
class ZOutputStream;
class ZRunLoop;
class ZServerSocket;
class ZSocketAddress;
class ZSocketEndpoint;
class ZString;

class TLAgentServerListeners : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr int32_t kListenBacklog = 100;
    static constexpr int32_t kDefaultDirectPort = 5850;
    // The party of websocket viewers, which carry no address.
    static constexpr const char* kWebSocketPartyKey = "ws://local";

    static ZRef<TLAgentServerListeners> create(TLAgentServer& owner);
    void* conformsTo(ZClassName name) override;

    // Whether an allow or deny list (strings of numeric addresses) holds
    // the address: same family and bytes; prefixes and names never match.
    static bool addressListContains(const ZArray* list, const ZSocketAddress* address);

    // Before start: what the listeners work with instead of the shared
    // instances (tests). With the owner's lock held.
    void setBonjourPublisherLocked(ZBonjourPublisher* publisher);
    void setInterfaceAddressesLocked(std::function<std::vector<ZRef<ZSocketAddress>>()> provider);

    // A local websocket listener on the port (IPv4, every address), served
    // from the next start: kZOK, -1 when the port is taken, or the listen
    // failure. With the owner's lock held.
    ZResult listenWebSocketLocked(int32_t port);

    // On the owner's thread with its lock held: opens the listeners the
    // settings ask for and starts the websocket server when a websocket
    // listener was made.
    void startLocked(ZRunLoop* runLoop);
    // On the owner's thread with its lock held: closes every listener,
    // stops the websocket server and forgets the published services.
    void stopLocked();

    // With the owner's lock held (state for tests and the report).
    int32_t tcpPortLocked() const;
    int32_t udpPortLocked() const;
    ZRef<ZSocketEndpoint> tcpListenerEndpointLocked() const;
    std::vector<ZRef<ZSocketEndpoint>> udpListenerEndpointsLocked() const;

    // Callbacks (public for the selectors); each takes the owner's lock.
    // startListening follows a change of the settings.
    void startListening();
    void localAccept(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void webSocketAccept(ZHTTPAsyncServer* server, ZObject* request, ZInputStream* input, ZOutputStream* output);
    void bonjourPublished(ZObject* service, ZResult result, ZString* name);

protected:
    explicit TLAgentServerListeners(TLAgentServer& owner);
    ~TLAgentServerListeners() override;

private:
    void startListeningLocked();
    void publishBonjourLocked(bool tcpChanged, bool udpChanged);
    // Forgets a published service; its late answer no longer reaches us (a
    // service lasts until its answer, which may outlive us).
    void dropBonjourServiceLocked(ZRef<ZObject>& service);
    void closeListenersLocked();

    TLAgentServer* m_owner;  // holds us; its lock guards every field below
    ZRef<ZBonjourPublisher> m_publisher;
    bool m_hasPublisher = false;  // m_publisher was set by the owner
    std::function<std::vector<ZRef<ZSocketAddress>>()> m_interfaceAddresses;

    ZRef<ZServerSocket> m_webSocketListener;
    ZRef<ZHTTPAsyncServer> m_httpServer;
    ZRef<ZServerSocket> m_tcpListener;
    int32_t m_tcpPort = -1;
    std::vector<ZRef<ZServerSocket>> m_udpListeners;
    int32_t m_udpPort = -1;
    ZRef<ZObject> m_bonjourTCPService;
    ZRef<ZObject> m_bonjourUDPService;
};
