// TLAgentServer: the session a viewer gets and the hand-off to that
// session's agent.
#include <algorithm>

#include "Agent/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Service/Connection/TLAgentServer.h"
#include "Service/Connection/TLAgentServerAuthRequest.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"
#include "Service/RPC/TLAgentKickstarter.h"

namespace {

constexpr char kTag[] = "TLAgentServer";
constexpr char kNewSession[] = "__newSession__";

ZRef<ZString> key(const char* text) { return ZString::constant(text); }

const char* textOf(const MObject* object, ZRef<ZString>& holder) {
    holder = object ? object->description() : nullptr;
    return holder && holder->UTF8String() ? holder->UTF8String() : "(null)";
}

const char* utf8(const ZString* text) { return text && text->UTF8String() ? text->UTF8String() : "(null)"; }

bool isAskMethod(int32_t method) { return method == 2 || method == 3 || method == 8; }

bool sameText(const ZString* a, const ZString* b) { return a && b && a->isEqual(b); }

// The entry of the session list sent to the viewer.
ZRef<ZDictionary> descriptorOf(ZSystemSession* session) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    auto text = [&](const ZRef<ZString>& value, const char* name) {
        if (value && value->UTF8String() && *value->UTF8String())
            (void)d->setObjectForKey(value.get(), key(name).get());  // non-null: cannot fail but for memory
    };
    text(session->sessionID(), "sessionID");
    text(session->userName(), "username");
    text(session->domainName(), "domain");
    (void)d->setBoolForKey(session->isOnConsole(), key("isConsole").get());  // likewise
    (void)d->setBoolForKey(session->isRoot(), key("isRoot").get());          // likewise
    text(session->type(), "protocol");
    return d;
}

}  // namespace

ZSystemSessionsManager* TLAgentServer::sessionsLocked() {
    if (!m_sessions)
        m_sessions = ZSystemSessionsManager::sharedManager();
    return m_sessions.get();
}

TLAgentKickstarter* TLAgentServer::kickstarterLocked() {
    if (!m_kickstarter)
        m_kickstarter = TLAgentKickstarter::sharedInstance();
    return m_kickstarter.get();
}

// MARK: Before authentication

void TLAgentServer::checkSessionLimit(TLPServer* server) {
    ZRef<TLPServer> protect(server);
    Lock lock(m_lock);
    Served* served = servedLocked(server);
    if (!served)
        return;
    if (boolSetting(kTLAgentSettingForceSingleSession)) {
        ZRef<ZString> email = served->userInfo ? served->userInfo->stringForKey(key("email").get()) : nullptr;
        ZRef<TLAgentServerSessionInfo> record = sessionInfoForEmailLocked(email.get());
        if (!m_sessionInfos.empty() && !record) {
            ZLog(kTag, this, 3, "force single session: we have sessions, but not from this user (%s), erroring",
                 utf8(email.get()));
            deferLocked([protect] { protect->sendAuthMethods(ZResult(kSessionLimit), "Session limit reached"); });
            runDeferred(lock);
            return;
        }
    }
    deferLocked([protect] { protect->sendAuthMethods(ZResult(kZOK), nullptr); });
    runDeferred(lock);
}

// MARK: Sessions

ZRef<ZArray> TLAgentServer::sessionListForCredentialsLocked(TLPServerAuthCredentials* credentials, int32_t intent) {
    ZSystemSessionsManager* manager = sessionsLocked();
    if (!manager)
        return ZArray::array();
    ZRef<ZArray> sessions;
    if (credentials->method == 6) {
        sessions = intent == 102 ? manager->userSessions() : manager->sessions();
    } else if (ZRef<ZSystemSession> console = manager->currentConsoleSession()) {
        if (intent == 102 && console->isRoot())
            ZLog(kTag, this, 3, "console non-logon session request for FT, but we don't have one");
        else
            sessions = ZArray::arrayWithObject(console.get());
    }
    ZRef<ZString> text;
    ZLog(kTag, this, 3, "resulting sessions %s", textOf(sessions.get(), text));
    ZRef<ZString> user =
        credentials->method == 6 ? ZString::stringWithUTF8String(credentials->userName.c_str()) : nullptr;
    ZRef<ZMutableArray> list = ZMutableArray::array();
    for (const ZRef<ZSystemSession>& session : candidateSessionsLocked(sessions.get(), user.get(),
                                                                       credentials->account.get()))
        (void)list->addObject(descriptorOf(session.get()).get());  // non-null: cannot fail but for memory
    return ZRef<ZArray>(list.get());
}

std::vector<ZRef<ZSystemSession>> TLAgentServer::candidateSessionsLocked(ZArray* sessions, const ZString* userName,
                                                                         MObject* userToken) {
    std::vector<ZRef<ZSystemSession>> candidates;
    const uint64_t count = sessions ? sessions->count() : 0;
    const bool allowsAdmin = boolSetting(kTLAgentSettingAllowAdminConnectAnySession);
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<ZSystemSession> session(ZConformsTo<ZSystemSession>(sessions->objectAtIndexUnretained(i)));
        if (!session || !session->isActive())
            continue;
        if (userName && !session->isOwnedByUser(userName, userToken, allowsAdmin) && !session->isRoot()) {
            ZLog(kTag, this, 3, "session %s is not root and requires user ask, skipping", utf8(session->sessionID().get()));
            continue;
        }
        candidates.push_back(session);
    }
    return candidates;
}

ZRef<ZSystemSession> TLAgentServer::matchSessionForUserLocked(TLPServerAuthCredentials* credentials, int32_t& result,
                                                              const ZString* requestedSession) {
    result = kNoUserSession;
    ZSystemSessionsManager* manager = sessionsLocked();
    if (!manager)
        return nullptr;
    switch (credentials->method) {
    case 0:
    case 5:
        return manager->currentConsoleSession();
    case 2:
    case 3:
    case 8: {
        ZRef<ZSystemSession> console = manager->currentConsoleSession();
        if (!console) {
            ZLog(kTag, this, 3, "console session not found");
            return nullptr;
        }
        if (console->isRoot()) {
            ZLog(kTag, this, 3, "we only have login session under console, no one to ask");
            result = kNoSession;
            return nullptr;
        }
        return console;
    }
    case 6: {
        ZRef<ZString> user = ZString::stringWithUTF8String(credentials->userName.c_str());
        ZRef<ZArray> sessions = manager->sessions();
        std::vector<ZRef<ZSystemSession>> candidates =
            candidateSessionsLocked(sessions.get(), user.get(), credentials->account.get());
        if (candidates.empty())
            return nullptr;
        for (const ZRef<ZSystemSession>& candidate : candidates) {
            if (requestedSession && sameText(candidate->sessionID().get(), requestedSession)) {
                ZLog(kTag, this, 3, "matched specific session %s for user %s", utf8(requestedSession), utf8(user.get()));
                return candidate;
            }
        }
        ZLog(kTag, this, 3, "matched session %s for user %s, was specific %s", utf8(candidates[0]->sessionID().get()),
             utf8(user.get()), utf8(requestedSession));
        return candidates[0];
    }
    default:
        return nullptr;
    }
}

// MARK: The auth queue

void TLAgentServer::requestUserAgent(TLPServer* server, TLPServerAuthCredentials* credentials) {
    ZRef<TLPServer> protect(server);
    Lock lock(m_lock);
    if (!servedLocked(server) || !credentials) {
        ZLog(kTag, this, 2, "user agent request from a server that is gone, dropped");
        return;
    }
    ZRef<TLPServerAuthCredentials> creds(credentials);
    if (credentials->method == 9) {
        const std::string token = credentials->token ? hexOf(static_cast<const uint8_t*>(credentials->token->bytes()),
                                                             credentials->token->length())
                                                     : std::string();
        ZLog(kTag, this, 3, "session token auth %s, replacing with original creds", TLAgentServerSessionInfo::logText(token).c_str());
        // The session moved to this connection's own record at login.
        ZRef<TLAgentServerSessionInfo> record = sessionInfoForServerLocked(server);
        if (!record) {
            ZLog(kTag, this, 3, "original session not found!! rejecting client");
            deferLocked([protect] { protect->completeAskAuth(ZResult(kTokenNotFound)); });
            runDeferred(lock);
            return;
        }
        creds = record->credentials;
        ZLog(kTag, this, 3, "original creds (%d)", creds->method);
    }
    ZRef<ZString> requested = server->selectedSession();
    ZRef<ZString> user = creds->method == 6 ? ZString::stringWithUTF8String(creds->userName.c_str()) : nullptr;
    ZLog(kTag, this, 3, "request to start user agent, auth: %d, user: %s, session: %s.", creds->method, utf8(user.get()),
         utf8(requested.get()));
    ZRef<TLAgentServerAuthRequest> request = TLAgentServerAuthRequest::create(server, creds.get(), requested.get());
    if (m_runLoop)
        request->timer = m_runLoop->addTimer(
            ZSelector::createWithMethod(this, &TLAgentServer::expireAuthRequest)->bind(request.get()),
            m_timings.agentWait, /*repeats=*/false, "authreq3");
    m_authQueue.push_back(request);
    processAuthQueueLocked();
    runDeferred(lock);
}

void TLAgentServer::processAuthQueueLocked() {
    ZLog(kTag, this, 3, "checking agent auth queue");
    ZSystemSessionsManager* manager = sessionsLocked();
    ZRef<ZArray> sessions = manager ? manager->sessions() : nullptr;
    ZRef<ZSystemSession> console = manager ? manager->currentConsoleSession() : nullptr;
    if (!console)
        ZLog(kTag, this, 3, "no console session, postponing");
    for (const ZRef<TLAgentServerAuthRequest>& request : m_authQueue) {
        if (!request->requestedSession)
            continue;
        if (sameText(request->requestedSession.get(), key(kNewSession).get())) {
            ZLog(kTag, this, 3, "session creation request");
            ZLog(kTag, this, 3, "no permission to create new sessions");
            request->requestedSession = nullptr;
            continue;
        }
        bool exists = false;
        const uint64_t count = sessions ? sessions->count() : 0;
        for (uint64_t i = 0; i < count && !exists; ++i) {
            ZSystemSession* session = ZConformsTo<ZSystemSession>(sessions->objectAtIndexUnretained(i));
            exists = session && sameText(session->sessionID().get(), request->requestedSession.get());
        }
        if (!exists) {
            ZLog(kTag, this, 3, "agent request wants %s session, but it no longer exists, make it wait for any",
                 utf8(request->requestedSession.get()));
            request->requestedSession = nullptr;
        }
    }
    if (hasActiveSessionLocked())
        startAgentForInformerLocked(nullptr);
    std::vector<ZRef<TLAgentServerAuthRequest>> finished;
    for (const ZRef<TLAgentServerAuthRequest>& request : std::vector(m_authQueue))
        if (routeAuthRequestLocked(request.get()))
            finished.push_back(request);
    for (const ZRef<TLAgentServerAuthRequest>& request : finished)
        removeAuthRequestLocked(request.get());

    // System-login viewers of the console session must own it.
    if (!console)
        return;
    ZRef<ZString> consoleID = console->sessionID();
    const bool allowsAdmin = boolSetting(kTLAgentSettingAllowAdminConnectAnySession);
    for (const auto& [token, record] : m_sessionInfos) {
        if (record->disconnectedAt != 0 || !record->server || !record->credentials ||
            record->credentials->method != 6 || !sameText(record->systemSessionID.get(), consoleID.get()))
            continue;
        ZRef<ZString> user = ZString::stringWithUTF8String(record->credentials->userName.c_str());
        if (console->isOwnedByUser(user.get(), record->credentials->account.get(), allowsAdmin) ||
            (console->isRoot() && console->isOnConsole()))
            continue;
        ZLog(kTag, this, 3, "user %s is not permitted to connect to current console session, dropping", utf8(user.get()));
        ZRef<TLPServer> server = record->server;
        deferLocked([server] { server->terminateByExternalRequest(); });
    }
}

bool TLAgentServer::routeAuthRequestLocked(TLAgentServerAuthRequest* request) {
    int32_t result = kNoUserSession;
    ZRef<ZSystemSession> session =
        matchSessionForUserLocked(request->credentials.get(), result, request->requestedSession.get());
    ZRef<ZString> text;
    ZLog(kTag, this, 3, "session for AuthReq: %s.", textOf(session.get(), text));
    ZRef<TLPServer> server = request->server;
    const int32_t method = request->credentials->method;
    if (!session) {
        ZLog(kTag, this, 3, "no resulting session for creds, authType: %d, authResult: %d, specific %s.", method,
             result, utf8(request->requestedSession.get()));
        deferLocked([server, result] { server->completeAskAuth(ZResult(result)); });
        return true;
    }
    ZRef<ZString> sessionID = session->sessionID();
    const bool isRemoteControl = server->intent() != 102;
    const char* role = isRemoteControl ? TLAgentKickstarter::kRoleRemoteControl : TLAgentKickstarter::kRoleTask;
    ZRef<ZString> agentSession;
    ZRef<ZString> agentUser;
    bool isConsole = false;
    ZRef<ZSocketEndpoint> endpoint = agentForSessionLocked(sessionID.get(), role, agentSession, agentUser, isConsole);
    if (endpoint) {
        if (isRemoteControl)
            startAgentForInformerLocked(sessionID.get());
        if (isAskMethod(method)) {
            if (!request->askForwarded) {
                ZLog(kTag, this, 3, "session agent found for console session, starting proxy");
                request->askForwarded = true;
                request->routedSession = agentSession;
                deferLocked([server, endpoint, agentSession, agentUser, isConsole] {
                    if (server->setProxyEndpoint(endpoint.get()).failed())
                        ZLog(kTag, server.get(), 2, "the agent's endpoint was refused");
                    server->setSessionInfo(agentSession.get(), agentUser.get(), isConsole);
                });
            }
            ZLog(kTag, this, 3, "waiting the confirmation from user agent");
            return false;
        }
        ZRef<ZString> user = method == 6 ? ZString::stringWithUTF8String(request->credentials->userName.c_str()) : nullptr;
        ZLog(kTag, this, 3, "session agent found for '%s', starting proxy", utf8(user.get()));
        recordSessionInfoLocked(server.get(), agentSession.get(), request->credentials.get(), 0);
        reportConnectionsLocked();
        deferLocked([server, endpoint, agentSession, agentUser, isConsole] {
            if (server->setProxyEndpoint(endpoint.get()).failed()) {
                ZLog(kTag, server.get(), 2, "the agent's endpoint was refused");
                server->completeAskAuth(ZResult(kNoAgent));
                return;
            }
            server->setSessionInfo(agentSession.get(), agentUser.get(), isConsole);
            server->completeAskAuth(ZResult(kZOK));
        });
        return true;
    }
    if (sameText(request->kickstartedSession.get(), sessionID.get())) {
        ZLog(kTag, this, 3, "already kickstarted for session id %s", utf8(sessionID.get()));
        return false;
    }
    request->kickstartedSession = sessionID;
    TLAgentKickstarter* kickstarter = kickstarterLocked();
    ZResult started = kickstarter ? kickstarter->startAgent(sessionID.get(), key(role).get(), 3.0) : ZResult(kZErrFail);
    if (started.failed()) {
        ZLog(kTag, this, 3, "kickstarting fail?");
        ZLog(kTag, this, 3, "failed to kickstart");
        deferLocked([server] { server->completeAskAuth(ZResult(kAgentStartFailed)); });
        return true;
    }
    if (isRemoteControl) {
        ZLog(kTag, this, 3, "starting agent for informer");
        startAgentForInformerLocked(sessionID.get());
    } else {
        ZLog(kTag, this, 3, "not starting agent for informer, role not rc");
    }
    ZLog(kTag, this, 3, "kickstarted ALL");
    if (request->timer >= 0 && m_runLoop)
        m_runLoop->removeTimer(request->timer);
    request->requestedSession = sessionID;
    request->timer = m_runLoop ? m_runLoop->addTimer(
                                     ZSelector::createWithMethod(this, &TLAgentServer::expireAuthRequest)->bind(request),
                                     m_timings.agentWait, /*repeats=*/false, "authreq4")
                               : -1;
    return false;
}

ZRef<ZSocketEndpoint> TLAgentServer::agentForSessionLocked(const ZString* sessionID, const char* role,
                                                           ZRef<ZString>& agentSession, ZRef<ZString>& agentUser,
                                                           bool& isConsole) {
    ZLog(kTag, this, 3, "looking for agent for [%s], role: %s", sessionID ? utf8(sessionID) : "console",
         role ? role : "(null)");
    if (!m_sessionAgents)
        return nullptr;
    ZSystemSessionsManager* manager = sessionsLocked();
    ZRef<ZSystemSession> console = manager ? manager->currentConsoleSession() : nullptr;
    ZRef<ZString> consoleID = console ? console->sessionID() : nullptr;
    ZRef<ZString> wanted(const_cast<ZString*>(sessionID));
    if (!wanted) {
        if (!consoleID) {
            ZLog(kTag, this, 3, "don't have console session");
            return nullptr;
        }
        ZLog(kTag, this, 3, "current console ssid %s", utf8(consoleID.get()));
        wanted = consoleID;
    }
    ZRef<ZMutableArray> records = m_sessionAgents->allValues();
    const uint64_t count = records ? records->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* record = ZConformsTo<ZDictionary>(records->objectAtIndexUnretained(i));
        if (!record)
            continue;
        ZRef<ZString> recordRole = record->stringForKey(key("role").get());
        ZRef<ZString> recordSession = record->stringForKey(key("systemSessionID").get());
        if ((recordRole && role && !sameText(recordRole.get(), key(role).get())) ||
            !sameText(recordSession.get(), wanted.get()))
            continue;
        ZLog(kTag, this, 3, "found agent ep");
        ZRef<ZString> ep = record->stringForKey(key("ep1").get());
        ZRef<ZURL> url = ep ? ZURL::URLWithString(ep.get()) : nullptr;
        ZRef<ZSocketEndpoint> endpoint = url ? ZSocketEndpoint::endpointWithURL(url.get()) : nullptr;
        ZSocketAddress* address = endpoint ? endpoint->address() : nullptr;
        // An agent's user server listens on loopback only: any other
        // address is not an agent's to give.
        const bool isLoopback =
            address && (address->isEqual(ZSocketAddress::loopbackIPv4Address().get()) ||
                        address->isEqual(ZSocketAddress::loopbackIPv6Address().get()));
        if (!isLoopback) {
            ZLog(kTag, this, 2, "agent of session %s gave no loopback endpoint (%s), skipped", utf8(recordSession.get()),
                 utf8(ep.get()));
            continue;
        }
        agentSession = recordSession;
        agentUser = record->stringForKey(key("user").get());
        isConsole = consoleID && consoleID->isEqual(recordSession.get());
        return endpoint;
    }
    ZLog(kTag, this, 3, "agent not found");
    return nullptr;
}

void TLAgentServer::expireAuthRequest(TLAgentServerAuthRequest* request) {
    ZRef<TLAgentServerAuthRequest> keep(request);
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "checking auth queue for expired requests.");
    if (std::find(m_authQueue.begin(), m_authQueue.end(), keep) == m_authQueue.end())
        return;
    ZLog(kTag, this, 3, "running console agent failed, notifying server");
    request->timer = -1;  // it fired
    ZRef<TLPServer> server = request->server;
    deferLocked([server] { server->completeAskAuth(ZResult(kNoAgent)); });
    if (TLAgentKickstarter* kickstarter = kickstarterLocked(); kickstarter && request->requestedSession)
        kickstarter->stopAgent(request->requestedSession.get(), key(TLAgentKickstarter::kRoleRemoteControl).get());
    removeAuthRequestLocked(request);
    runDeferred(lock);
}

void TLAgentServer::removeAuthRequestLocked(TLAgentServerAuthRequest* request) {
    if (request->timer >= 0 && m_runLoop)
        m_runLoop->removeTimer(request->timer);
    request->timer = -1;
    std::erase_if(m_authQueue, [request](const ZRef<TLAgentServerAuthRequest>& r) { return r.get() == request; });
}

void TLAgentServer::startAgentForInformerLocked(const ZString* sessionID) {
    if (m_isAgentless)
        return;
    ZLog(kTag, this, 3, "startAgentForInformer %s", utf8(sessionID));
    ZRef<ZString> agentSession;
    ZRef<ZString> agentUser;
    bool isConsole = false;
    if (agentForSessionLocked(sessionID, TLAgentKickstarter::kRoleTask, agentSession, agentUser, isConsole)) {
        ZLog(kTag, this, 3, "informer kickstart: we already have agent");
        return;
    }
    ZSystemSessionsManager* manager = sessionsLocked();
    TLAgentKickstarter* kickstarter = kickstarterLocked();
    if (!manager || !kickstarter)
        return;
    ZRef<ZSystemSession> session;
    if (sessionID) {
        ZLog(kTag, this, 3, "trying to kickstart agent to show informer in session %s", utf8(sessionID));
        session = manager->sessionWithID(sessionID);
        if (!session || session->isRoot()) {
            ZLog(kTag, this, 3, "no session or not login session, ignoring agent for informer");
            return;
        }
    } else {
        ZLog(kTag, this, 3, "trying to kickstart agent to show informer in console session");
        session = manager->currentConsoleSession();
        if (!session || session->isRoot())
            return;
    }
    ZResult started = kickstarter->startAgent(session->sessionID().get(), key(TLAgentKickstarter::kRoleTask).get(), 3.0);
    ZLog(kTag, this, 3, "informer kickstart: result %d", started.code());
}

bool TLAgentServer::hasActiveSessionLocked() {
    for (auto* list : {&m_cloudServers, &m_directServers})
        for (const Served& served : *list)
            if (served.server->sessionState() == 1)
                return true;
    return false;
}

TLPServer* TLAgentServer::serverForSessionTokenLocked(const std::string& token) {
    for (auto* list : {&m_cloudServers, &m_directServers})
        for (const Served& served : *list)
            if (served.token == token)
                return served.server.get();
    return nullptr;
}

void TLAgentServer::serverStateChanged(TLPServer* server, int32_t state) {
    ZRef<TLPServer> protect(server);
    Lock lock(m_lock);
    if (!servedLocked(server))
        return;
    reportConnectionsLocked();
    if (state == 0)
        startAgentForInformerLocked(nullptr);
    runDeferred(lock);
}

void TLAgentServer::sessionsChanged(ZNotification*) {
    Lock lock(m_lock);
    processAuthQueueLocked();
    runDeferred(lock);
}
