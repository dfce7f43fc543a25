#include "Service/Connection/TLAgentServerAuthGate.h"

#include <algorithm>

#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemAuth.h"
#include "ArborFoundation/Sessions/ZSystemUserToken.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Service/Connection/TLATimeBan.h"
#include "Service/Connection/TLAgentServer.h"
#include "Service/Connection/TLAgentServerAuthRequest.h"
#include "Service/Connection/TLAgentServerReports.h"
#include "Service/Connection/TLAgentServerRouter.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"

Z_DEFINE_CLASS_NAME(TLAgentServerAuthGate);

namespace {

constexpr char kTag[] = "TLAgentServer";

}  // namespace

ZRef<TLAgentServerAuthGate> TLAgentServerAuthGate::create(TLAgentServer& owner) {
    return ZRef<TLAgentServerAuthGate>(new TLAgentServerAuthGate(owner));
}

TLAgentServerAuthGate::TLAgentServerAuthGate(TLAgentServer& owner) : m_owner(&owner) {
    m_timeBan = TLATimeBan::create();
}

TLAgentServerAuthGate::~TLAgentServerAuthGate() = default;

void* TLAgentServerAuthGate::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServerAuthGate, ZObject>(this, name);
}

// MARK: Keys

std::string TLAgentServerAuthGate::partyKeyForURL(const ZString* peerURL) {
    const char* text = peerURL ? peerURL->UTF8String() : nullptr;
    if (!text)
        return std::string();
    std::string url(text);
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || (url.compare(0, scheme, "tcp") != 0 && url.compare(0, scheme, "zudp") != 0))
        return url;
    // The port is the digits after the last colon, unless that colon sits
    // inside an IPv6 address without brackets.
    const size_t colon = url.rfind(':');
    const size_t bracket = url.rfind(']');
    if (colon == std::string::npos || colon < scheme + 3 || (bracket != std::string::npos && colon < bracket))
        return url;
    return url.substr(0, colon);
}

std::string TLAgentServerAuthGate::tokenOf(TLPServer* server) {
    uint8_t token[TLPServer::kTokenLength];
    server->sessionToken(token);
    return hexOf(token, sizeof token);
}

std::string TLAgentServerAuthGate::hexOf(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// MARK: Arrival

void TLAgentServerAuthGate::didReceiveAuthRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
    ZRef<TLPServer> protect(server);
    ZRef<TLPServerAuthCredentials> keep(credentials);
    TLAgentServer::Lock lock(m_owner->m_lock);
    TLAgentServer::Served* served = m_owner->servedLocked(server);
    if (!served || !credentials) {
        // Its connection already ended, or the server was never ours.
        ZLog(kTag, m_owner, kZLogInfo, "auth request from a server that is gone, dropped");
        return;
    }
    const std::string party = served->partyKey;
    const int64_t now = m_owner->nowLocked();
    int64_t remaining = 0;
    if (m_timeBan->isBanned(party, now, &remaining)) {
        ZLog(kTag, m_owner, kZLogInfo, "The connecting party %s is STILL banned for %d seconds, ignoring auth", party.c_str(),
             static_cast<int>(remaining / 1000000));
        m_owner->m_deferred.addLocked(
            [protect] { protect->handleUserAuthResponse(ZResult(TLAgentServer::kBanned), nullptr, false); });
    } else if (m_authenticatedParties.count(party)) {
        checkAuthLocked(server, credentials);
    } else if (now - m_lastAuthFailureTime <= kAuthDelay && m_lastAuthFailureTime != 0) {
        if (m_pendingAuths.size() >= kMaxPendingAuths) {
            ZLog(kTag, m_owner, kZLogInfo, "too many delayed auth requests, refusing %s", party.c_str());
            m_owner->m_deferred.addLocked(
                [protect] { protect->handleUserAuthResponse(ZResult(TLAgentServer::kBanned), nullptr, false); });
        } else {
            ZLog(kTag, m_owner, kZLogDebug, "delaying auth for server %p", static_cast<void*>(server));
            m_pendingAuths.push_back(TLAgentServerAuthRequest::create(server, credentials, nullptr));
            if (m_pendingAuthTimer < 0 && m_owner->m_runLoop)
                m_pendingAuthTimer = m_owner->m_runLoop->addTimer(
                    ZSelector::createWithMethod(this, &TLAgentServerAuthGate::pendingAuthTimerFired),
                    m_owner->m_timings.pendingAuth, /*repeats=*/false, "pendingauth");
        }
    } else {
        ZLog(kTag, m_owner, kZLogDebug, "imm auth for server %p", static_cast<void*>(server));
        checkAuthLocked(server, credentials);
    }
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerAuthGate::pendingAuthTimerFired() {
    TLAgentServer::Lock lock(m_owner->m_lock);
    m_pendingAuthTimer = -1;
    if (!m_pendingAuths.empty()) {
        ZRef<TLAgentServerAuthRequest> request = m_pendingAuths.front();
        m_pendingAuths.erase(m_pendingAuths.begin());
        ZLog(kTag, m_owner, kZLogDebug, "checking pending auth for server %p", static_cast<void*>(request->server.get()));
        if (m_owner->servedLocked(request->server.get()))
            checkAuthLocked(request->server.get(), request->credentials.get());
    }
    if (!m_pendingAuths.empty() && m_owner->m_runLoop)
        m_pendingAuthTimer = m_owner->m_runLoop->addTimer(
            ZSelector::createWithMethod(this, &TLAgentServerAuthGate::pendingAuthTimerFired),
            m_owner->m_timings.pendingAuth, /*repeats=*/false, "pendingauth");
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerAuthGate::stopLocked() {
    if (m_pendingAuthTimer >= 0)
        m_owner->m_runLoop->removeTimer(m_pendingAuthTimer);
    m_pendingAuthTimer = -1;
    m_pendingAuths.clear();
}

void TLAgentServerAuthGate::forgetServerLocked(TLPServer* server) {
    std::erase_if(m_pendingAuths, [server](const ZRef<TLAgentServerAuthRequest>& r) { return r->server.get() == server; });
}

// MARK: Checks

void TLAgentServerAuthGate::checkAuthLocked(TLPServer* server, TLPServerAuthCredentials* credentials) {
    TLAgentServer::Served* served = m_owner->servedLocked(server);
    if (!served)
        return;
    const std::string party = served->partyKey;
    ZRef<TLPServer> protect(server);
    switch (credentials->method) {
    case kTLPAuthMethodNone:
        authSucceededLocked(server, credentials);
        break;
    case kTLPAuthMethodAskToObserve:
    case kTLPAuthMethodAskToShare:
    case kTLPAuthMethodAskForFileTransfer:
        if (m_owner->boolSetting(kTLAgentSettingAllowAskForConsent)) {
            served->params->observeOnly = credentials->method == kTLPAuthMethodAskToObserve;
            m_owner->m_deferred.addLocked(
                [protect] { protect->handleUserAuthResponse(ZResult(TLPServer::kAskUser), nullptr, true); });
        } else {
            authFailedLocked(server, party, TLAgentServer::kAskRefused);
        }
        break;
    case kTLPAuthMethodAccessCode: {
        const char* code = served->accessCode ? served->accessCode->UTF8String() : nullptr;
        if (code && *code && credentials->password == code) {
            ZLog(kTag, m_owner, kZLogDebug, "Access code is valid");
            authSucceededLocked(server, credentials);
        } else {
            ZLog(kTag, m_owner, kZLogDebug, "No access code or invalid access code");
            authFailedLocked(server, party, TLAgentServer::kWrongCredentials);
        }
        break;
    }
    case kTLPAuthMethodSystemLogin: {
        // The system's check may stall (PAM's failure delay): it runs with
        // the lock released and finishes in systemLogin.
        ZRef<TLPServerAuthCredentials> keep(credentials);
        m_owner->m_deferred.addLocked([this, protect, keep] { systemLogin(protect.get(), keep.get()); });
        return;
    }
    case kTLPAuthMethodSessionToken: {
        (void)expireSessionInfosLocked();  // whether one went is reported below anyway
        ZRef<TLAgentServerSessionInfo> record;
        if (credentials->token)
            if (auto it = m_sessionInfos.find(hexOf(static_cast<const uint8_t*>(credentials->token->bytes()),
                                                    credentials->token->length()));
                it != m_sessionInfos.end())
                record = it->second;
        if (!record || !record->systemSessionID) {
            ZLog(kTag, m_owner, kZLogDebug, "Session token auth, session not found");
            authFailedLocked(server, party, TLAgentServer::kTokenNotFound);
            break;
        }
        ZLog(kTag, m_owner, kZLogDebug, "Session token auth, existing TARN session %s found",
             record->systemSessionID->UTF8String());
        if (ZRef<TLPServer> old = record->server; old && old != protect) {
            ZLog(kTag, m_owner, kZLogDebug, "Dropping old server");
            m_owner->serverDidCloseLocked(old.get(), ZResult(kZErrFail));
            // The old viewer's connection ends: its session moves on.
            m_owner->m_deferred.addLocked([old] { old->stop(); });
        }
        // The new connection has a token of its own: the session moves to a
        // record under it, and the used one goes, so a token admits once.
        m_sessionInfos.erase(record->token);
        recordSessionInfoLocked(server, record->systemSessionID.get(), record->credentials.get(),
                                record->previousDuration);
        authSucceededLocked(server, record->credentials.get());
        break;
    }
    default:
        ZLog(kTag, m_owner, kZLogDebug, "Unknown auth type");
        break;
    }
    m_owner->m_reports->reportConnectionsLocked();
}

void TLAgentServerAuthGate::systemLogin(TLPServer* server, TLPServerAuthCredentials* credentials) {
    ZRef<TLPServer> protect(server);
    bool isValid = false;
    ZRef<ZSystemUserToken> token;
    ZResult checked = kZErrFail;
    if (ZRef<ZSystemAuth> auth = ZSystemAuth::create()) {
        ZRef<ZString> user = ZString::stringWithUTF8String(credentials->userName.c_str());
        ZRef<ZString> password = ZString::stringWithUTF8String(credentials->password.c_str());
        checked = auth->authenticate(user.get(), nullptr, password.get(), &isValid, token);
    }
    TLAgentServer::Lock lock(m_owner->m_lock);
    TLAgentServer::Served* served = m_owner->servedLocked(server);
    if (!served) {
        ZLog(kTag, m_owner, kZLogDebug, "system login finished after its server ended");
        return;
    }
    if (checked.ok() && isValid) {
        credentials->account = token ? ZRef<ZObject>(ZConformsTo<ZObject>(token.get())) : nullptr;
        authSucceededLocked(server, credentials);
    } else {
        authFailedLocked(server, served->partyKey,
                         checked.code() == kZErrSystemAuthUnavailable ? TLAgentServer::kNoLogonServer
                                                                      : TLAgentServer::kWrongCredentials);
    }
    m_owner->m_reports->reportConnectionsLocked();
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerAuthGate::authSucceededLocked(TLPServer* server, TLPServerAuthCredentials* credentials) {
    TLAgentServer::Served* served = m_owner->servedLocked(server);
    if (!served)
        return;
    const std::string party = served->partyKey;
    m_timeBan->clearBan(party);
    forgetAuthenticatedPartiesLocked();
    m_authenticatedParties[party] = m_owner->nowLocked();
    ZRef<TLPServer> protect(server);
    ZRef<ZArray> sessions = m_owner->m_router->sessionListForCredentialsLocked(credentials, server->intent());
    if (sessions && sessions->count() > 0) {
        m_owner->m_deferred.addLocked(
            [protect, sessions] { protect->handleUserAuthResponse(ZResult(kZOK), sessions.get(), true); });
    } else {
        const int32_t result = credentials->method == kTLPAuthMethodSystemLogin ? TLAgentServer::kNoUserSession
                                                                                : TLAgentServer::kNoSession;
        m_owner->m_deferred.addLocked(
            [protect, result] { protect->handleUserAuthResponse(ZResult(result), nullptr, false); });
    }
}

void TLAgentServerAuthGate::authFailedLocked(TLPServer* server, const std::string& party, int32_t result) {
    const int64_t now = m_owner->nowLocked();
    m_lastAuthFailureTime = now;
    (void)m_timeBan->registerFailure(party, now);  // the ban shows at the party's next request
    m_authenticatedParties.erase(party);
    ZRef<TLPServer> protect(server);
    m_owner->m_deferred.addLocked(
        [protect, result] { protect->handleUserAuthResponse(ZResult(result), nullptr, false); });
}

void TLAgentServerAuthGate::forgetAuthenticatedPartiesLocked() {
    const int64_t now = m_owner->nowLocked();
    std::erase_if(m_authenticatedParties,
                  [now](const auto& entry) { return now - entry.second > kAuthenticatedPartyLifetime; });
    while (m_authenticatedParties.size() >= kMaxAuthenticatedParties) {
        auto oldest = std::min_element(m_authenticatedParties.begin(), m_authenticatedParties.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        m_authenticatedParties.erase(oldest);
    }
}

// MARK: Session records

void TLAgentServerAuthGate::recordSessionInfoLocked(TLPServer* server, const ZString* systemSessionID,
                                            TLPServerAuthCredentials* credentials, int64_t previousDuration) {
    TLAgentServer::Served* served = m_owner->servedLocked(server);
    const std::string token = served ? served->token : tokenOf(server);
    ZRef<TLPServerAuthCredentials> first(credentials);
    if (auto it = m_sessionInfos.find(token); it != m_sessionInfos.end()) {
        first = it->second->credentials;
        previousDuration += it->second->previousDuration;
        m_sessionInfos.erase(it);
        ZLog(kTag, m_owner, kZLogDebug, "Updating sessioninfo for token %s", TLAgentServerSessionInfo::logText(token).c_str());
    } else {
        ZLog(kTag, m_owner, kZLogDebug, "Creating new sessioninfo for token %s",
             TLAgentServerSessionInfo::logText(token).c_str());
    }
    ZRef<TLAgentServerSessionInfo> record = TLAgentServerSessionInfo::create();
    record->token = token;
    record->systemSessionID.reset(const_cast<ZString*>(systemSessionID));
    record->credentials = first;
    if (served) {
        record->peerURL = served->peerURL;
        record->email = served->userInfo ? served->userInfo->stringForKey(ZString::constant("email").get()) : nullptr;
    }
    record->server.reset(server);
    record->previousDuration = previousDuration;
    m_sessionInfos[token] = record;
    (void)expireSessionInfosLocked();  // the caller reports the connections
}

ZRef<TLAgentServerSessionInfo> TLAgentServerAuthGate::sessionInfoForServerLocked(TLPServer* server) {
    for (const auto& [token, record] : m_sessionInfos)
        if (record->server.get() == server)
            return record;
    return nullptr;
}

ZRef<TLAgentServerSessionInfo> TLAgentServerAuthGate::sessionInfoForEmailLocked(const ZString* email) {
    if (!email)
        return nullptr;
    for (const auto& [token, record] : m_sessionInfos)
        if (record->email && record->email->isEqual(email))
            return record;
    return nullptr;
}

void TLAgentServerAuthGate::forgetSessionInfoLocked(const std::string& token) { m_sessionInfos.erase(token); }

bool TLAgentServerAuthGate::expireSessionInfosLocked() {
    // Seconds; bounded so that the product below cannot overflow.
    const int64_t timeout = std::clamp<int64_t>(
        m_owner->intSetting(kTLAgentSettingSessionReconnectTimeout, kDefaultReconnectTimeout), 0, 1LL << 32);
    const int64_t now = m_owner->nowLocked();
    return std::erase_if(m_sessionInfos, [&](const auto& entry) {
               const TLAgentServerSessionInfo& record = *entry.second;
               if (record.disconnectedAt == 0 || now - record.disconnectedAt <= timeout * 1000000)
                   return false;
               ZLog(kTag, m_owner, kZLogDebug, "expired session info for token %s",
                    TLAgentServerSessionInfo::logText(record.token).c_str());
               return true;
           }) > 0;
}
