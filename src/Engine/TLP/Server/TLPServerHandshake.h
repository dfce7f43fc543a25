// TLPServerHandshake: the part of a TLPServer that takes the viewer from its
// hello through authentication to encryption. It answers the hello, offers
// the authentication methods, makes the key-agreement challenge, hands the
// credentials over to the owner, sends the owner's verdict with the session
// token and switches the link to AES with the agreed key.
//
// It owns the first gates a record from the viewer passes (see TLPServer.h):
// nothing before a hello, one authentication attempt per connection, and
// nothing more while authentication is required and missing. Each credential
// hand-over is the connection's one attempt, so every guess at an access code
// costs a connection; a connection may ask for a challenge at most
// kMaxAuthRequests times, and record sizes stay tight until the viewer is
// authenticated.
//
// In the agent's local server the service in front of it has authenticated
// the viewer already: the owner's verdict goes straight on, the link may stay
// in plain, and the service's forwarded ask and login requests are handed over
// as credentials.
//
// Threads and ownership: a member of its server (see TLPServerRole.h); the
// owner's calls take the server's lock. Authentication, encryption, intent and
// start time are read without the lock. Nothing secret (codes, passwords,
// tokens, keys) is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPServerRole.h"

class MObject;
class TLPServerAuthCredentials;
class TLPServerAuthDH;
class TLPServerAuthDH2;
class TLPServerParams;
class ZDictionary;

class TLPServerHandshake : public TLPServerRole {
public:
    static constexpr uint64_t kTokenLength = 64;

    // Owner observers, each performed (server, ...) with the lock released:
    void addIntentObserver(ZRef<ZSelector> observer);       // (server)
    void addAuthRequestObserver(ZRef<ZSelector> observer);  // (server, credentials)
    void addUserAgentObserver(ZRef<ZSelector> observer);    // (server, credentials)

    // The owner's answer to an intent: a negative result sends the error
    // instead of the method list.
    void sendAuthMethods(ZResult result, const char* text);
    // The owner's verdict on the pending credentials, sent once. The server's
    // kAskUser hands the credentials to the user-agent observers instead.
    void handleUserAuthResponse(ZResult result, bool needUserAgent);
    // The local user's answer to a pending ask: sent once, and only while an
    // ask is pending. A channel open that waits for the user agent then goes
    // on to it.
    void completeAskAuth(ZResult answer);
    // Agent side: an ask or login request the service forwarded.
    void authRequestFromService(uint32_t method, ZDictionary* info);

    // The 64 random bytes that name this connection; a viewer gets them with
    // a successful result. Fixed at creation.
    void sessionToken(uint8_t out[kTokenLength]) const;
    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isEncrypted();
    bool needsUserAgent();
    // The viewer's intent (kTLPIntentNone until it said one), and the monotonic
    // microseconds of its successful authentication (0 before; the start of a
    // relay sets it too).
    int32_t intent() const { return m_intent; }
    int64_t sessionStartTime() const { return m_authTime; }

protected:
    ~TLPServerHandshake();

private:
    friend class TLPServer;
    friend class TLPServerChannels;
    friend class TLPServerUserProxy;

    explicit TLPServerHandshake(TLPServer& server);

    // At creation: the session token from the random source, and the
    // authentication the parameters require.
    ZResult prepare(const TLPServerParams& params, bool isBehindService);

    // Gates 1 to 5 of TLPServer.h for the handshake's records: true when the
    // record was taken here, with result the handler's.
    bool handleRecordLocked(uint32_t code, const uint8_t* body, uint64_t length, ZResult& result);
    ZResult handleHelloLocked(const uint8_t* body, uint64_t length);
    ZResult handleIntentLocked(const uint8_t* body, uint64_t length);
    ZResult handleAuthRequestLocked(const uint8_t* body, uint64_t length);
    ZResult handleDHResponseLocked(bool isSecondGeneration, const uint8_t* body, uint64_t length);
    ZResult handleStartEncryptionLocked(bool isMultichannel, const uint8_t* body, uint64_t length);
    ZResult refuseMethodLocked();
    void handOverLocked(ZRef<TLPServerAuthCredentials> credentials);
    void sendAuthMethodsLocked(ZResult result, const char* text);
    void sendAuthResultLocked(ZResult result);
    // The pending credentials to the user-agent observers, once the lock is
    // released.
    void askForUserAgentLocked();
    void removeObserversForTarget(const MObject* target);

    // A viewer without encryption, in a server that requires it.
    bool isMissingEncryptionLocked() const { return m_requiresEncryption && !m_isEncrypted; }
    // Remote control (and relays) need authentication, which is missing.
    bool isMissingAuthenticationForRC() const { return m_requireAuthForRC && !m_isAuthenticated; }
    // An ask method's credentials wait for the local user's answer.
    bool isAskPendingLocked() const;
    // The authentication method the viewer asked for, -1 before.
    int32_t requestedMethodLocked() const { return m_requestedMethod; }
    // The user agent is started with the first channel the server cannot serve.
    bool takeUserAgentNeedLocked();
    // The proxy to the agent ended: the next channel needs a user agent again.
    void setNeedsUserAgentLocked() { m_needsUserAgent = true; }
    // A relay counts as the start of the session.
    void markSessionStartLocked();

    // Set at creation; guarded by the server's lock from then on.
    bool m_requiresEncryption = true;  // modes 1 and 2: nothing but the handshake in plain
    bool m_isBehindService = false;    // mode 0: the owner's verdict goes straight to the viewer link
    bool m_requireAuth = false;
    bool m_requireAuthForRC = false;
    uint8_t m_sessionToken[kTokenLength] = {};  // fixed at creation
    bool m_isHelloReceived = false;
    bool m_isVarint = false;
    bool m_isSecondGeneration = false;
    std::atomic<bool> m_isAuthenticated{false};  // also read without the lock
    bool m_isAuthAttempted = false;
    bool m_isEncrypted = false;
    bool m_hasSentMethods = false;
    bool m_hasSentAuthResult = false;
    bool m_isAskPending = false;
    bool m_needsUserAgent = false;
    int m_authRequests = 0;
    std::atomic<int32_t> m_intent{kTLPIntentNone};  // also read without the lock
    int32_t m_requestedMethod = -1;
    std::vector<int32_t> m_allowedMethods;
    ZRef<TLPServerAuthDH> m_dhAuth;
    ZRef<TLPServerAuthDH2> m_dh2Auth;
    ZRef<TLPServerAuthCredentials> m_pendingCredentials;
    std::atomic<int64_t> m_authTime{0};  // also read without the lock
    ZCallbackList m_intentObservers;
    ZCallbackList m_authRequestObservers;
    ZCallbackList m_userAgentObservers;
};
