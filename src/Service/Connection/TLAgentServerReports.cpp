// TLAgentServer: who is connected (the session and connection reports), the
// screen lock and the local user's answers to ask requests.
#include <algorithm>

#include "Agent/Settings/TLAgentSettings.h"
#include "Agent/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Service/Connection/TLAgentConnNotifier.h"
#include "Service/Connection/TLAgentServer.h"
#include "Service/Connection/TLAgentServerAuthRequest.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"

namespace {

constexpr char kTag[] = "TLAgentServer";

ZRef<ZString> key(const char* text) { return ZString::constant(text); }

// The protocol server that posted a curtain request ("tlpserver"), or null.
ZRef<TLPServer> curtainServerOf(ZNotification* notification) {
    ZRef<ZDictionary> info(notification ? ZConformsTo<ZDictionary>(notification->userInfo().get()) : nullptr);
    return ZRef<TLPServer>(info ? ZConformsTo<TLPServer>(info->objectForKey(key("tlpserver").get()).get()) : nullptr);
}

void setText(ZMutableDictionary* d, const char* name, const ZString* value) {
    if (value)
        (void)d->setObjectForKey(const_cast<ZString*>(value), key(name).get());  // non-null: cannot fail but for memory
}

}  // namespace

// MARK: Reports

void TLAgentServer::reportConnectionsLocked() {
    ZRef<ZMutableArray> sessions = ZMutableArray::array();
    for (auto* list : {&m_cloudServers, &m_directServers})
        for (const Served& served : *list)
            if (served.server->sessionState() == 1)
                if (ZRef<ZDictionary> record = sessionInfoDictionaryLocked(served))
                    (void)sessions->addObject(record.get());  // non-null: cannot fail but for memory
    ZRef<TLAgentServer> self(this);
    deferLocked([self, sessions] { self->m_sessionsObservers.fire(static_cast<MObject*>(self.get()), sessions); });
    if (m_connNotifier)
        m_connNotifier->setConnections(connectionRecords().get());
}

ZRef<ZArray> TLAgentServer::connectionRecords() {
    Lock lock(m_lock);
    ZRef<ZMutableArray> connections = ZMutableArray::array();
    for (const auto& [token, record] : m_sessionInfos)
        (void)connections->addObject(connectionInfoDictionaryLocked(record.get()).get());  // likewise
    return ZRef<ZArray>(connections.get());
}

ZRef<ZString> TLAgentServer::serviceTypeLocked(TLPServer* server, int32_t intent) {
    const uint16_t relayPort = server->relayPort();
    if (relayPort < 1)
        return key(intent == 102 ? "tlp_ft" : "tlp");
    const uint64_t count = m_localServices ? m_localServices->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const TLWardenDesc* service = ZConformsTo<TLWardenDesc>(m_localServices->objectAtIndexUnretained(i));
        if (service && service->serviceType() && service->servicePort() == relayPort)
            return ZRef<ZString>(service->serviceType());
    }
    return key("unknown");
}

ZRef<ZDictionary> TLAgentServer::sessionInfoDictionaryLocked(const Served& served) {
    TLPServer* server = served.server.get();
    const int64_t startTime = server->sessionStartTime();
    if (startTime == 0)
        return nullptr;
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    const std::string& token = served.token;
    ZRef<ZString> email = served.userInfo ? served.userInfo->stringForKey(key("email").get()) : nullptr;
    ZRef<ZString> machine = served.userInfo ? served.userInfo->stringForKey(key("machineuid").get()) : nullptr;
    ZRef<ZString> address;
    int32_t port = 0;
    if (!machine) {
        if (served.peerEndpoint && served.peerEndpoint->address()) {
            address = served.peerEndpoint->address()->stringValue();
            port = served.peerEndpoint->port();
        } else {
            machine = served.peerURL;
        }
    }
    setText(d.get(), "sessionID", ZString::stringWithUTF8String(token.c_str()).get());
    setText(d.get(), "userID", email.get());
    setText(d.get(), "machineuid", machine.get());
    if (address) {
        setText(d.get(), "address", address.get());
        (void)d->setIntegerForKey(port, key("port").get());  // likewise
        setText(d.get(), "name", ZString::stringWithFormat("%s:%d", address->UTF8String(), static_cast<int>(port)).get());
    } else {
        setText(d.get(), "name", email.get());
    }
    ZRef<TLAgentServerSessionInfo> record;
    if (auto it = m_sessionInfos.find(token); it != m_sessionInfos.end())
        record = it->second;
    setText(d.get(), "systemSessionID", record ? record->systemSessionID.get() : server->selectedSession().get());
    (void)d->setIntegerForKey(startTime / 1000000, key("connectTS").get());  // likewise
    ZRef<ZString> type = serviceTypeLocked(server, server->intent());
    const bool isRelayed = server->relayPort() > 0;
    setText(d.get(), "serviceType", type.get());
    (void)d->setIntegerForKey(record && !isRelayed ? record->previousDuration / 1000000 : 0,
                              key("oldSessionsDuration").get());  // likewise
    ZRef<ZMutableArray> actions = ZMutableArray::array();
    ZRef<ZArray> acl = m_settings && m_settings->settings() ? m_settings->settings()->arrayForKey(key(kTLAgentACL).get())
                                                           : nullptr;
    if (m_usesSessionAgents && email && acl) {
        bool listed = false;
        for (uint64_t i = 0; i < acl->count() && !listed; ++i)
            listed = email->isEqual(acl->objectAtIndexUnretained(i));
        if (listed)
            (void)actions->addObject(key("chat").get());  // likewise
    }
    if (!isRelayed)
        (void)actions->addObject(key("disconnect").get());  // likewise
    (void)d->setObjectForKey(actions.get(), key("availableActions").get());  // likewise
    return ZRef<ZDictionary>(d.get());
}

ZRef<ZDictionary> TLAgentServer::connectionInfoDictionaryLocked(TLAgentServerSessionInfo* record) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    setText(d.get(), "sessionID", ZString::stringWithUTF8String(record->token.c_str()).get());
    TLPServer* server = record->server.get();
    Served* served = server ? servedLocked(server) : nullptr;
    if (!served) {
        (void)d->setBoolForKey(record->disconnectedAt == 0, key("isActive").get());  // likewise
        return ZRef<ZDictionary>(d.get());
    }
    ZRef<ZString> email = served->userInfo ? served->userInfo->stringForKey(key("email").get()) : nullptr;
    ZRef<ZString> machine = served->userInfo ? served->userInfo->stringForKey(key("machineuid").get()) : nullptr;
    setText(d.get(), "userID", email.get());
    setText(d.get(), "name", email.get());
    if (!machine && !served->peerEndpoint)
        machine = served->peerURL;
    setText(d.get(), "machineuid", machine.get());
    if (!machine && served->peerEndpoint && served->peerEndpoint->address()) {
        setText(d.get(), "address", served->peerEndpoint->address()->stringValue().get());
        (void)d->setIntegerForKey(served->peerEndpoint->port(), key("port").get());  // likewise
    }
    setText(d.get(), "systemSessionID", record->systemSessionID.get());
    (void)d->setBoolForKey(record->disconnectedAt == 0, key("isActive").get());            // likewise
    (void)d->setIntegerForKey(server->sessionStartTime() / 1000000, key("authTS").get());  // likewise
    setText(d.get(), "serviceType", serviceTypeLocked(server, server->intent()).get());
    (void)d->setIntegerForKey(server->relayPort() > 0 ? 0 : record->previousDuration / 1000000,
                              key("oldSessionsDuration").get());  // likewise
    return ZRef<ZDictionary>(d.get());
}

// MARK: Screen lock

void TLAgentServer::lockScreen(ZNotification* notification) {
    ZRef<TLPServer> server = curtainServerOf(notification);
    Lock lock(m_lock);
    if (!server || !servedLocked(server.get()))
        return;
    int32_t result = 0;
    bool isLocked = true;
    if (m_screenLockServer) {
        ZLog(kTag, this, 3, "screen is already locked");
    } else {
        // No console screen locker here: the request fails, nobody holds
        // the lock.
        ZLog(kTag, this, 3, "locking screen.");
        result = kLockNotImplemented;
        isLocked = false;
    }
    deferLocked([server, result, isLocked] { server->sendCurtainStatus(static_cast<uint32_t>(result), isLocked); });
    runDeferred(lock);
}

void TLAgentServer::unlockScreen(ZNotification* notification) {
    ZRef<TLPServer> server = curtainServerOf(notification);
    Lock lock(m_lock);
    if (!server || !servedLocked(server.get()))
        return;
    int32_t result = 0;
    bool isLocked = false;
    if (!m_screenLockServer) {
        ZLog(kTag, this, 3, "screen is not locked");
    } else if (m_screenLockServer == server.get()) {
        ZLog(kTag, this, 3, "unlocking");
        // No console screen locker here: the unlock step fails, and the
        // holder goes all the same.
        ZLog(kTag, this, 3, "unlocking screen.");
        result = kZErrFail;
        m_screenLockServer = nullptr;
        isLocked = true;
    } else {
        ZLog(kTag, this, 3, "an attempt to unlock screen from different TLP, ignoring");
        isLocked = true;
    }
    deferLocked([server, result, isLocked] { server->sendCurtainStatus(static_cast<uint32_t>(result), isLocked); });
    runDeferred(lock);
}

// MARK: The local user's answer

void TLAgentServer::didReceiveAskAuthResponse(TLPServer* server, int32_t result) {
    ZRef<TLPServer> protect(server);
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "ask auth response %d", result);
    auto it = std::find_if(m_authQueue.begin(), m_authQueue.end(),
                           [server](const ZRef<TLAgentServerAuthRequest>& r) { return r->server.get() == server; });
    if (it == m_authQueue.end() || !(*it)->askForwarded) {
        // Its request timed out or was never made: the viewer was told.
        ZLog(kTag, this, 2, "ask auth response without a queued request, dropped");
        return;
    }
    ZRef<TLAgentServerAuthRequest> request = *it;
    deferLocked([protect, result] { protect->completeAskAuth(ZResult(result)); });
    // The session of the agent that asked the local user.
    ZRef<ZString> sessionID = request->routedSession;
    recordSessionInfoLocked(server, sessionID.get(), request->credentials.get(), 0);
    reportConnectionsLocked();
    removeAuthRequestLocked(request.get());
    runDeferred(lock);
}
