#include "Service/Connection/TLAgentServerReports.h"

#include <algorithm>

#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Service/Connection/TLAgentConnNotifier.h"
#include "Service/Connection/TLAgentServerAuthGate.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"

Z_DEFINE_CLASS_NAME(TLAgentServerReports);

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

ZRef<TLAgentServerReports> TLAgentServerReports::create(TLAgentServer& owner) {
    return ZRef<TLAgentServerReports>(new TLAgentServerReports(owner));
}

TLAgentServerReports::TLAgentServerReports(TLAgentServer& owner) : m_owner(&owner) {}

TLAgentServerReports::~TLAgentServerReports() = default;

void* TLAgentServerReports::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServerReports, ZObject>(this, name);
}

void TLAgentServerReports::startLocked(ZRunLoop* runLoop, TLGSConnection* gateway) {
    m_connNotifier = TLAgentConnNotifier::create(runLoop, m_owner->m_lock, gateway, m_owner->m_clock.get());
}

void TLAgentServerReports::stopLocked() {
    if (m_connNotifier)
        m_connNotifier->stop();
    m_connNotifier = nullptr;
    m_screenLockServer = nullptr;
}

// MARK: Reports

void TLAgentServerReports::reportConnectionsLocked() {
    ZRef<ZMutableArray> sessions = ZMutableArray::array();
    for (auto* list : {&m_owner->m_cloudServers, &m_owner->m_directServers})
        for (const TLAgentServer::Served& served : *list)
            if (served.server->sessionState() == 1)
                if (ZRef<ZDictionary> record = sessionInfoDictionaryLocked(served))
                    (void)sessions->addObject(record.get());  // non-null: cannot fail but for memory
    ZRef<TLAgentServer> self(m_owner);
    m_owner->m_deferred.addLocked(
        [self, sessions] { self->m_sessionsObservers.fire(static_cast<MObject*>(self.get()), sessions); });
    if (m_connNotifier)
        m_connNotifier->setConnections(connectionRecordsLocked().get());
}

ZRef<ZArray> TLAgentServerReports::connectionRecordsLocked() {
    ZRef<ZMutableArray> connections = ZMutableArray::array();
    for (const auto& [token, record] : m_owner->m_gate->sessionInfosLocked())
        (void)connections->addObject(connectionInfoDictionaryLocked(record.get()).get());  // likewise
    return ZRef<ZArray>(connections.get());
}

ZRef<ZString> TLAgentServerReports::serviceTypeLocked(TLPServer* server, int32_t intent) {
    const uint16_t relayPort = server->relayPort();
    if (relayPort < 1)
        return key(intent == kTLPIntentFileTransfer ? "tlp_ft" : "tlp");
    const uint64_t count = m_owner->m_localServices ? m_owner->m_localServices->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const TLWardenDesc* service = ZConformsTo<TLWardenDesc>(m_owner->m_localServices->objectAtIndexUnretained(i));
        if (service && service->serviceType() && service->servicePort() == relayPort)
            return ZRef<ZString>(service->serviceType());
    }
    return key("unknown");
}

ZRef<ZDictionary> TLAgentServerReports::sessionInfoDictionaryLocked(const TLAgentServer::Served& served) {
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
    const TLAgentServerAuthGate::SessionInfos& records = m_owner->m_gate->sessionInfosLocked();
    if (auto it = records.find(token); it != records.end())
        record = it->second;
    setText(d.get(), "systemSessionID", record ? record->systemSessionID.get() : server->selectedSession().get());
    (void)d->setIntegerForKey(startTime / 1000000, key("connectTS").get());  // likewise
    ZRef<ZString> type = serviceTypeLocked(server, server->intent());
    const bool isRelayed = server->relayPort() > 0;
    setText(d.get(), "serviceType", type.get());
    (void)d->setIntegerForKey(record && !isRelayed ? record->previousDuration / 1000000 : 0,
                              key("oldSessionsDuration").get());  // likewise
    ZRef<ZMutableArray> actions = ZMutableArray::array();
    ZDictionary* settings = m_owner->m_settings ? m_owner->m_settings->settings() : nullptr;
    ZRef<ZArray> acl = settings ? settings->arrayForKey(key(kTLAgentACL).get()) : nullptr;
    if (m_owner->m_usesSessionAgents && email && acl) {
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

ZRef<ZDictionary> TLAgentServerReports::connectionInfoDictionaryLocked(TLAgentServerSessionInfo* record) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    setText(d.get(), "sessionID", ZString::stringWithUTF8String(record->token.c_str()).get());
    TLPServer* server = record->server.get();
    TLAgentServer::Served* served = server ? m_owner->servedLocked(server) : nullptr;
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

void TLAgentServerReports::serverClosedLocked(TLPServer* server) {
    if (m_screenLockServer == server) {
        ZLog(kTag, m_owner, kZLogDebug, "this TLP holds screen lock, unlocking");
        ZLog(kTag, m_owner, kZLogDebug, "unlocking screen.");
        m_screenLockServer = nullptr;
    }
}

void TLAgentServerReports::lockScreen(ZNotification* notification) {
    ZRef<TLPServer> server = curtainServerOf(notification);
    TLAgentServer::Lock lock(m_owner->m_lock);
    if (!server || !m_owner->servedLocked(server.get()))
        return;
    int32_t result = 0;
    bool isLocked = true;
    if (m_screenLockServer) {
        ZLog(kTag, m_owner, kZLogDebug, "screen is already locked");
    } else {
        // No console screen locker here: the request fails, nobody holds
        // the lock.
        ZLog(kTag, m_owner, kZLogDebug, "locking screen.");
        result = TLAgentServer::kLockNotImplemented;
        isLocked = false;
    }
    m_owner->m_deferred.addLocked(
        [server, result, isLocked] { server->sendCurtainStatus(static_cast<uint32_t>(result), isLocked); });
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerReports::unlockScreen(ZNotification* notification) {
    ZRef<TLPServer> server = curtainServerOf(notification);
    TLAgentServer::Lock lock(m_owner->m_lock);
    if (!server || !m_owner->servedLocked(server.get()))
        return;
    int32_t result = 0;
    bool isLocked = false;
    if (!m_screenLockServer) {
        ZLog(kTag, m_owner, kZLogDebug, "screen is not locked");
    } else if (m_screenLockServer == server.get()) {
        ZLog(kTag, m_owner, kZLogDebug, "unlocking");
        // No console screen locker here: the unlock step fails, and the
        // holder goes all the same.
        ZLog(kTag, m_owner, kZLogDebug, "unlocking screen.");
        result = kZErrFail;
        m_screenLockServer = nullptr;
        isLocked = true;
    } else {
        ZLog(kTag, m_owner, kZLogDebug, "an attempt to unlock screen from different TLP, ignoring");
        isLocked = true;
    }
    m_owner->m_deferred.addLocked(
        [server, result, isLocked] { server->sendCurtainStatus(static_cast<uint32_t>(result), isLocked); });
    m_owner->m_deferred.runUnlocking(lock);
}
