// TLUserServer: the agent's loopback server for the service's user proxy. It
// listens on 127.0.0.1 at a port the system chooses, on a thread
// "TLUserServer" with a run loop of its own, and serves every accepted
// connection with a protocol server in mode 0 (no hello, no encryption,
// multichannel at once, method 0 only): the service has already
// authenticated the viewer. It answers the service's system-login requests
// itself and hands ask-the-user requests to the ask observers (the agent
// application's consent prompt).
//
// Peers: any local process can reach the port, so a connection is served
// only when the kernel's socket table names its owner as one of the trusted
// users (root and this process's effective user unless set otherwise); any
// other connection is closed unserved. A failed accept is tried again after a
// pause that doubles up to kMaxAcceptRetryDelay.
//
// Threads: createLocalSocket, localEndpoint, the setters and stop come from
// the application's thread; accepting runs on the user-server thread. m_lock
// guards every field; observers are told with it released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class TLAgentSettings;
class TLPServer;
class TLPServerAuthCredentials;
class TLPServerParams;
class TLUserServerEndpoint;
class ZRunLoop;
class ZSelector;
class ZServerSocket;
class ZSocketEndpoint;
class ZString;
class ZThread;

class TLUserServer : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr int32_t kListenBacklog = 100;
    static constexpr double kAcceptRetryDelay = 0.05;
    static constexpr double kMaxAcceptRetryDelay = 2.0;

    // Takes the endpoint to listen on from the provider (127.0.0.1, port 0).
    static ZRef<TLUserServer> create(TLUserServerEndpoint* provider);
    void* conformsTo(ZClassName name) override;

    // Binds, listens and starts the thread. -1 (logged "failed to create
    // socket %s") when the socket cannot be made or bound.
    ZResult createLocalSocket();
    // "ip://127.0.0.1:" and the port the system chose; null before
    // createLocalSocket.
    ZRef<ZString> localEndpoint();
    // The agent's RPC client, handed to every server as its `agent`.
    void setRPCClient(ZObject* client);
    void setSettings(TLAgentSettings* settings);
    // The users whose connections are served.
    void setTrustedUserIds(std::vector<uint32_t> userIds);
    // Ends the thread; every server is stopped. Idempotent. Once it returns
    // no observer is told anything more (unless it is called from an
    // observer, which then may still be told by other threads).
    void stop();

    // Performed (user server, protocol server, credentials) for an
    // ask-the-user request; the observer answers through the protocol
    // server's handleUserAuthResponse.
    void addAskObserver(ZRef<ZSelector> observer);
    // Told (user server) when the set of servers changes.
    ZCallbackList changeObservers;
    void removeObserversForTarget(const MObject* target);

    // The servers now serving.
    std::vector<ZRef<TLPServer>> servers();
    // The parameters of a server of this user server, or null.
    ZRef<TLPServerParams> parametersOfServer(TLPServer* server);

    // Callbacks (public for the selectors).
    void run();
    void acceptFinished(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void retryAccept();
    void askingAuth(TLPServer* server, TLPServerAuthCredentials* credentials);
    void serverEnded(TLPServer* server, ZResult result);

protected:
    TLUserServer() = default;
    ~TLUserServer() override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    struct Entry {
        ZRef<TLPServer> server;
        ZRef<TLPServerParams> params;
    };

    void startAccepting();
    // Whether the kernel names a trusted user as the owner of the peer.
    bool isTrustedPeer(ZServerSocket* socket);
    ZResult serveLocked(ZServerSocket* socket);
    // Brackets a call out from a server's thread; false once stopping.
    bool beginCallOutLocked();
    void endCallOut();

    std::recursive_mutex m_lock;  // guards every field below
    ZRef<ZSocketEndpoint> m_endpoint;
    ZRef<ZServerSocket> m_listener;
    ZRef<ZRunLoop> m_runLoop;
    ZRef<ZThread> m_thread;
    ZRef<ZObject> m_rpcClient;
    ZRef<TLAgentSettings> m_settings;
    std::vector<uint32_t> m_trustedUserIds;
    std::vector<Entry> m_servers;
    std::vector<ZRef<ZSelector>> m_askObservers;
    double m_acceptRetryDelay = kAcceptRetryDelay;
    bool m_isStopping = false;
    int m_callOuts = 0;  // calls out from servers' threads under way
    std::condition_variable_any m_callOutsDone;
};
