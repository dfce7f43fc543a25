// TLAgentServerRouter: the session an authenticated viewer gets and the
// hand-off to that session's agent. It builds the session list a viewer is
// offered, and keeps the viewers waiting for their session's agent (the auth
// queue, in arrival order): one goes to its agent's loopback endpoint once
// the agent has checked in (setSessionAgentsLocked), an agent is started
// through the kickstarter when none has, and a viewer whose agent does not
// come within Timings::agentWait is answered kNoAgent. A viewer that asks the
// local user waits in the queue for the answer its agent forwards. Before
// authentication it applies the single-session limit.
//
// Threads: protocol servers' reports arrive through the owner on the
// owner's thread or a server's reader thread; the queue's timers and the
// sessions-changed notification run on the owner's thread. Every field
// belongs to the owner's lock; calls into protocol servers are queued on
// the owner (m_deferred) and made once the lock is released.
//
// Ownership: the owner (TLAgentServer) holds it and outlives every call to
// it: the queue's timers are removed on the owner's loop before it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class MObject;
class TLAgentKickstarter;
class TLAgentServer;
class TLAgentServerAuthRequest;
class TLPServer;
class TLPServerAuthCredentials;
class ZArray;
class ZDictionary;
class ZSocketEndpoint;
class ZString;
class ZSystemSession;
class ZSystemSessionsManager;

class TLAgentServerRouter : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLAgentServerRouter> create(TLAgentServer& owner);
    void* conformsTo(ZClassName name) override;

    // Reports of a protocol server (through the owner); each takes the
    // owner's lock.
    void checkSessionLimit(TLPServer* server);
    void requestUserAgent(TLPServer* server, TLPServerAuthCredentials* credentials);
    void didReceiveAskAuthResponse(TLPServer* server, int32_t result);
    void serverStateChanged(TLPServer* server, int32_t state);
    // The system's sessions changed; takes the owner's lock.
    void sessionsChanged();
    // A queued viewer's wait for its agent ended (the owner's thread).
    void expireAuthRequest(TLAgentServerAuthRequest* request);

    // The rest with the owner's lock held.
    // Before start: what the router works with instead of the shared
    // instances (tests).
    void setSessionsManagerLocked(ZSystemSessionsManager* sessions);
    void setKickstarterLocked(TLAgentKickstarter* kickstarter);
    // The agents checked in with the service (copied); queued viewers whose
    // agent is now there go to it.
    void setSessionAgentsLocked(ZDictionary* agents);
    // The sessions offered to a viewer who authenticated with credentials.
    ZRef<ZArray> sessionListForCredentialsLocked(TLPServerAuthCredentials* credentials, int32_t intent);
    // Takes the server's viewer out of the queue: its connection ended.
    void forgetServerLocked(TLPServer* server);
    // Ends every queued viewer's timer and empties the queue (the owner's
    // thread, at shutdown).
    void stopLocked();
    size_t authQueueCountLocked() const { return m_authQueue.size(); }
    // The sessions manager in use (the shared one unless set).
    ZSystemSessionsManager* sessionsLocked();

protected:
    explicit TLAgentServerRouter(TLAgentServer& owner);
    ~TLAgentServerRouter() override;

private:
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
    TLAgentKickstarter* kickstarterLocked();

    TLAgentServer* m_owner;  // holds us; its lock guards every field below
    ZRef<ZSystemSessionsManager> m_sessions;
    ZRef<TLAgentKickstarter> m_kickstarter;
    ZRef<ZDictionary> m_sessionAgents;
    // Viewers waiting for their session's agent, in arrival order.
    std::vector<ZRef<TLAgentServerAuthRequest>> m_authQueue;
};
