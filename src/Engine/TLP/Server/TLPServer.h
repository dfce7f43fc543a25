// TLPServer: serves one viewer connection on channel zero. It owns the two
// transport halves and the connection's lifetime (launch, stop, the ping that
// finds a silent viewer), passes each record from the viewer through the
// gates below, and wires together its four parts, each playing one role:
//   TLPServerHandshake   hello, authentication and encryption;
//   TLPServerChannels    channels and their modules, relays, the virtual
//                        dispatcher, client and server information;
//   TLPServerUserProxy   in the service, the link to the agent of the selected
//                        session that the viewer's channels go through;
//   TLPServerSessions    the session list and selection, the owner's session
//                        operations, the curtain and the secure attention
//                        sequence.
// The parts are members of the server (TLPServerRole.h); the owner's calls
// below go on to them.
//
// Roles: the viewer's server in the service (kService), the agent's local
// server that the service's user proxy talks to (kAgentLocal), and the
// service's server without an agent (kServiceAgentless). Each part takes the
// behaviour of its mode when it is made.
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
// Gates 1 to 4 and the encryption records of gate 5 belong to the handshake.
//
// In the service, the server sends while it holds its lock, so its records
// never wait for a viewer that does not read: one that does not fit the
// output's buffer drops the viewer (TLPTransportDest's refusesWhenFull).
//
// Threads: every entry point takes m_lock (recursive), the parts' too. Owner
// observers and finish observers are called with the lock released, after the
// handler that caused them; they may call back into the server. What the
// owner reads of a connection's state (session token and state, intent,
// authentication, start time, relay port, selected session) is read without
// m_lock, so that reading one connection never waits for another's I/O.
// Nothing secret (codes, passwords, tokens, keys) is logged.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Threads/ZDeferredCallQueue.h"
#include "Engine/TLP/Server/TLPServerChannels.h"
#include "Engine/TLP/Server/TLPServerHandshake.h"
#include "Engine/TLP/Server/TLPServerSessions.h"
#include "Engine/TLP/Server/TLPServerUserProxy.h"

class TLPClock;
class TLPServerParams;
class TLPTransportDest;
class TLPTransportSrc;
class ZArray;
class ZData;
class ZInputStream;
class ZOutputStream;
class ZRunLoop;
class ZSocketEndpoint;
class ZString;
class ZServerSocket;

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

    static constexpr uint64_t kTokenLength = TLPServerHandshake::kTokenLength;
    static constexpr int kMaxAuthRequests = 3;
    // Record caps before authentication: room for the longest DH response.
    static constexpr uint64_t kUnauthenticatedRecordLength = 65536 + 16;
    static constexpr uint64_t kUnauthenticatedPacketPayload = 65536 + 16;
    static constexpr uint64_t kUnauthenticatedChannelZeroBuffer = 2 * 65536 + 64;
    // Ping: silence before a ping, and the wait for its pong (microseconds).
    static constexpr int64_t kPingSilence = 30000000;
    static constexpr double kPingInterval = 5.0;

    // Channels (TLPServerChannels): the status of a channel the user agent
    // could not be reached for.
    static constexpr int32_t kErrProxyFailed = -10136;
    // The "ni" timer's period (seconds), and how often the agent's server asks
    // the service for network values (microseconds).
    static constexpr double kNetworkInfoInterval = 1.0;
    static constexpr int64_t kAgentNetInfoInterval = 100000;
    // Refusals of a relay request, sent as the status of message 3.
    static constexpr int32_t kErrRelayPortRefused = -8;
    static constexpr int32_t kErrRelayNoListener = -1;

    // Sessions and the user proxy (TLPServerSessions, TLPServerUserProxy).
    static constexpr int32_t kErrSessionChange = -10118;
    static constexpr int32_t kErrSessionFinished = -10128;
    static constexpr int32_t kErrNoSuitableSession = -10131;
    static constexpr int32_t kErrUserDisconnect = -10135;
    static constexpr double kProxyConnectTimeout = 2.0;
    static constexpr double kDelayedStopSeconds = 5.0;
    // The agent's network-information requests are served no more often
    // than this (microseconds).
    static constexpr int64_t kMinProxyNetInfoInterval = 10000;

    // A stopped server on the streams (retained); the clock defaults to the
    // system's. kZErrFail when the random source cannot make the session
    // token; out is written on success only.
    static ZResult create(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, TLPServerParams* params,
                          Mode mode, TLPClock* clock, ZRef<TLPServer>& out);
    void* conformsTo(ZClassName name) override;

    // The parts, for what the calls below do not cover.
    TLPServerHandshake& handshake() { return m_handshake; }
    TLPServerChannels& channels() { return m_channels; }
    TLPServerUserProxy& userProxy() { return m_userProxy; }
    TLPServerSessions& sessions() { return m_sessions; }

    // Starts the transport halves and the reader.
    ZResult launch();
    // Idempotent: cancels the transport and the ping timer.
    void stop();
    // Stops once and tells the finish observers (server, result).
    void stopWithError(ZResult result);
    // The same without waiting for what is queued for the viewer to leave:
    // for a viewer dropped because it does not take part.
    void dropWithError(ZResult result);

    // Owner observers, each performed (server, ...) with the lock released:
    void addIntentObserver(ZRef<ZSelector> observer);        // (server)
    void addAuthRequestObserver(ZRef<ZSelector> observer);   // (server, credentials)
    void addUserAgentObserver(ZRef<ZSelector> observer);     // (server, credentials)
    void addFinishObserver(ZRef<ZSelector> observer);        // (server, result)
    void addClientInfoObserver(ZRef<ZSelector> observer);    // (server)
    void addChannelObserver(ZRef<ZSelector> observer);       // (server)
    void addSessionStateObserver(ZRef<ZSelector> observer);  // (server, flag: 1 remote control, 0 relay)
    void addAskAnswerObserver(ZRef<ZSelector> observer);     // (server, answer)
    void removeObserversForTarget(const MObject* target);

    // Handshake (TLPServerHandshake.h).
    void sendAuthMethods(ZResult result, const char* text);
    void handleUserAuthResponse(ZResult result, bool needUserAgent);
    void completeAskAuth(ZResult answer);
    void sessionToken(uint8_t out[kTokenLength]);
    bool isAuthenticated();
    bool isEncrypted();
    bool needsUserAgent();
    int32_t intent();
    int64_t sessionStartTime();

    // Error message 101.
    void reportError(int32_t code, const char* text);
    // Logs a line about what the viewer did: until it authenticated under
    // its address's share of the log (ZLogPeer, TLPServerParams::logPeer),
    // so that a viewer sending cheap records fast cannot fill the log.
    void logViewer(const char* tag, const MObject* object, int32_t level, const char* format, ...);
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

    // Channels (TLPServerChannels.h).
    void setRelayListener(ZServerSocket* listener);
    ZResult startMultichannel();
    uint16_t relayPort();
    int32_t sessionState();

    // Sessions and the user proxy (TLPServerSessions.h, TLPServerUserProxy.h).
    void handleUserAuthResponse(ZResult result, ZArray* sessions, bool needUserAgent);
    ZResult setProxyEndpoint(ZSocketEndpoint* endpoint);
    void setSessionInfo(ZObject* description, ZObject* lockScreen, bool lockAvailable);
    void sendCurtainStatus(uint32_t flags, bool isLocked);
    void disconnectByUser();
    void terminateByExternalRequest();
    bool hasProxy();
    int64_t proxyLink();
    int64_t proxyNetworkInfoInterval();
    ZRef<ZString> selectedSession();
    bool isVirtualSession();

protected:
    explicit TLPServer(Mode mode);
    ~TLPServer() override;

private:
    friend class TLPServerHandshake;
    friend class TLPServerChannels;
    friend class TLPServerUserProxy;
    friend class TLPServerSessions;
    using Lock = std::unique_lock<std::recursive_mutex>;

    ZResult dispatchLocked(uint32_t code, const uint8_t* body, uint64_t length);
    ZResult handleByeLocked(const uint8_t* body, uint64_t length);
    void sendErrorLocked(int32_t code, const char* text);
    // drains: what is queued for the viewer may take up to the transport's
    // drain time to leave before the streams are cancelled.
    void stopLocked(bool drains = true);
    void stopWithErrorLocked(ZResult result, bool drains = true);
    // The writer onto m_output, with the rate values the agent's server
    // reports to the service.
    ZResult attachOutputLocked();
    // From a handler on the reader thread: the input stream with the bytes
    // already read past the record in front of it.
    ZRef<ZInputStream> inputAfterThisRecordLocked();
    // A call from another thread goes on to the run loop.
    void postToRunLoop(ZRef<ZSelector> selector);

    std::recursive_mutex m_lock;  // guards everything below, and the parts' state
    const Mode m_mode;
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
    int64_t m_pingTimer = -1;
    int64_t m_pingSentTime = 0;
    // Call-outs queued under the lock and run once it is released.
    ZDeferredCallQueue m_queuedCalls;
    ZCallbackList m_finishObservers;

    // The parts, made with the server's mode.
    TLPServerHandshake m_handshake;
    TLPServerChannels m_channels;
    TLPServerUserProxy m_userProxy;
    TLPServerSessions m_sessions;
};
