// TLAgentServer: the service's incoming-connection server. On a thread
// "TLAgentServer" with a run loop of its own it listens for viewers directly
// (a TCP listener and one ZUDP listener per local address, on the direct
// port), admits their addresses by the allow and deny lists, serves each
// with a protocol server in service mode, decides its authentication
// (access code, system login, session token, the local user's consent),
// bans parties that keep failing, and hands each authenticated viewer to
// the agent of its session, starting one through the kickstarter when none
// has checked in.
//
// Parties: bans, the one-second delay after a failure and the set of
// parties that authenticated are keyed by the viewer's scheme and address
// ("tcp://192.0.2.1"), never its port, so a viewer cannot shed a ban by
// reconnecting; websocket viewers, which carry no address, share one key.
//
// Slots: direct connections are bounded in all, and those that have not
// authenticated yet also per client address, so that one address holding
// idle connections cannot keep the others out until the authentication
// deadline drops them.
//
// Threads: the interface operations come from any thread; listeners,
// protocol servers and timers run on the server's thread; a protocol server
// reports authentication requests on its reader thread. m_lock guards every
// field. Calls into protocol servers and observers are queued under the lock
// (deferLocked) and made once it is released, so no protocol server's lock
// is ever requested while ours is held by a call out, and a system-login
// check (which may stall for seconds) holds no lock at all. What is read of
// a protocol server under our lock (its state, intent, authentication,
// start time, relay port, selected session) it answers without its own
// lock: a connection busy with its I/O never holds up the others.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Sockets/ZPendingConnectionLimit.h"
#include "Service/Connection/MTLAgentServer.h"

class TLAgentConnNotifier;
class TLAgentKickstarter;
class TLAgentServerAuthRequest;
class TLAgentServerSessionInfo;
class TLAgentSettings;
class TLATimeBan;
class TLGSConnection;
class TLHyperConnection;
class TLPClock;
class TLPServer;
class TLPServerAuthCredentials;
class TLPServerParams;
class ZAppNap;
class ZArray;
class ZBonjourPublisher;
class ZData;
class ZDictionary;
class ZHTTPAsyncServer;
class ZInputStream;
class ZMutableArray;
class ZNotification;
class ZOutputStream;
class ZRunLoop;
class ZServerSocket;
class ZSocketAddress;
class ZSocketEndpoint;
class ZString;
class ZSystemSession;
class ZSystemSessionsManager;
class ZThread;

class TLAgentServer : public ZObject, public MTLAgentServer {
    Z_DECLARE_CLASS();

public:
    // Results sent to viewers.
    static constexpr int32_t kWrongCredentials = -1;
    static constexpr int32_t kTokenNotFound = -2;
    static constexpr int32_t kNoAgent = -3;
    static constexpr int32_t kAgentStartFailed = -4;
    static constexpr int32_t kAskRefused = -5;
    static constexpr int32_t kNoSession = -6;
    static constexpr int32_t kLockNotImplemented = -7;
    static constexpr int32_t kBanned = -8;
    static constexpr int32_t kNoUserSession = -9;
    static constexpr int32_t kNoLogonServer = -13;
    static constexpr int32_t kSessionLimit = -10138;

    static constexpr int32_t kListenBacklog = 100;
    // A failure of any party holds back the requests of unknown parties for
    // this long (boundary included).
    static constexpr int64_t kAuthDelay = 1000000;
    // Requests held back at once; more are answered kBanned.
    static constexpr size_t kMaxPendingAuths = 64;
    // Parties remembered as authenticated, and for how long after their
    // last success.
    static constexpr size_t kMaxAuthenticatedParties = 4096;
    static constexpr int64_t kAuthenticatedPartyLifetime = 3600LL * 1000000;
    // Direct connections served at once; more are closed unserved.
    static constexpr size_t kMaxDirectServers = 512;
    // Direct connections not yet authenticated from one client address;
    // more from it are closed unserved.
    static constexpr size_t kMaxUnauthenticatedPerAddress = ZPendingConnectionLimit::kDefaultPerAddress;
    // A direct viewer not authenticated this long after its accept is
    // dropped.
    static constexpr int64_t kAuthenticationDeadline = 60LL * 1000000;
    static constexpr int32_t kDefaultDirectPort = 5850;
    static constexpr int64_t kDefaultReconnectTimeout = 60;

    // The run-loop timers' periods in seconds (tests shorten them).
    struct Timings {
        double pendingAuth = 1.0;  // one held-back request per tick
        double agentWait = 60.0;   // a viewer's wait for its agent
        double sessionExpiry = 1.0;
        double hyperFail = 120.0;  // a cloud connection's time to settle
    };

    // The bounds on direct connections (tests lower them).
    struct Limits {
        size_t maxDirectServers = kMaxDirectServers;
        size_t maxUnauthenticatedPerAddress = kMaxUnauthenticatedPerAddress;
    };

    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    // MTLAgentServer.
    void start() override;
    void stop() override;
    ZResult performSessionAction(const ZString* sessionToken, const ZString* action,
                                 const ZString* requesterSessionID, bool isPrivileged) override;
    void connectHyper(const ZString* token, const ZArray* tunnels, ZObject* gatewaySessionID,
                      const ZDictionary* params, const ZDictionary* info) override;
    void setSessionAgents(ZDictionary* agents) override;
    void setSettings(TLAgentSettings* settings, bool usesSessionAgents, bool isAgentless) override;
    void setLocalServices(ZArray* services) override;
    ZCallbackList& sessionsObservers() override { return m_sessionsObservers; }
    ZCallbackList& wantsAuthObservers() override { return m_wantsAuthObservers; }
    ZCallbackList& lockWorkstationObservers() override { return m_lockWorkstationObservers; }

    // A local websocket listener on the port (IPv4, every address), served
    // from the next start: kZOK, -1 when the port is taken, or the listen
    // failure. Its viewers carry no address: they share one party key.
    ZResult listenWebSocket(int32_t port);
    static constexpr const char* kWebSocketPartyKey = "ws://local";

    // The DNS-SD text record this computer is announced with: the unique id
    // (none: an empty entry), the system's tag, and "tlp=1" / "tlp_ft=1"
    // for the rights offered.
    static ZRef<ZData> bonjourTXTRecord(const ZString* uniqueID, bool allowsRemoteControl, bool allowsFileTransfer);

    // Before start: what the server works with instead of the shared
    // instances (tests).
    void setClock(TLPClock* clock);
    void setSessionsManager(ZSystemSessionsManager* sessions);
    void setKickstarter(TLAgentKickstarter* kickstarter);
    void setBonjourPublisher(ZBonjourPublisher* publisher);
    void setKeepAwake(ZAppNap* keepAwake);
    // The gateway connection the connection report goes to (default: the
    // shared one).
    void setGatewayConnection(TLGSConnection* gateway);
    // The local addresses the ZUDP listeners bind to (default: every address
    // of the interfaces that are up, loopback excluded).
    void setInterfaceAddresses(std::function<std::vector<ZRef<ZSocketAddress>>()> provider);
    void setTimings(const Timings& timings);
    void setLimits(const Limits& limits);

    // State for tests and the report.
    int32_t tcpPort();
    int32_t udpPort();
    ZRef<ZSocketEndpoint> tcpListenerEndpoint();
    std::vector<ZRef<ZSocketEndpoint>> udpListenerEndpoints();
    size_t directServerCount();
    // The protocol servers now serving, cloud ones first.
    std::vector<ZRef<TLPServer>> servers();
    size_t sessionInfoCount();
    size_t authQueueCount();
    // Cloud connections still settling.
    size_t pendingHyperCount();
    ZRef<ZArray> connectionRecords();

    // Whether an allow or deny list (strings of numeric addresses) holds
    // the address: same family and bytes; prefixes and names never match.
    static bool addressListContains(const ZArray* list, const ZSocketAddress* address);
    // "tcp://192.0.2.1" from "tcp://192.0.2.1:5850" (IPv6 in brackets keeps
    // them); other texts are their own key.
    static std::string partyKeyForURL(const ZString* peerURL);

    // Callbacks (public for the selectors).
    void threadMain();
    void startListening();
    void localAccept(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void webSocketAccept(ZHTTPAsyncServer* server, ZObject* request, ZInputStream* input, ZOutputStream* output);
    void bonjourPublished(ZObject* service, ZResult result, ZString* name);
    void checkSessionLimit(TLPServer* server);
    void didReceiveAuthRequest(TLPServer* server, TLPServerAuthCredentials* credentials);
    void requestUserAgent(TLPServer* server, TLPServerAuthCredentials* credentials);
    void didReceiveAskAuthResponse(TLPServer* server, int32_t result);
    void serverStateChanged(TLPServer* server, int32_t state);
    void serverFinished(TLPServer* server, ZResult result);
    void pendingAuthTimerFired();
    void sessionExpiryTimerFired();
    void expireAuthRequest(TLAgentServerAuthRequest* request);
    void sessionsChanged(ZNotification* notification);
    void lockScreen(ZNotification* notification);
    void unlockScreen(ZNotification* notification);
    void systemLogin(TLPServer* server, TLPServerAuthCredentials* credentials);
    void startHyperConnection(TLHyperConnection* hyper);
    void hyperEstablished(TLHyperConnection* hyper, ZInputStream* input, ZOutputStream* output);
    void hyperFailed(TLHyperConnection* hyper, ZResult result);

protected:
    TLAgentServer();
    ~TLAgentServer() override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // One protocol server and what its creator decided for it.
    struct Served {
        ZRef<TLPServer> server;
        ZRef<TLPServerParams> params;
        std::string token;  // the server's session token in hex, fixed at creation
        std::string partyKey;
        ZRef<ZString> peerURL;
        ZRef<ZSocketEndpoint> peerEndpoint;
        ZRef<ZString> accessCode;
        ZRef<ZDictionary> userInfo;
        bool askAllowed = false;
        bool isCloud = false;
        // The broker whose tunnel carries the session, kept while it does:
        // releasing it ends the tunnel.
        ZRef<ZObject> hyper;
        int64_t createdAt = 0;
    };

    // The server's session token as lower-case hex, two digits per byte.
    static std::string tokenOf(TLPServer* server);
    static std::string hexOf(const uint8_t* bytes, size_t length);

    // Calls made once the lock is released, in order.
    void deferLocked(std::function<void()> call);
    void runDeferred(Lock& lock);
    int64_t nowLocked();

    // Settings.
    // A boolean setting, its default when the settings do not name it.
    bool boolSetting(const char* key);
    int64_t intSetting(const char* key, int64_t fallback);
    ZRef<ZArray> arraySetting(const char* key);
    ZRef<ZString> currentAccessCodeLocked();

    // Listening and serving (TLAgentServer.cpp).
    void startListeningLocked();
    void publishBonjourLocked(bool tcpChanged, bool udpChanged);
    // Forgets a published service; its late answer no longer reaches this
    // server (a service lasts until its answer, which may outlive us).
    void dropBonjourServiceLocked(ZRef<ZObject>& service);
    void closeListenersLocked();
    ZResult serverForStreamLocked(ZInputStream* input, ZOutputStream* output, Served served, bool offersSystemLogin);
    Served* servedLocked(TLPServer* server);
    void serverDidCloseLocked(TLPServer* server, ZResult result);
    void dropUnauthenticatedLocked();
    void beginKeepAwakeLocked();
    void endKeepAwakeIfIdleLocked();
    void shutDownLocked();
    // Drops a settling cloud connection, stopped unless told otherwise;
    // false when it was not one.
    bool dropPendingHyperLocked(TLHyperConnection* hyper, bool stops = true);

    // Authentication (TLAgentServer_Auth.cpp).
    void checkAuthLocked(TLPServer* server, TLPServerAuthCredentials* credentials);
    void authSucceededLocked(TLPServer* server, TLPServerAuthCredentials* credentials);
    void authFailedLocked(TLPServer* server, const std::string& key, int32_t result);
    void recordSessionInfoLocked(TLPServer* server, const ZString* systemSessionID,
                                 TLPServerAuthCredentials* credentials, int64_t previousDuration);
    ZRef<TLAgentServerSessionInfo> sessionInfoForServerLocked(TLPServer* server);
    ZRef<TLAgentServerSessionInfo> sessionInfoForEmailLocked(const ZString* email);
    bool expireSessionInfosLocked();
    void forgetAuthenticatedPartiesLocked();

    // Sessions and routing (TLAgentServer_Routing.cpp).
    ZRef<ZArray> sessionListForCredentialsLocked(TLPServerAuthCredentials* credentials, int32_t intent);
    std::vector<ZRef<ZSystemSession>> candidateSessionsLocked(ZArray* sessions, const ZString* userName,
                                                              MObject* userToken);
    ZRef<ZSystemSession> matchSessionForUserLocked(TLPServerAuthCredentials* credentials, int32_t& result,
                                                   const ZString* requestedSession);
    ZRef<ZSocketEndpoint> agentForSessionLocked(const ZString* sessionID, const char* role,
                                                ZRef<ZString>& agentSession, ZRef<ZString>& agentUser,
                                                bool& isConsole);
    void processAuthQueueLocked();
    bool routeAuthRequestLocked(TLAgentServerAuthRequest* request);
    void removeAuthRequestLocked(TLAgentServerAuthRequest* request);
    void startAgentForInformerLocked(const ZString* sessionID);
    bool hasActiveSessionLocked();
    TLPServer* serverForSessionTokenLocked(const std::string& token);
    ZSystemSessionsManager* sessionsLocked();
    TLAgentKickstarter* kickstarterLocked();

    // Reports and the screen lock (TLAgentServer_Reports.cpp).
    void reportConnectionsLocked();
    ZRef<ZDictionary> sessionInfoDictionaryLocked(const Served& served);
    ZRef<ZDictionary> connectionInfoDictionaryLocked(TLAgentServerSessionInfo* record);
    ZRef<ZString> serviceTypeLocked(TLPServer* server, int32_t intent);
    // The ports of the local services the last scan found online: the only
    // ones a viewer may relay to.
    std::vector<uint16_t> relayPortsLocked() const;

    std::recursive_mutex m_lock;  // guards every field below
    std::vector<std::function<void()>> m_deferred;
    ZCallbackList m_sessionsObservers;
    ZCallbackList m_wantsAuthObservers;
    ZCallbackList m_lockWorkstationObservers;
    ZRef<ZRunLoop> m_runLoop;
    ZRef<ZThread> m_thread;
    ZRef<TLPClock> m_clock;
    ZRef<ZAppNap> m_keepAwake;
    bool m_isKeepAwakeHeld = false;
    ZRef<ZSystemSessionsManager> m_sessions;
    ZRef<TLAgentKickstarter> m_kickstarter;
    ZRef<ZBonjourPublisher> m_publisher;
    ZRef<TLGSConnection> m_gateway;
    ZRef<TLAgentConnNotifier> m_connNotifier;  // while the thread runs
    bool m_hasPublisher = false;  // m_publisher was set by the owner
    std::function<std::vector<ZRef<ZSocketAddress>>()> m_interfaceAddresses;
    Timings m_timings;
    Limits m_limits;

    ZRef<ZServerSocket> m_webSocketListener;
    ZRef<ZHTTPAsyncServer> m_httpServer;
    ZRef<ZServerSocket> m_tcpListener;
    int32_t m_tcpPort = -1;
    std::vector<ZRef<ZServerSocket>> m_udpListeners;
    int32_t m_udpPort = -1;
    ZRef<ZObject> m_bonjourTCPService;
    ZRef<ZObject> m_bonjourUDPService;

    std::vector<Served> m_cloudServers;
    std::vector<Served> m_directServers;
    TLPServer* m_screenLockServer = nullptr;  // one of the servers above, or null

    ZRef<TLAgentSettings> m_settings;
    bool m_usesSessionAgents = false;
    bool m_isAgentless = false;
    ZRef<ZDictionary> m_sessionAgents;
    ZRef<ZArray> m_localServices;

    // Authentication.
    ZRef<TLATimeBan> m_timeBan;
    std::map<std::string, int64_t> m_authenticatedParties;  // key -> last success
    int64_t m_lastAuthFailureTime = 0;
    std::vector<ZRef<TLAgentServerAuthRequest>> m_pendingAuths;
    int64_t m_pendingAuthTimer = -1;
    std::map<std::string, ZRef<TLAgentServerSessionInfo>> m_sessionInfos;  // by token hex
    int64_t m_sessionExpiryTimer = -1;

    // Cloud connections from their request until established or failed.
    std::vector<ZRef<TLHyperConnection>> m_pendingHypers;

    // Viewers waiting for their session's agent, in arrival order.
    std::vector<ZRef<TLAgentServerAuthRequest>> m_authQueue;
};
