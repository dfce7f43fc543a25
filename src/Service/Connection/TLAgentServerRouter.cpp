#include "Service/Connection/TLAgentServerRouter.h"

#include <algorithm>

#include "Shared/Settings/TLAgentSettingsKeys.h"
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
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Service/Connection/TLAgentServer.h"
#include "Service/Connection/TLAgentServerAuthGate.h"
#include "Service/Connection/TLAgentServerAuthRequest.h"
#include "Service/Connection/TLAgentServerReports.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"
#include "Service/RPC/TLAgentKickstarter.h"

Z_DEFINE_CLASS_NAME(TLAgentServerRouter);

namespace {

constexpr char kTag[] = "TLAgentServer";
constexpr char kNewSession[] = "__newSession__";

ZRef<ZString> key(const char* text) { return ZString::constant(text); }

const char* utf8(const ZString* text) { return text && text->UTF8String() ? text->UTF8String() : "(null)"; }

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

ZRef<TLAgentServerRouter> TLAgentServerRouter::create(TLAgentServer& owner) {
    return ZRef<TLAgentServerRouter>(new TLAgentServerRouter(owner));
}

TLAgentServerRouter::TLAgentServerRouter(TLAgentServer& owner) : m_owner(&owner) {}

TLAgentServerRouter::~TLAgentServerRouter() = default;

void* TLAgentServerRouter::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServerRouter, ZObject>(this, name);
}

void TLAgentServerRouter::setSessionsManagerLocked(ZSystemSessionsManager* sessions) { m_sessions.reset(sessions); }

void TLAgentServerRouter::setKickstarterLocked(TLAgentKickstarter* kickstarter) { m_kickstarter.reset(kickstarter); }

void TLAgentServerRouter::setSessionAgentsLocked(ZDictionary* agents) {
    ZRef<ZString> text;
    ZLog(kTag, m_owner, kZLogDebug, "updated session agents %s", TLAgentServer::textOf(agents, text));
    m_sessionAgents = agents ? ZRef<ZDictionary>(ZConformsTo<ZDictionary>(agents->copy())) : nullptr;
    processAuthQueueLocked();
}

ZSystemSessionsManager* TLAgentServerRouter::sessionsLocked() {
    if (!m_sessions)
        m_sessions = ZSystemSessionsManager::sharedManager();
    return m_sessions.get();
}

TLAgentKickstarter* TLAgentServerRouter::kickstarterLocked() {
    if (!m_kickstarter)
        m_kickstarter = TLAgentKickstarter::sharedInstance();
    return m_kickstarter.get();
}

// MARK: Before authentication

void TLAgentServerRouter::checkSessionLimit(TLPServer* server) {
    ZRef<TLPServer> protect(server);
    TLAgentServer::Lock lock(m_owner->m_lock);
    TLAgentServer::Served* served = m_owner->servedLocked(server);
    if (!served)
        return;
    if (m_owner->boolSetting(kTLAgentSettingForceSingleSession)) {
        ZRef<ZString> email = served->userInfo ? served->userInfo->stringForKey(key("email").get()) : nullptr;
        ZRef<TLAgentServerSessionInfo> record = m_owner->m_gate->sessionInfoForEmailLocked(email.get());
        if (!m_owner->m_gate->sessionInfosLocked().empty() && !record) {
            ZLog(kTag, m_owner, kZLogDebug, "force single session: we have sessions, but not from this user (%s), erroring",
                 utf8(email.get()));
            m_owner->m_deferred.addLocked([protect] {
                protect->sendAuthMethods(ZResult(TLAgentServer::kSessionLimit), "Session limit reached");
            });
            m_owner->m_deferred.runUnlocking(lock);
            return;
        }
    }
    m_owner->m_deferred.addLocked([protect] { protect->sendAuthMethods(ZResult(kZOK), nullptr); });
    m_owner->m_deferred.runUnlocking(lock);
}

// MARK: Sessions

ZRef<ZArray> TLAgentServerRouter::sessionListForCredentialsLocked(TLPServerAuthCredentials* credentials,
                                                                  int32_t intent) {
    ZSystemSessionsManager* manager = sessionsLocked();
    if (!manager)
        return ZArray::array();
    ZRef<ZArray> sessions;
    if (credentials->method == kTLPAuthMethodSystemLogin) {
        sessions = intent == kTLPIntentFileTransfer ? manager->userSessions() : manager->sessions();
    } else if (ZRef<ZSystemSession> console = manager->currentConsoleSession()) {
        if (intent == kTLPIntentFileTransfer && console->isRoot())
            ZLog(kTag, m_owner, kZLogDebug, "console non-logon session request for FT, but we don't have one");
        else
            sessions = ZArray::arrayWithObject(console.get());
    }
    ZRef<ZString> text;
    ZLog(kTag, m_owner, kZLogDebug, "resulting sessions %s", TLAgentServer::textOf(sessions.get(), text));
    ZRef<ZString> user = credentials->method == kTLPAuthMethodSystemLogin
                             ? ZString::stringWithUTF8String(credentials->userName.c_str())
                             : nullptr;
    ZRef<ZMutableArray> list = ZMutableArray::array();
    for (const ZRef<ZSystemSession>& session : candidateSessionsLocked(sessions.get(), user.get(),
                                                                       credentials->account.get()))
        (void)list->addObject(descriptorOf(session.get()).get());  // non-null: cannot fail but for memory
    return ZRef<ZArray>(list.get());
}

std::vector<ZRef<ZSystemSession>> TLAgentServerRouter::candidateSessionsLocked(ZArray* sessions,
                                                                               const ZString* userName,
                                                                               MObject* userToken) {
    std::vector<ZRef<ZSystemSession>> candidates;
    const uint64_t count = sessions ? sessions->count() : 0;
    const bool allowsAdmin = m_owner->boolSetting(kTLAgentSettingAllowAdminConnectAnySession);
    for (uint64_t i = 0; i < count; ++i) {
        ZRef<ZSystemSession> session(ZConformsTo<ZSystemSession>(sessions->objectAtIndexUnretained(i)));
        if (!session || !session->isActive())
            continue;
        if (userName && !session->isOwnedByUser(userName, userToken, allowsAdmin) && !session->isRoot()) {
            ZLog(kTag, m_owner, kZLogDebug, "session %s is not root and requires user ask, skipping",
                 utf8(session->sessionID().get()));
            continue;
        }
        candidates.push_back(session);
    }
    return candidates;
}

ZRef<ZSystemSession> TLAgentServerRouter::matchSessionForUserLocked(TLPServerAuthCredentials* credentials,
                                                                    int32_t& result, const ZString* requestedSession) {
    result = TLAgentServer::kNoUserSession;
    ZSystemSessionsManager* manager = sessionsLocked();
    if (!manager)
        return nullptr;
    switch (credentials->method) {
    case kTLPAuthMethodNone:
    case kTLPAuthMethodAccessCode:
        return manager->currentConsoleSession();
    case kTLPAuthMethodAskToObserve:
    case kTLPAuthMethodAskToShare:
    case kTLPAuthMethodAskForFileTransfer: {
        ZRef<ZSystemSession> console = manager->currentConsoleSession();
        if (!console) {
            ZLog(kTag, m_owner, kZLogDebug, "console session not found");
            return nullptr;
        }
        if (console->isRoot()) {
            ZLog(kTag, m_owner, kZLogDebug, "we only have login session under console, no one to ask");
            result = TLAgentServer::kNoSession;
            return nullptr;
        }
        return console;
    }
    case kTLPAuthMethodSystemLogin: {
        ZRef<ZString> user = ZString::stringWithUTF8String(credentials->userName.c_str());
        ZRef<ZArray> sessions = manager->sessions();
        std::vector<ZRef<ZSystemSession>> candidates =
            candidateSessionsLocked(sessions.get(), user.get(), credentials->account.get());
        if (candidates.empty())
            return nullptr;
        for (const ZRef<ZSystemSession>& candidate : candidates) {
            if (requestedSession && sameText(candidate->sessionID().get(), requestedSession)) {
                ZLog(kTag, m_owner, kZLogDebug, "matched specific session %s for user %s",
                     utf8(requestedSession), utf8(user.get()));
                return candidate;
            }
        }
        ZLog(kTag, m_owner, kZLogDebug, "matched session %s for user %s, was specific %s",
             utf8(candidates[0]->sessionID().get()),
             utf8(user.get()), utf8(requestedSession));
        return candidates[0];
    }
    default:
        return nullptr;
    }
}

// MARK: The auth queue

void TLAgentServerRouter::requestUserAgent(TLPServer* server, TLPServerAuthCredentials* credentials) {
    ZRef<TLPServer> protect(server);
    TLAgentServer::Lock lock(m_owner->m_lock);
    if (!m_owner->servedLocked(server) || !credentials) {
        ZLog(kTag, m_owner, kZLogInfo, "user agent request from a server that is gone, dropped");
        return;
    }
    ZRef<TLPServerAuthCredentials> creds(credentials);
    if (credentials->method == kTLPAuthMethodSessionToken) {
        const std::string token =
            credentials->token ? TLAgentServerAuthGate::hexOf(static_cast<const uint8_t*>(credentials->token->bytes()),
                                                              credentials->token->length())
                               : std::string();
        ZLog(kTag, m_owner, kZLogDebug, "session token auth %s, replacing with original creds",
             TLAgentServerSessionInfo::logText(token).c_str());
        // The session moved to this connection's own record at login.
        ZRef<TLAgentServerSessionInfo> record = m_owner->m_gate->sessionInfoForServerLocked(server);
        if (!record) {
            ZLog(kTag, m_owner, kZLogDebug, "original session not found!! rejecting client");
            m_owner->m_deferred.addLocked(
                [protect] { protect->completeAskAuth(ZResult(TLAgentServer::kTokenNotFound)); });
            m_owner->m_deferred.runUnlocking(lock);
            return;
        }
        creds = record->credentials;
        ZLog(kTag, m_owner, kZLogDebug, "original creds (%d)", creds->method);
    }
    ZRef<ZString> requested = server->selectedSession();
    ZRef<ZString> user =
        creds->method == kTLPAuthMethodSystemLogin ? ZString::stringWithUTF8String(creds->userName.c_str()) : nullptr;
    ZLog(kTag, m_owner, kZLogDebug, "request to start user agent, auth: %d, user: %s, session: %s.",
         creds->method, utf8(user.get()),
         utf8(requested.get()));
    ZRef<TLAgentServerAuthRequest> request = TLAgentServerAuthRequest::create(server, creds.get(), requested.get());
    if (m_owner->m_runLoop)
        request->timer = m_owner->m_runLoop->addTimer(
            ZSelector::createWithMethod(this, &TLAgentServerRouter::expireAuthRequest)->bind(request.get()),
            m_owner->m_timings.agentWait, /*repeats=*/false, "authreq3");
    m_authQueue.push_back(request);
    processAuthQueueLocked();
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerRouter::processAuthQueueLocked() {
    ZLog(kTag, m_owner, kZLogDebug, "checking agent auth queue");
    ZSystemSessionsManager* manager = sessionsLocked();
    ZRef<ZArray> sessions = manager ? manager->sessions() : nullptr;
    ZRef<ZSystemSession> console = manager ? manager->currentConsoleSession() : nullptr;
    if (!console)
        ZLog(kTag, m_owner, kZLogDebug, "no console session, postponing");
    for (const ZRef<TLAgentServerAuthRequest>& request : m_authQueue) {
        if (!request->requestedSession)
            continue;
        if (sameText(request->requestedSession.get(), key(kNewSession).get())) {
            ZLog(kTag, m_owner, kZLogDebug, "session creation request");
            ZLog(kTag, m_owner, kZLogDebug, "no permission to create new sessions");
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
            ZLog(kTag, m_owner, kZLogDebug, "agent request wants %s session, but it no longer exists, make it wait for any",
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
    const bool allowsAdmin = m_owner->boolSetting(kTLAgentSettingAllowAdminConnectAnySession);
    for (const auto& [token, record] : m_owner->m_gate->sessionInfosLocked()) {
        if (record->disconnectedAt != 0 || !record->server || !record->credentials ||
            record->credentials->method != kTLPAuthMethodSystemLogin ||
            !sameText(record->systemSessionID.get(), consoleID.get()))
            continue;
        ZRef<ZString> user = ZString::stringWithUTF8String(record->credentials->userName.c_str());
        if (console->isOwnedByUser(user.get(), record->credentials->account.get(), allowsAdmin) ||
            (console->isRoot() && console->isOnConsole()))
            continue;
        ZLog(kTag, m_owner, kZLogDebug, "user %s is not permitted to connect to current console session, dropping",
             utf8(user.get()));
        ZRef<TLPServer> server = record->server;
        m_owner->m_deferred.addLocked([server] { server->terminateByExternalRequest(); });
    }
}

bool TLAgentServerRouter::routeAuthRequestLocked(TLAgentServerAuthRequest* request) {
    int32_t result = TLAgentServer::kNoUserSession;
    ZRef<ZSystemSession> session =
        matchSessionForUserLocked(request->credentials.get(), result, request->requestedSession.get());
    ZRef<ZString> text;
    ZLog(kTag, m_owner, kZLogDebug, "session for AuthReq: %s.", TLAgentServer::textOf(session.get(), text));
    ZRef<TLPServer> server = request->server;
    const int32_t method = request->credentials->method;
    if (!session) {
        ZLog(kTag, m_owner, kZLogDebug, "no resulting session for creds, authType: %d, authResult: %d, specific %s.", method,
             result, utf8(request->requestedSession.get()));
        m_owner->m_deferred.addLocked([server, result] { server->completeAskAuth(ZResult(result)); });
        return true;
    }
    ZRef<ZString> sessionID = session->sessionID();
    const bool isRemoteControl = server->intent() != kTLPIntentFileTransfer;
    const char* role = isRemoteControl ? TLAgentKickstarter::kRoleRemoteControl : TLAgentKickstarter::kRoleTask;
    ZRef<ZString> agentSession;
    ZRef<ZString> agentUser;
    bool isConsole = false;
    ZRef<ZSocketEndpoint> endpoint = agentForSessionLocked(sessionID.get(), role, agentSession, agentUser, isConsole);
    if (endpoint) {
        if (isRemoteControl)
            startAgentForInformerLocked(sessionID.get());
        if (TLPAuthMethodAsksUser(method)) {
            if (!request->askForwarded) {
                ZLog(kTag, m_owner, kZLogDebug, "session agent found for console session, starting proxy");
                request->askForwarded = true;
                request->routedSession = agentSession;
                m_owner->m_deferred.addLocked([server, endpoint, agentSession, agentUser, isConsole] {
                    if (server->setProxyEndpoint(endpoint.get()).failed())
                        ZLog(kTag, server.get(), kZLogInfo, "the agent's endpoint was refused");
                    server->setSessionInfo(agentSession.get(), agentUser.get(), isConsole);
                });
            }
            ZLog(kTag, m_owner, kZLogDebug, "waiting the confirmation from user agent");
            return false;
        }
        ZRef<ZString> user = method == kTLPAuthMethodSystemLogin
                                 ? ZString::stringWithUTF8String(request->credentials->userName.c_str())
                                 : nullptr;
        ZLog(kTag, m_owner, kZLogDebug, "session agent found for '%s', starting proxy", utf8(user.get()));
        m_owner->m_gate->recordSessionInfoLocked(server.get(), agentSession.get(), request->credentials.get(), 0);
        m_owner->m_reports->reportConnectionsLocked();
        m_owner->m_deferred.addLocked([server, endpoint, agentSession, agentUser, isConsole] {
            if (server->setProxyEndpoint(endpoint.get()).failed()) {
                ZLog(kTag, server.get(), kZLogInfo, "the agent's endpoint was refused");
                server->completeAskAuth(ZResult(TLAgentServer::kNoAgent));
                return;
            }
            server->setSessionInfo(agentSession.get(), agentUser.get(), isConsole);
            server->completeAskAuth(ZResult(kZOK));
        });
        return true;
    }
    if (sameText(request->kickstartedSession.get(), sessionID.get())) {
        ZLog(kTag, m_owner, kZLogDebug, "already kickstarted for session id %s", utf8(sessionID.get()));
        return false;
    }
    request->kickstartedSession = sessionID;
    TLAgentKickstarter* kickstarter = kickstarterLocked();
    ZResult started = kickstarter ? kickstarter->startAgent(sessionID.get(), key(role).get(), 3.0) : ZResult(kZErrFail);
    if (started.failed()) {
        ZLog(kTag, m_owner, kZLogDebug, "kickstarting fail?");
        ZLog(kTag, m_owner, kZLogDebug, "failed to kickstart");
        m_owner->m_deferred.addLocked([server] { server->completeAskAuth(ZResult(TLAgentServer::kAgentStartFailed)); });
        return true;
    }
    if (isRemoteControl) {
        ZLog(kTag, m_owner, kZLogDebug, "starting agent for informer");
        startAgentForInformerLocked(sessionID.get());
    } else {
        ZLog(kTag, m_owner, kZLogDebug, "not starting agent for informer, role not rc");
    }
    ZLog(kTag, m_owner, kZLogDebug, "kickstarted ALL");
    if (request->timer >= 0 && m_owner->m_runLoop)
        m_owner->m_runLoop->removeTimer(request->timer);
    request->requestedSession = sessionID;
    request->timer = m_owner->m_runLoop ? m_owner->m_runLoop->addTimer(
                                     ZSelector::createWithMethod(this, &TLAgentServerRouter::expireAuthRequest)->bind(request),
                                     m_owner->m_timings.agentWait, /*repeats=*/false, "authreq4")
                               : -1;
    return false;
}

ZRef<ZSocketEndpoint> TLAgentServerRouter::agentForSessionLocked(const ZString* sessionID, const char* role,
                                                           ZRef<ZString>& agentSession, ZRef<ZString>& agentUser,
                                                           bool& isConsole) {
    ZLog(kTag, m_owner, kZLogDebug, "looking for agent for [%s], role: %s", sessionID ? utf8(sessionID) : "console",
         role ? role : "(null)");
    if (!m_sessionAgents)
        return nullptr;
    ZSystemSessionsManager* manager = sessionsLocked();
    ZRef<ZSystemSession> console = manager ? manager->currentConsoleSession() : nullptr;
    ZRef<ZString> consoleID = console ? console->sessionID() : nullptr;
    ZRef<ZString> wanted(const_cast<ZString*>(sessionID));
    if (!wanted) {
        if (!consoleID) {
            ZLog(kTag, m_owner, kZLogDebug, "don't have console session");
            return nullptr;
        }
        ZLog(kTag, m_owner, kZLogDebug, "current console ssid %s", utf8(consoleID.get()));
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
        ZLog(kTag, m_owner, kZLogDebug, "found agent ep");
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
            ZLog(kTag, m_owner, kZLogInfo, "agent of session %s gave no loopback endpoint (%s), skipped",
                 utf8(recordSession.get()),
                 utf8(ep.get()));
            continue;
        }
        agentSession = recordSession;
        agentUser = record->stringForKey(key("user").get());
        isConsole = consoleID && consoleID->isEqual(recordSession.get());
        return endpoint;
    }
    ZLog(kTag, m_owner, kZLogDebug, "agent not found");
    return nullptr;
}

void TLAgentServerRouter::expireAuthRequest(TLAgentServerAuthRequest* request) {
    ZRef<TLAgentServerAuthRequest> keep(request);
    TLAgentServer::Lock lock(m_owner->m_lock);
    ZLog(kTag, m_owner, kZLogDebug, "checking auth queue for expired requests.");
    if (std::find(m_authQueue.begin(), m_authQueue.end(), keep) == m_authQueue.end())
        return;
    ZLog(kTag, m_owner, kZLogDebug, "running console agent failed, notifying server");
    request->timer = -1;  // it fired
    ZRef<TLPServer> server = request->server;
    m_owner->m_deferred.addLocked([server] { server->completeAskAuth(ZResult(TLAgentServer::kNoAgent)); });
    if (TLAgentKickstarter* kickstarter = kickstarterLocked(); kickstarter && request->requestedSession)
        kickstarter->stopAgent(request->requestedSession.get(), key(TLAgentKickstarter::kRoleRemoteControl).get());
    removeAuthRequestLocked(request);
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerRouter::removeAuthRequestLocked(TLAgentServerAuthRequest* request) {
    if (request->timer >= 0 && m_owner->m_runLoop)
        m_owner->m_runLoop->removeTimer(request->timer);
    request->timer = -1;
    std::erase_if(m_authQueue, [request](const ZRef<TLAgentServerAuthRequest>& r) { return r.get() == request; });
}

void TLAgentServerRouter::forgetServerLocked(TLPServer* server) {
    auto queued = std::find_if(m_authQueue.begin(), m_authQueue.end(),
                               [server](const ZRef<TLAgentServerAuthRequest>& r) { return r->server.get() == server; });
    if (queued != m_authQueue.end()) {
        ZLog(kTag, m_owner, kZLogDebug, "removing server from auth queue");
        ZRef<TLAgentServerAuthRequest> request = *queued;
        removeAuthRequestLocked(request.get());
    }
}

void TLAgentServerRouter::stopLocked() {
    for (const ZRef<TLAgentServerAuthRequest>& request : m_authQueue) {
        if (request->timer >= 0)
            m_owner->m_runLoop->removeTimer(request->timer);
        request->timer = -1;
    }
    m_authQueue.clear();
}

// MARK: The local user's answer

void TLAgentServerRouter::didReceiveAskAuthResponse(TLPServer* server, int32_t result) {
    ZRef<TLPServer> protect(server);
    TLAgentServer::Lock lock(m_owner->m_lock);
    ZLog(kTag, m_owner, kZLogDebug, "ask auth response %d", result);
    auto it = std::find_if(m_authQueue.begin(), m_authQueue.end(),
                           [server](const ZRef<TLAgentServerAuthRequest>& r) { return r->server.get() == server; });
    if (it == m_authQueue.end() || !(*it)->askForwarded) {
        // Its request timed out or was never made: the viewer was told.
        ZLog(kTag, m_owner, kZLogInfo, "ask auth response without a queued request, dropped");
        return;
    }
    ZRef<TLAgentServerAuthRequest> request = *it;
    m_owner->m_deferred.addLocked([protect, result] { protect->completeAskAuth(ZResult(result)); });
    // The session of the agent that asked the local user.
    ZRef<ZString> sessionID = request->routedSession;
    m_owner->m_gate->recordSessionInfoLocked(server, sessionID.get(), request->credentials.get(), 0);
    m_owner->m_reports->reportConnectionsLocked();
    removeAuthRequestLocked(request.get());
    m_owner->m_deferred.runUnlocking(lock);
}

// MARK: Agents for the informer

void TLAgentServerRouter::startAgentForInformerLocked(const ZString* sessionID) {
    if (m_owner->m_isAgentless)
        return;
    ZLog(kTag, m_owner, kZLogDebug, "startAgentForInformer %s", utf8(sessionID));
    ZRef<ZString> agentSession;
    ZRef<ZString> agentUser;
    bool isConsole = false;
    if (agentForSessionLocked(sessionID, TLAgentKickstarter::kRoleTask, agentSession, agentUser, isConsole)) {
        ZLog(kTag, m_owner, kZLogDebug, "informer kickstart: we already have agent");
        return;
    }
    ZSystemSessionsManager* manager = sessionsLocked();
    TLAgentKickstarter* kickstarter = kickstarterLocked();
    if (!manager || !kickstarter)
        return;
    ZRef<ZSystemSession> session;
    if (sessionID) {
        ZLog(kTag, m_owner, kZLogDebug, "trying to kickstart agent to show informer in session %s", utf8(sessionID));
        session = manager->sessionWithID(sessionID);
        if (!session || session->isRoot()) {
            ZLog(kTag, m_owner, kZLogDebug, "no session or not login session, ignoring agent for informer");
            return;
        }
    } else {
        ZLog(kTag, m_owner, kZLogDebug, "trying to kickstart agent to show informer in console session");
        session = manager->currentConsoleSession();
        if (!session || session->isRoot())
            return;
    }
    ZResult started = kickstarter->startAgent(session->sessionID().get(), key(TLAgentKickstarter::kRoleTask).get(), 3.0);
    ZLog(kTag, m_owner, kZLogDebug, "informer kickstart: result %d", started.code());
}

bool TLAgentServerRouter::hasActiveSessionLocked() {
    for (auto* list : {&m_owner->m_cloudServers, &m_owner->m_directServers})
        for (const TLAgentServer::Served& served : *list)
            if (served.server->sessionState() == 1)
                return true;
    return false;
}

void TLAgentServerRouter::serverStateChanged(TLPServer* server, int32_t state) {
    ZRef<TLPServer> protect(server);
    TLAgentServer::Lock lock(m_owner->m_lock);
    if (!m_owner->servedLocked(server))
        return;
    m_owner->m_reports->reportConnectionsLocked();
    if (state == 0)
        startAgentForInformerLocked(nullptr);
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerRouter::sessionsChanged() {
    TLAgentServer::Lock lock(m_owner->m_lock);
    processAuthQueueLocked();
    m_owner->m_deferred.runUnlocking(lock);
}
