// TLPServer: serves one viewer connection on channel zero. It owns the two
// transport halves, enforces the order hello, authentication, encryption,
// carries the key agreement and the credential hand-over to its owner, and
// switches the link to AES with the agreed key.
//
// Gates, in order, for each record from the viewer:
//  1. before a hello only code 0 is taken; anything else ends the connection
//     (-1) with no error message;
//  2. 0 hello;
//  3. 11, 13, 15, 17 after the one authentication attempt: error -10102
//     "Authentication already failed";
//  4. with requireAuth and not authenticated: error -10102 "Authentication
//     required";
//  5. 2, 6, 8, 18, 53 are handled;
//  6. modes 1 and 2 without encryption: error -10102 "Encryption required";
//  7. with requireAuthForRC and not authenticated: "Authentication required";
//  8. 10, 40, 42, 44, 50, 52, 61, 62 are handled; any other code ends the
//     connection (-1).
// In the service, channels go to the agent of the selected session through
// the user proxy (TLPServerProxy.cpp).
//
// Each credential hand-over is the connection's one attempt, so every guess
// at an access code costs a connection. Record sizes stay tight until the
// viewer is authenticated, and a connection may ask for a challenge at most
// kMaxAuthRequests times.
//
// In the service, the server sends while it holds its lock, so its records
// never wait for a viewer that does not read: one that does not fit the
// output's buffer drops the viewer (TLPTransportDest's refusesWhenFull).
//
// Threads: every entry point takes m_lock (recursive). Owner observers and
// finish observers are called with the lock released, after the handler
// that caused them; they may call back into the server. What the owner reads
// of a connection's state (session token and state, intent, authentication,
// start time, relay port, selected session) is read without m_lock, so that
// reading one connection never waits for another's I/O. Nothing secret
// (codes, passwords, tokens, keys) is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"

class TLPClock;
class TLPRelayServer;
class TLPServerModule;
class TLPServerAuthCredentials;
class TLPServerUserProxyR2U;
class TLPServerUserProxyU2R;
class TLPServerAuthDH;
class TLPServerAuthDH2;
class TLPServerParams;
class TLPTransportDest;
class TLPTransportSrc;
class ZArray;
class ZData;
class ZDictionary;
class ZInputStream;
class ZOutputStream;
class ZNotification;
class ZRunLoop;
class ZSocketEndpoint;
class ZString;
class ZServerSocket;
class ZSocketDispatcherVirtual;
class ZSocketVirtual;

class TLPServer : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum Mode : int32_t { kAgentLocal = 0, kService = 1, kServiceAgentless = 2 };

    // Result codes sent in error messages or stopped with.
    static constexpr int32_t kErrNoPermission = -10102;
    static constexpr int32_t kErrWrongAuthMethod = -10107;
    static constexpr int32_t kErrBye = -10108;
    // The owner's verdict that asks for a user agent to ask the local user.
    static constexpr int32_t kAskUser = -100;

    static constexpr uint64_t kTokenLength = 64;
    static constexpr int kMaxAuthRequests = 3;
    // Record caps before authentication: room for the longest DH response.
    static constexpr uint64_t kUnauthenticatedRecordLength = 65536 + 16;
    static constexpr uint64_t kUnauthenticatedPacketPayload = 65536 + 16;
    static constexpr uint64_t kUnauthenticatedChannelZeroBuffer = 2 * 65536 + 64;
    // Ping: silence before a ping, and the wait for its pong (microseconds).
    static constexpr int64_t kPingSilence = 30000000;
    static constexpr double kPingInterval = 5.0;

    // A stopped server on the streams (retained); the clock defaults to the
    // system's. kZErrFail when the random source cannot make the session
    // token; out is written on success only.
    static ZResult create(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, TLPServerParams* params,
                          Mode mode, TLPClock* clock, ZRef<TLPServer>& out);
    void* conformsTo(ZClassName name) override;

    // Starts the transport halves and the reader.
    ZResult launch();
    // Idempotent: cancels the transport and the ping timer.
    void stop();
    // Stops once and tells the finish observers (server, result).
    void stopWithError(ZResult result);
    // The same without waiting for what is queued for the viewer to leave:
    // for a viewer dropped because it does not take part.
    void dropWithError(ZResult result);

    // Owner observers, each performed (server, ...):
    void addIntentObserver(ZRef<ZSelector> observer);       // (server)
    void addAuthRequestObserver(ZRef<ZSelector> observer);  // (server, credentials)
    void addUserAgentObserver(ZRef<ZSelector> observer);    // (server, credentials)
    void addFinishObserver(ZRef<ZSelector> observer);       // (server, result)
    void removeObserversForTarget(const MObject* target);

    // The owner's answer to an intent: a negative result sends the error
    // instead of the method list.
    void sendAuthMethods(ZResult result, const char* text);
    // The owner's verdict on the pending credentials, sent once. kAskUser
    // hands the credentials to the user-agent observers instead.
    void handleUserAuthResponse(ZResult result, bool needUserAgent);
    // The local user's answer to a pending ask: sent once, and only while
    // an ask is pending. A channel open that waits for the user agent then
    // goes on to it.
    void completeAskAuth(ZResult answer);
    // Error message 101.
    void reportError(int32_t code, const char* text);

    // The 64 random bytes that name this connection; a viewer gets them with
    // a successful result.
    void sessionToken(uint8_t out[kTokenLength]);
    bool isAuthenticated();
    bool isEncrypted();
    bool needsUserAgent();
    ZRef<TLPTransportSrc> transportSource();
    ZRef<TLPTransportDest> transportDestination();

    // Starts the repeating ping check (service mode only, once).
    void startPingTimer();
    // One ping check against the clock: a ping after kPingSilence without
    // data, -2 when a ping stays unanswered longer than that.
    void pingTimerFired();

    // From the transport.
    virtual void channelZeroRecordReceived(uint32_t code, ZData* body);
    void transportFailed(ZResult result);
    // A write to the viewer failed (from any thread): the connection ends on
    // the run loop, without waiting for the queue.
    void sendFailed(ZResult result);
    void sendFailedOnLoop(ZResult result);

    // --- Channels, relays and connection information (TLPServerChannels.cpp) ---
    // Channel status of a channel the user agent could not be reached for.
    static constexpr int32_t kErrProxyFailed = -10136;
    // The "ni" timer's period (seconds), and how often the agent's server asks
    // the service for network values (microseconds).
    static constexpr double kNetworkInfoInterval = 1.0;
    static constexpr int64_t kAgentNetInfoInterval = 100000;
    // Refusals of a relay request, sent as the status of message 3.
    static constexpr int32_t kErrRelayPortRefused = -8;
    static constexpr int32_t kErrRelayNoListener = -1;

    // Before launch: the listening socket for relays on a second connection
    // (retained; none in the agent).
    void setRelayListener(ZServerSocket* listener);
    // Observers, each performed (server, ...) with the lock released:
    void addClientInfoObserver(ZRef<ZSelector> observer);    // (server)
    void addChannelObserver(ZRef<ZSelector> observer);       // (server)
    void addSessionStateObserver(ZRef<ZSelector> observer);  // (server, flag: 1 remote control, 0 relay)
    // Both halves switch to multichannel packets.
    ZResult startMultichannel();
    // A viewer's channel open and close; the lock is taken.
    virtual void handleOpenChannel(int64_t channel, const std::vector<uint8_t>& serviceName);
    virtual void handleCloseChannelRequest(int64_t channel);
    // Message 51.
    void sendChannelOpenStatus(int64_t channel, int64_t status);
    // Message 41.
    void sendServerInfo();
    // The first start of remote control (1) or of a relay (0) is told once.
    void markRemoteControlStarted(int32_t flag);
    // The repeating "ni" timer that sends message 60 (modes 1 and 2).
    void setNetworkInfoTimer(bool isOn);
    void networkInfoTimerFired();
    // The port of the first running relay, 0 when none runs.
    uint16_t relayPort();
    // Callbacks, each on the run loop and under the lock.
    void moduleFailed(TLPServerModule* module, ZResult result);
    void relayFailed(TLPRelayServer* relay, ZResult result);
    void relayAccepted(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void channelZeroAccepted(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    // Passes the pending channel to the agent (the proxy is started first);
    // -10136 to the viewer when the agent cannot be reached.
    void connectProxy();

    // Sessions, the user proxy and the curtain (TLPServerSessions.cpp,
    // TLPServerProxy.cpp). The service's server joins the viewer's channels
    // to the agent of the selected session over a loopback link; proxy
    // callbacks and its timer run on the server's run loop under the lock.
    static constexpr int32_t kErrSessionChange = -10118;
    static constexpr int32_t kErrSessionFinished = -10128;
    static constexpr int32_t kErrNoSuitableSession = -10131;
    static constexpr int32_t kErrUserDisconnect = -10135;
    static constexpr double kProxyConnectTimeout = 2.0;
    static constexpr double kDelayedStopSeconds = 5.0;
    // The agent's network-information requests are served no more often
    // than this (microseconds).
    static constexpr int64_t kMinProxyNetInfoInterval = 10000;

    void addAskAnswerObserver(ZRef<ZSelector> observer);     // (server, answer)
    // The owner's verdict with the sessions the viewer may select.
    void handleUserAuthResponse(ZResult result, ZArray* sessions, bool needUserAgent);
    // The agent's user-server address; kZErrInvalidArguments (and nothing
    // stored) unless it is a loopback address. With an ask pending, starts
    // the proxy and forwards the ask to the agent.
    ZResult setProxyEndpoint(ZSocketEndpoint* endpoint);
    void setSessionInfo(ZObject* description, ZObject* lockScreen, bool lockAvailable);
    void sendCurtainStatus(uint32_t flags, bool isLocked);
    // Error -10135, then the connection ends 5 s later.
    void disconnectByUser();
    // Error -10131, then as disconnectByUser.
    void terminateByExternalRequest();
    bool hasProxy();
    // The number of the current agent link while a proxy runs (each proxy
    // started gets the next), 0 without one.
    int64_t proxyLink();
    // For tests: the numbered agent link's reader failed, told as its
    // observer tells it (handled on the run loop).
    void agentLinkFailedForTesting(int64_t link, ZResult result) { proxyUserTransportFailed(link, result); }
    ZRef<ZString> selectedSession();
    bool isVirtualSession();
    int32_t sessionState();
    // The viewer's intent (100 until it said one), and the monotonic
    // microseconds of its successful authentication (0 before).
    int32_t intent();
    int64_t sessionStartTime();
    // The "ni proxy" period in microseconds, 0 when the timer is off.
    int64_t proxyNetworkInfoInterval();
    // One "ni proxy" tick: the viewer link's rate values to the agent.
    void proxyNetworkInfoTimerFired();
    // Agent side: an ask or login request the service forwarded, and the
    // service's peer information.
    void authRequestFromService(uint32_t method, ZDictionary* info);
    void handlePeerInfo(ZDictionary* info);
    // "kMSystemEventInjectionNotificationInjectSAS": the service is asked
    // for the secure attention sequence.
    void sasNotificationReceived(ZNotification* notification);

protected:
    TLPServer();
    ~TLPServer() override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;

    ZResult dispatchLocked(uint32_t code, const uint8_t* body, uint64_t length);
    ZResult handleHelloLocked(const uint8_t* body, uint64_t length);
    ZResult handleIntentLocked(const uint8_t* body, uint64_t length);
    ZResult handleAuthRequestLocked(const uint8_t* body, uint64_t length);
    ZResult handleDHResponseLocked(bool isSecondGeneration, const uint8_t* body, uint64_t length);
    ZResult handleStartEncryptionLocked(bool isMultichannel, const uint8_t* body, uint64_t length);
    ZResult handleByeLocked(const uint8_t* body, uint64_t length);
    ZResult refuseMethodLocked();
    void handOverLocked(ZRef<TLPServerAuthCredentials> credentials);
    void sendAuthMethodsLocked(ZResult result, const char* text);
    void sendAuthResultLocked(ZResult result);
    void sendErrorLocked(int32_t code, const char* text);
    // drains: what is queued for the viewer may take up to the transport's
    // drain time to leave before the streams are cancelled.
    void stopLocked(bool drains = true);
    void stopWithErrorLocked(ZResult result, bool drains = true);
    // Sessions and the proxy, under the lock.
    ZResult handleSessionListLocked(const uint8_t* body, uint64_t length);
    ZResult handleSelectSessionLocked(const uint8_t* body, uint64_t length);
    void startProxyLocked();
    void connectProxyLocked();
    void stopProxyLocked();
    void releaseProxyLocked();
    void endSessionLocked(int32_t code, const char* text);
    void postToRunLoop(ZRef<ZSelector> selector);
    void delayedStop();
    // Proxy callbacks: each re-posts itself to the run loop ("...OnLoop").
    // A failure names the agent link it came from (bound when the proxy was
    // started); on the loop it carries the link and the result in one value.
    void proxyUserTransportFailed(int64_t link, ZResult result);
    void proxyUserFailed(int64_t link, ZResult result);
    void proxyFailed(int64_t link, ZResult result);
    void proxyNetworkInfoRequest(int64_t interval);
    void askAuthResponseFromUser(int32_t answer);
    void injectSASFromUser();
    void handleCurtainModeRequest(bool isSet, ZString* message);
    void handleCurtainQuery();
    void proxyUserTransportFailedOnLoop(int64_t failure);
    void proxyUserFailedOnLoop(int64_t failure);
    void proxyFailedOnLoop(int64_t failure);
    // The failure's result when it came from the current agent link; false
    // (logged as dropped) when that link was replaced or released since.
    bool takeProxyFailureLocked(int64_t failure, const char* what, ZResult& result);
    void proxyNetworkInfoRequestOnLoop(int64_t interval);
    void askAuthResponseFromUserOnLoop(int32_t answer);
    void injectSASFromUserOnLoop();
    void curtainSetOnLoop(ZString* message);
    void curtainUnsetOnLoop();
    void handleCurtainQueryOnLoop();
    void sasNotificationOnLoop();
    // Call-outs queued under the lock and run once it is released.
    void queueCall(std::function<void()> call);
    void runQueuedCalls(Lock& lock);

    // --- Channels, relays and connection information (TLPServerChannels.cpp) ---
    ZResult handleStartRelayLocked(const uint8_t* body, uint64_t length);
    ZResult handleVirtualDispatcherLocked();
    ZResult handleClientInfoLocked(const uint8_t* body, uint64_t length);
    ZResult handleOpenChannelRequestLocked(const uint8_t* body, uint64_t length);
    ZResult handleCloseChannelLocked(const uint8_t* body, uint64_t length);
    void sendServerInfoLocked();
    // A relay over the viewer's streams; the reply was sent before.
    void startRelayLocked(ZInputStream* input, ZOutputStream* output);
    void sendRelayReplyLocked(int32_t status);
    // From a handler on the reader thread: the input stream with the bytes
    // already read past the record in front of it.
    ZRef<ZInputStream> inputAfterThisRecordLocked();
    // Why a relay to the port may not be made, or kZOK.
    ZResult relayRefusalLocked(uint16_t port);
    // From a module's reader thread: queued for the run loop.
    void moduleDidFail(TLPServerModule* module, ZResult result);
    void deliverModuleFailures();
    void moduleFailedLocked(TLPServerModule* module, ZResult result);
    void markRemoteControlStartedLocked(int32_t flag);
    // m_relayPort after a change of m_relays.
    void updateRelayPortLocked();
    void stopChannelsLocked();

    std::recursive_mutex m_lock;  // guards everything below
    Mode m_mode = kService;
    ZRef<ZRunLoop> m_runLoop;
    ZRef<TLPClock> m_clock;
    ZRef<ZInputStream> m_input;
    ZRef<ZOutputStream> m_output;
    // The connection's own streams, under any encryption: stop ends them.
    ZRef<ZInputStream> m_transportInput;
    ZRef<ZOutputStream> m_transportOutput;
    ZRef<TLPServerParams> m_params;
    ZRef<TLPTransportSrc> m_src;
    ZRef<TLPTransportDest> m_dest;
    bool m_isStopped = true;
    bool m_hasFinished = false;
    bool m_isHelloReceived = false;
    bool m_isVarint = false;
    bool m_isSecondGeneration = false;
    bool m_requireAuth = false;
    bool m_requireAuthForRC = false;
    std::atomic<bool> m_isAuthenticated{false};  // also read without the lock
    bool m_isAuthAttempted = false;
    bool m_isEncrypted = false;
    bool m_hasSentMethods = false;
    bool m_hasSentAuthResult = false;
    bool m_isAskPending = false;
    bool m_needsUserAgent = false;
    int m_authRequests = 0;
    std::atomic<int32_t> m_intent{100};  // also read without the lock
    int32_t m_requestedMethod = -1;
    std::vector<int32_t> m_allowedMethods;
    ZRef<TLPServerAuthDH> m_dhAuth;
    ZRef<TLPServerAuthDH2> m_dh2Auth;
    ZRef<TLPServerAuthCredentials> m_pendingCredentials;
    uint8_t m_sessionToken[kTokenLength] = {};  // fixed at creation
    std::atomic<int64_t> m_authTime{0};        // also read without the lock
    int64_t m_pingTimer = -1;
    int64_t m_pingSentTime = 0;
    std::vector<std::function<void()>> m_queuedCalls;
    ZCallbackList m_intentObservers;
    ZCallbackList m_authRequestObservers;
    ZCallbackList m_userAgentObservers;
    ZCallbackList m_finishObservers;

    // --- Channels, relays and connection information (TLPServerChannels.cpp) ---
    ZRef<ZServerSocket> m_relayListener;
    std::vector<ZRef<TLPServerModule>> m_modules;  // started here, in start order
    int64_t m_pendingChannel = -1;                 // the channel of the last open request
    std::vector<uint8_t> m_pendingService;         // and its service name
    bool m_netInfoRequested = false;               // mode 0: network values were asked for
    std::atomic<int32_t> m_sessionState{0};        // 0 nothing started, 1 started, 2 ended; read without the lock
    int64_t m_networkInfoTimer = -1;
    TLPClientInfoRecord m_clientInformation;
    bool m_hasClientInformation = false;
    std::vector<ZRef<TLPRelayServer>> m_relays;
    std::atomic<uint16_t> m_relayPort{0};  // the first relay's port, 0 without one; read without the lock
    int32_t m_relayEncryption = 0;
    bool m_isRelayInPlace = false;
    uint16_t m_relayPortRequested = 0;
    ZRef<ZSocketDispatcherVirtual> m_dispatcher;
    ZRef<ZSocketVirtual> m_channelZeroListener;
    // Module failures waiting for the run loop (guarded by m_lock).
    std::vector<std::pair<ZRef<TLPServerModule>, int32_t>> m_moduleFailures;
    ZCallbackList m_clientInfoObservers;
    ZCallbackList m_channelObservers;
    ZCallbackList m_sessionStateObservers;
    // Sessions, the proxy and the curtain.
    ZRef<ZArray> m_sessionArray;
    std::mutex m_selectedSessionLock;  // guards m_selectedSession for readers without m_lock; taken last
    ZRef<ZString> m_selectedSession;   // written under both locks
    bool m_isVirtualSession = false;
    ZRef<ZSocketEndpoint> m_proxyEndpoint;
    ZRef<TLPTransportSrc> m_agentLink;
    ZRef<TLPServerUserProxyU2R> m_u2r;
    ZRef<TLPServerUserProxyR2U> m_r2u;
    // The number of the current agent link: every proxy started gets the
    // next, and a failure of an older one concerns nothing any more.
    int64_t m_proxyLink = 0;
    int64_t m_proxyNetworkInfoTimer = -1;
    int64_t m_proxyNetworkInfoInterval = 0;
    ZRef<ZObject> m_sessionInfo;
    ZRef<ZObject> m_lockScreenObject;
    bool m_lockAvailable = false;
    ZCallbackList m_askAnswerObservers;
};
