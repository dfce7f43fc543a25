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
// Roles: the server keeps the thread, the lock, the protocol servers and
// the keep-awake activity, and wires its parts together: the listeners
// (TLAgentServerListeners), the authentication gate with its bans and
// session records (TLAgentServerAuthGate), the routing to agents with the
// queue of viewers waiting for theirs (TLAgentServerRouter), the reports
// and the screen lock (TLAgentServerReports) and the cloud connections
// (TLAgentServerCloud). Each part is the server's own, works under its lock
// and reaches the others through it.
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
// (m_deferred) and made once it is released, so no protocol server's lock
// is ever requested while ours is held by a call out, and a system-login
// check (which may stall for seconds) holds no lock at all. What is read of
// a protocol server under our lock (its state, intent, authentication,
// start time, relay port, selected session) it answers without its own
// lock: a connection busy with its I/O never holds up the others.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Threads/ZDeferredCallQueue.h"
#include "ArborFoundation/Sockets/ZPendingConnectionLimit.h"
#include "Service/Connection/MTLAgentServer.h"

class TLAgentKickstarter;
class TLAgentServerAuthGate;
class TLAgentServerCloud;
class TLAgentServerListeners;
class TLAgentServerReports;
class TLAgentServerRouter;
class TLAgentSettings;
class TLGSConnection;
class TLPClock;
class TLPServer;
class TLPServerAuthCredentials;
class TLPServerParams;
class ZAppNap;
class ZArray;
class ZBonjourPublisher;
class ZData;
class ZDictionary;
class ZInputStream;
class ZNotification;
class ZOutputStream;
class ZRunLoop;
class ZSocketAddress;
class ZSocketEndpoint;
class ZString;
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

    // Direct connections served at once; more are closed unserved.
    static constexpr size_t kMaxDirectServers = 512;
    // Direct connections not yet authenticated from one client address;
    // more from it are closed unserved.
    static constexpr size_t kMaxUnauthenticatedPerAddress = ZPendingConnectionLimit::kDefaultPerAddress;
    // A direct viewer not authenticated this long after its accept is
    // dropped.
    static constexpr int64_t kAuthenticationDeadline = 60LL * 1000000;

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

    // Callbacks (public for the selectors). The protocol servers' and the
    // notification center's observers are the server's own, so that one
    // removal by target ends them all; each hands the call to its part.
    void threadMain();
    void checkSessionLimit(TLPServer* server);
    void didReceiveAuthRequest(TLPServer* server, TLPServerAuthCredentials* credentials);
    void requestUserAgent(TLPServer* server, TLPServerAuthCredentials* credentials);
    void didReceiveAskAuthResponse(TLPServer* server, int32_t result);
    void serverStateChanged(TLPServer* server, int32_t state);
    void serverFinished(TLPServer* server, ZResult result);
    void sessionExpiryTimerFired();
    void sessionsChanged(ZNotification* notification);
    void lockScreen(ZNotification* notification);
    void unlockScreen(ZNotification* notification);

protected:
    TLAgentServer();
    ~TLAgentServer() override;

private:
    // The parts work under m_lock and reach the server's state through it.
    friend class TLAgentServerAuthGate;
    friend class TLAgentServerCloud;
    friend class TLAgentServerListeners;
    friend class TLAgentServerReports;
    friend class TLAgentServerRouter;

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

    // The object's description for a log line ("(null)" for none); holder
    // keeps the text alive.
    static const char* textOf(const MObject* object, ZRef<ZString>& holder);

    int64_t nowLocked();

    // Settings.
    // A boolean setting, its default when the settings do not name it.
    bool boolSetting(const char* key);
    int64_t intSetting(const char* key, int64_t fallback);
    ZRef<ZArray> arraySetting(const char* key);
    ZRef<ZString> currentAccessCodeLocked();
    // The ports of the local services the last scan found online: the only
    // ones a viewer may relay to.
    std::vector<uint16_t> relayPortsLocked() const;

    // Protocol servers.
    ZResult serverForStreamLocked(ZInputStream* input, ZOutputStream* output, Served served, bool offersSystemLogin);
    Served* servedLocked(TLPServer* server);
    TLPServer* serverForSessionTokenLocked(const std::string& token);
    void serverDidCloseLocked(TLPServer* server, ZResult result);
    void dropUnauthenticatedLocked();
    void beginKeepAwakeLocked();
    void endKeepAwakeIfIdleLocked();
    void shutDownLocked();

    std::recursive_mutex m_lock;  // guards every field below and those of the parts
    // Calls made once the lock is released, in order.
    ZDeferredCallQueue m_deferred;
    ZCallbackList m_sessionsObservers;
    ZCallbackList m_wantsAuthObservers;
    ZCallbackList m_lockWorkstationObservers;
    ZRef<ZRunLoop> m_runLoop;
    ZRef<ZThread> m_thread;
    ZRef<TLPClock> m_clock;
    ZRef<ZAppNap> m_keepAwake;
    bool m_isKeepAwakeHeld = false;
    ZRef<TLGSConnection> m_gateway;
    Timings m_timings;
    Limits m_limits;

    std::vector<Served> m_cloudServers;
    std::vector<Served> m_directServers;

    ZRef<TLAgentSettings> m_settings;
    bool m_usesSessionAgents = false;
    bool m_isAgentless = false;
    ZRef<ZArray> m_localServices;
    int64_t m_sessionExpiryTimer = -1;

    // The parts, made with the server and kept for its life.
    ZRef<TLAgentServerListeners> m_listeners;
    ZRef<TLAgentServerAuthGate> m_gate;
    ZRef<TLAgentServerRouter> m_router;
    ZRef<TLAgentServerReports> m_reports;
    ZRef<TLAgentServerCloud> m_cloud;
};
