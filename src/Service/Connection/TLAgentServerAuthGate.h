// TLAgentServerAuthGate: the connection server's authentication decisions.
// It answers a viewer's authentication request by its method (none, the
// local user's consent, access code, system login, session token), bans
// parties that keep failing (TLATimeBan), holds back the requests of unknown
// parties for kAuthDelay after any failure and lets them through one per
// tick, and keeps the session records a returning viewer's token finds.
//
// Parties: bans, the delay after a failure and the set of parties that
// authenticated are keyed by the viewer's scheme and address
// ("tcp://192.0.2.1"), never its port, so a viewer cannot shed a ban by
// reconnecting.
//
// Threads: requests arrive on a protocol server's reader thread; the
// held-back requests' timer runs on the owner's thread. Every field belongs
// to the owner's lock; answers to protocol servers are queued on the owner
// (m_deferred) and sent once the lock is released, and a system-login check
// (which may stall for seconds) holds no lock at all.
//
// Ownership: the owner (TLAgentServer) holds it and outlives every call to
// it: the protocol servers that report requests hold the owner, and the
// timer is removed on the owner's loop before it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class TLAgentServer;
class TLAgentServerAuthRequest;
class TLAgentServerSessionInfo;
class TLATimeBan;
class TLPServer;
class TLPServerAuthCredentials;
class ZString;

class TLAgentServerAuthGate : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A failure of any party holds back the requests of unknown parties for
    // this long (boundary included).
    static constexpr int64_t kAuthDelay = 1000000;
    // Requests held back at once; more are answered kBanned.
    static constexpr size_t kMaxPendingAuths = 64;
    // Parties remembered as authenticated, and for how long after their
    // last success.
    static constexpr size_t kMaxAuthenticatedParties = 4096;
    static constexpr int64_t kAuthenticatedPartyLifetime = 3600LL * 1000000;
    // Seconds a disconnected viewer's session record waits for its token
    // when the settings name none.
    static constexpr int64_t kDefaultReconnectTimeout = 60;

    using SessionInfos = std::map<std::string, ZRef<TLAgentServerSessionInfo>>;

    static ZRef<TLAgentServerAuthGate> create(TLAgentServer& owner);
    void* conformsTo(ZClassName name) override;

    // "tcp://192.0.2.1" from "tcp://192.0.2.1:5850" (IPv6 in brackets keeps
    // them); other texts are their own key.
    static std::string partyKeyForURL(const ZString* peerURL);
    // The server's session token as lower-case hex, two digits per byte.
    static std::string tokenOf(TLPServer* server);
    static std::string hexOf(const uint8_t* bytes, size_t length);

    // A protocol server's request (its reader thread); takes the owner's
    // lock.
    void didReceiveAuthRequest(TLPServer* server, TLPServerAuthCredentials* credentials);
    // The held-back requests' timer (the owner's thread).
    void pendingAuthTimerFired();
    // Finishes a system-login check with no lock held.
    void systemLogin(TLPServer* server, TLPServerAuthCredentials* credentials);

    // The rest with the owner's lock held.
    // Ends the timer and forgets the held-back requests (the owner's
    // thread, at shutdown).
    void stopLocked();
    // Forgets the server's held-back requests: its connection ended.
    void forgetServerLocked(TLPServer* server);
    size_t pendingAuthCountLocked() const { return m_pendingAuths.size(); }

    // Session records, by token hex.
    void recordSessionInfoLocked(TLPServer* server, const ZString* systemSessionID,
                                 TLPServerAuthCredentials* credentials, int64_t previousDuration);
    ZRef<TLAgentServerSessionInfo> sessionInfoForServerLocked(TLPServer* server);
    ZRef<TLAgentServerSessionInfo> sessionInfoForEmailLocked(const ZString* email);
    const SessionInfos& sessionInfosLocked() const { return m_sessionInfos; }
    void forgetSessionInfoLocked(const std::string& token);
    // Drops the records whose reconnect time is over; whether one went.
    bool expireSessionInfosLocked();

protected:
    explicit TLAgentServerAuthGate(TLAgentServer& owner);
    ~TLAgentServerAuthGate() override;

private:
    void checkAuthLocked(TLPServer* server, TLPServerAuthCredentials* credentials);
    void authSucceededLocked(TLPServer* server, TLPServerAuthCredentials* credentials);
    void authFailedLocked(TLPServer* server, const std::string& key, int32_t result);
    void forgetAuthenticatedPartiesLocked();

    TLAgentServer* m_owner;  // holds us; its lock guards every field below
    ZRef<TLATimeBan> m_timeBan;
    std::map<std::string, int64_t> m_authenticatedParties;  // key -> last success
    int64_t m_lastAuthFailureTime = 0;
    std::vector<ZRef<TLAgentServerAuthRequest>> m_pendingAuths;
    int64_t m_pendingAuthTimer = -1;
    SessionInfos m_sessionInfos;  // by token hex
};
