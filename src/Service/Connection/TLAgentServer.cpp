#include "Service/Connection/TLAgentServer.h"

#include <algorithm>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCLoopThread.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPClock.h"
#include "Service/Connection/TLAgentServerAuthGate.h"
#include "Service/Connection/TLAgentServerCloud.h"
#include "Service/Connection/TLAgentServerListeners.h"
#include "Service/Connection/TLAgentServerReports.h"
#include "Service/Connection/TLAgentServerRouter.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"
#include "Service/Cloud/TLGSConnection.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "Service/Host/ZAppNap.h"

Z_DEFINE_CLASS_NAME(TLAgentServer);
Z_REGISTER_IMPLEMENTATION(TLAgentServer, MTLAgentServer, &TLAgentServer::create, 1);

namespace {

constexpr char kTag[] = "TLAgentServer";

ZRef<ZString> key(const char* text) { return ZString::constant(text); }

}  // namespace

const char* TLAgentServer::textOf(const MObject* object, ZRef<ZString>& holder) {
    holder = object ? object->description() : nullptr;
    return holder && holder->UTF8String() ? holder->UTF8String() : "(null)";
}

ZRef<ZObject> TLAgentServer::create() { return ZRef<ZObject>(new TLAgentServer); }

TLAgentServer::TLAgentServer() {
    m_keepAwake = ZAppNap::sharedAppNap();
    m_clock = TLPClock::systemClock();
    m_listeners = TLAgentServerListeners::create(*this);
    m_gate = TLAgentServerAuthGate::create(*this);
    m_router = TLAgentServerRouter::create(*this);
    m_reports = TLAgentServerReports::create(*this);
    m_cloud = TLAgentServerCloud::create(*this);
}

TLAgentServer::~TLAgentServer() {
    ZLog(kTag, this, kZLogDebug, "~TLAgentServer1");
    stop();
    {
        Lock lock(m_lock);
        if (m_isKeepAwakeHeld && m_keepAwake)
            m_keepAwake->endActivity();
        m_isKeepAwakeHeld = false;
    }
    ZLog(kTag, this, kZLogDebug, "~TLAgentServer2");
}

void* TLAgentServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServer, ZObject, MTLAgentServer>(this, name);
}

int64_t TLAgentServer::nowLocked() { return m_clock->nowMicroseconds(); }

// MARK: Settings and test seams

void TLAgentServer::setClock(TLPClock* clock) {
    Lock lock(m_lock);
    m_clock = clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock();
}

void TLAgentServer::setGatewayConnection(TLGSConnection* gateway) {
    Lock lock(m_lock);
    m_gateway.reset(gateway);
}

void TLAgentServer::setSessionsManager(ZSystemSessionsManager* sessions) {
    Lock lock(m_lock);
    m_router->setSessionsManagerLocked(sessions);
}

void TLAgentServer::setKickstarter(TLAgentKickstarter* kickstarter) {
    Lock lock(m_lock);
    m_router->setKickstarterLocked(kickstarter);
}

void TLAgentServer::setBonjourPublisher(ZBonjourPublisher* publisher) {
    Lock lock(m_lock);
    m_listeners->setBonjourPublisherLocked(publisher);
}

void TLAgentServer::setKeepAwake(ZAppNap* keepAwake) {
    Lock lock(m_lock);
    m_keepAwake.reset(keepAwake);
}

void TLAgentServer::setInterfaceAddresses(std::function<std::vector<ZRef<ZSocketAddress>>()> provider) {
    Lock lock(m_lock);
    m_listeners->setInterfaceAddressesLocked(std::move(provider));
}

void TLAgentServer::setTimings(const Timings& timings) {
    Lock lock(m_lock);
    m_timings = timings;
}

void TLAgentServer::setLimits(const Limits& limits) {
    Lock lock(m_lock);
    m_limits = limits;
}

void TLAgentServer::setSettings(TLAgentSettings* settings, bool usesSessionAgents, bool isAgentless) {
    Lock lock(m_lock);
    m_settings = settings ? settings->copySettings() : nullptr;
    m_usesSessionAgents = usesSessionAgents;
    m_isAgentless = isAgentless;
    if (m_runLoop &&
        ZPerformSelector(ZSelector::createWithMethod(m_listeners.get(), &TLAgentServerListeners::startListening),
                         m_runLoop.get(),
                         /*runNowIfOnMainThread=*/false)
            .failed())
        ZLog(kTag, this, kZLogInfo, "cannot hand the new settings to the server thread");
}

void TLAgentServer::setLocalServices(ZArray* services) {
    Lock lock(m_lock);
    m_localServices = services ? ZArray::arrayWithArray(services) : nullptr;
}

std::vector<uint16_t> TLAgentServer::relayPortsLocked() const {
    std::vector<uint16_t> ports;
    for (uint64_t i = 0; m_localServices && i < m_localServices->count(); ++i) {
        const TLWardenDesc* service = ZConformsTo<TLWardenDesc>(m_localServices->objectAtIndexUnretained(i));
        // A port outside 1..65535 was never probed, so never found.
        if (service && service->isOnline() && service->servicePort() > 0 && service->servicePort() <= 65535)
            ports.push_back(static_cast<uint16_t>(service->servicePort()));
    }
    return ports;
}

void TLAgentServer::setSessionAgents(ZDictionary* agents) {
    Lock lock(m_lock);
    m_router->setSessionAgentsLocked(agents);
    m_deferred.runUnlocking(lock);
}

bool TLAgentServer::boolSetting(const char* name) {
    return TLAgentDefaultsAgent::sharedDefaults()->settingBool(m_settings ? m_settings->settings() : nullptr, name);
}

int64_t TLAgentServer::intSetting(const char* name, int64_t fallback) {
    ZDictionary* settings = m_settings ? m_settings->settings() : nullptr;
    ZRef<ZNumber> value = settings ? settings->numberForKey(key(name).get()) : nullptr;
    return value ? value->longLongValue() : fallback;
}

ZRef<ZArray> TLAgentServer::arraySetting(const char* name) {
    ZDictionary* settings = m_settings ? m_settings->settings() : nullptr;
    return settings ? settings->arrayForKey(key(name).get()) : nullptr;
}

ZRef<ZString> TLAgentServer::currentAccessCodeLocked() {
    if (!m_settings)
        return nullptr;
    const TLAgentAccessCodeSettings& code = m_settings->accessCode();
    // Mode 2 disables the access code; an empty code is no code.
    if (code.mode == 2 || !code.code || !code.code->UTF8String() || !*code.code->UTF8String())
        return nullptr;
    return code.code;
}

// MARK: State

int32_t TLAgentServer::tcpPort() {
    Lock lock(m_lock);
    return m_listeners->tcpPortLocked();
}

int32_t TLAgentServer::udpPort() {
    Lock lock(m_lock);
    return m_listeners->udpPortLocked();
}

ZRef<ZSocketEndpoint> TLAgentServer::tcpListenerEndpoint() {
    Lock lock(m_lock);
    return m_listeners->tcpListenerEndpointLocked();
}

std::vector<ZRef<ZSocketEndpoint>> TLAgentServer::udpListenerEndpoints() {
    Lock lock(m_lock);
    return m_listeners->udpListenerEndpointsLocked();
}

size_t TLAgentServer::directServerCount() {
    Lock lock(m_lock);
    return m_directServers.size();
}

std::vector<ZRef<TLPServer>> TLAgentServer::servers() {
    Lock lock(m_lock);
    std::vector<ZRef<TLPServer>> out;
    for (auto* list : {&m_cloudServers, &m_directServers})
        for (const Served& served : *list)
            out.push_back(served.server);
    return out;
}

size_t TLAgentServer::sessionInfoCount() {
    Lock lock(m_lock);
    return m_gate->sessionInfosLocked().size();
}

size_t TLAgentServer::authQueueCount() {
    Lock lock(m_lock);
    return m_router->authQueueCountLocked();
}

size_t TLAgentServer::pendingHyperCount() {
    Lock lock(m_lock);
    return m_cloud->pendingHyperCountLocked();
}

ZRef<ZArray> TLAgentServer::connectionRecords() {
    Lock lock(m_lock);
    return m_reports->connectionRecordsLocked();
}

ZResult TLAgentServer::listenWebSocket(int32_t port) {
    Lock lock(m_lock);
    return m_listeners->listenWebSocketLocked(port);
}

// MARK: Start and stop

void TLAgentServer::start() {
    Lock lock(m_lock);
    if (m_thread)
        return;
    if (ZResult started = ZRPCStartLoopThread(ZSelector::createWithMethod(this, &TLAgentServer::threadMain), kTag,
                                              m_runLoop, m_thread);
        started.failed())
        ZLog(kTag, this, kZLogWarn, "cannot start the server thread: %d", started.code());
}

void TLAgentServer::stop() {
    ZRef<ZRunLoop> runLoop;
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        ZLog(kTag, this, kZLogDebug, "stop request");
        if (!m_thread)
            return;
        runLoop = m_runLoop;
        thread = std::move(m_thread);
    }
    // The thread takes the lock as it shuts down: wait with it released.
    ZRPCStopLoopThread(runLoop.get(), thread.get());
}

void TLAgentServer::threadMain() {
    ZRef<TLAgentServer> protect(this);
    ZRef<ZRunLoop> runLoop;
    ZRef<TLGSConnection> gateway;
    {
        Lock lock(m_lock);
        gateway = m_gateway;
    }
    if (!gateway)
        gateway = TLGSConnection::sharedInstance();  // made outside our lock: it starts a watcher of its own
    {
        Lock lock(m_lock);
        runLoop = m_runLoop;
        if (!runLoop)
            return;
        m_reports->startLocked(runLoop.get(), gateway.get());
        ZRPCSetCurrentThreadLoop(runLoop.get());
        m_listeners->startLocked(runLoop.get());
        if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter()) {
            center->addObserver(ZSelector::createWithMethod(this, &TLAgentServer::sessionsChanged),
                                key(kZSystemSessionsChangedNotification).get(), nullptr);
            center->addObserver(ZSelector::createWithMethod(this, &TLAgentServer::lockScreen), key("lockScreen").get(),
                                nullptr);
            center->addObserver(ZSelector::createWithMethod(this, &TLAgentServer::unlockScreen),
                                key("unlockScreen").get(), nullptr);
        }
        m_sessionExpiryTimer =
            runLoop->addTimer(ZSelector::createWithMethod(this, &TLAgentServer::sessionExpiryTimerFired),
                              m_timings.sessionExpiry, /*repeats=*/true, "sessexpire");
        m_deferred.runUnlocking(lock);
    }
    (void)runLoop->run();  // ends when stop stops the loop; nothing to report
    {
        Lock lock(m_lock);
        shutDownLocked();
        m_deferred.runUnlocking(lock);
        m_runLoop = nullptr;
    }
    ZLog(kTag, this, kZLogDebug, "thread terminating");
    ZRPCSetCurrentThreadLoop(nullptr);
}

void TLAgentServer::shutDownLocked() {
    m_reports->stopLocked();
    if (m_sessionExpiryTimer >= 0)
        m_runLoop->removeTimer(m_sessionExpiryTimer);
    m_sessionExpiryTimer = -1;
    m_gate->stopLocked();
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->removeObserver(this, nullptr, nullptr);
    m_router->stopLocked();
    m_cloud->stopLocked();
    m_listeners->stopLocked();
    std::vector<Served> servers = std::move(m_directServers);
    servers.insert(servers.end(), m_cloudServers.begin(), m_cloudServers.end());
    m_directServers.clear();
    m_cloudServers.clear();
    for (const Served& served : servers) {
        ZRef<TLPServer> server = served.server;
        m_deferred.addLocked([this, server] {
            server->removeObserversForTarget(this);
            server->stop();
        });
    }
    endKeepAwakeIfIdleLocked();
}

// MARK: DNS-SD

ZRef<ZData> TLAgentServer::bonjourTXTRecord(const ZString* uniqueID, bool allowsRemoteControl, bool allowsFileTransfer) {
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    ZRef<ZString> osTag = device ? device->osTag() : nullptr;
    return ZBonjourPublisher::txtRecord(uniqueID, osTag.get(), allowsRemoteControl, allowsFileTransfer);
}

// MARK: Protocol servers

ZResult TLAgentServer::serverForStreamLocked(ZInputStream* input, ZOutputStream* output, Served served,
                                             bool offersSystemLogin) {
    TLPServerParams& params = *served.params;
    std::vector<int32_t> methods;
    if (offersSystemLogin)
        methods.push_back(kTLPAuthMethodSystemLogin);
    if (!params.requireAuth && !params.requireAuthForRC) {
        methods.push_back(kTLPAuthMethodNone);
    } else {
        if (served.accessCode)
            methods.push_back(kTLPAuthMethodAccessCode);
        if (served.askAllowed) {
            methods.push_back(kTLPAuthMethodAskToObserve);
            methods.push_back(kTLPAuthMethodAskToShare);
        } else {
            ZLog(kTag, this, kZLogDebug, "disabling ask auth, not enabled in server settings");
        }
    }
    methods.push_back(kTLPAuthMethodSessionToken);
    params.authMethods = methods;
    params.relayPorts = relayPortsLocked();
    params.setAgentless(false);
    ZRef<TLPServer> server;
    Z_RETURN_IF_FAILED(TLPServer::create(m_runLoop.get(), input, output, served.params.get(), TLPServer::kService,
                                         m_clock.get(), server));
    server->addIntentObserver(ZSelector::createWithMethod(this, &TLAgentServer::checkSessionLimit));
    server->addAuthRequestObserver(ZSelector::createWithMethod(this, &TLAgentServer::didReceiveAuthRequest));
    server->addUserAgentObserver(ZSelector::createWithMethod(this, &TLAgentServer::requestUserAgent));
    server->addAskAnswerObserver(ZSelector::createWithMethod(this, &TLAgentServer::didReceiveAskAuthResponse));
    server->addSessionStateObserver(ZSelector::createWithMethod(this, &TLAgentServer::serverStateChanged));
    server->addFinishObserver(ZSelector::createWithMethod(this, &TLAgentServer::serverFinished));
    served.server = server;
    served.token = TLAgentServerAuthGate::tokenOf(server.get());
    served.createdAt = nowLocked();
    const bool isCloud = served.isCloud;
    (isCloud ? m_cloudServers : m_directServers).push_back(std::move(served));
    if (ZResult launched = server->launch(); launched.failed()) {
        server->removeObserversForTarget(this);
        server->stop();
        auto& list = isCloud ? m_cloudServers : m_directServers;
        std::erase_if(list, [&](const Served& s) { return s.server == server; });
        return launched;
    }
    return kZOK;
}

TLAgentServer::Served* TLAgentServer::servedLocked(TLPServer* server) {
    for (auto* list : {&m_cloudServers, &m_directServers})
        for (Served& served : *list)
            if (served.server.get() == server)
                return &served;
    return nullptr;
}

TLPServer* TLAgentServer::serverForSessionTokenLocked(const std::string& token) {
    for (auto* list : {&m_cloudServers, &m_directServers})
        for (const Served& served : *list)
            if (served.token == token)
                return served.server.get();
    return nullptr;
}

void TLAgentServer::serverFinished(TLPServer* server, ZResult result) {
    ZRef<TLPServer> protect(server);
    Lock lock(m_lock);
    server->logViewer(kTag, this, kZLogDebug, "hyper tlp %p finished with %d", static_cast<void*>(server),
                      result.code());
    serverDidCloseLocked(server, result);
    m_reports->reportConnectionsLocked();
    m_deferred.runUnlocking(lock);
}

void TLAgentServer::serverDidCloseLocked(TLPServer* server, ZResult result) {
    ZRef<TLPServer> protect(server);
    // What the creator decided for it, kept for the clean-up below.
    Served served;
    auto take = [&](std::vector<Served>& list) {
        auto it = std::find_if(list.begin(), list.end(), [server](const Served& s) { return s.server.get() == server; });
        if (it == list.end())
            return false;
        served = std::move(*it);
        list.erase(it);
        return true;
    };
    if (!take(m_cloudServers)) {
        if (take(m_directServers))
            server->logViewer(kTag, this, kZLogDebug, "local tlp failed");
        else
            server->logViewer(kTag, this, kZLogDebug, "tlp not found");
    }
    if (served.server)
        m_deferred.addLocked([this, protect] { protect->removeObserversForTarget(this); });

    if (ZRef<TLAgentServerSessionInfo> record = m_gate->sessionInfoForServerLocked(server); !record) {
        server->logViewer(kTag, this, kZLogDebug, "server session not found");
    } else if (result.code() != 0 && result.code() != TLPServer::kErrBye) {
        record->markDisconnected(server->sessionStartTime(), nowLocked());
        ZLog(kTag, this, kZLogDebug, "sessioninfo %s disconnected, duration %lld sec", TLAgentServerSessionInfo::logText(record->token).c_str(),
             static_cast<long long>(record->previousDuration / 1000000));
    } else {
        ZLog(kTag, this, kZLogDebug, "sessioninfo %s graceful close, duration %lld sec", TLAgentServerSessionInfo::logText(record->token).c_str(),
             static_cast<long long>(record->previousDuration / 1000000));
        m_gate->forgetSessionInfoLocked(record->token);
    }

    m_reports->serverClosedLocked(server);

    if (boolSetting(kTLAgentSettingLockOnConsoleDisconnect) && server->intent() == kTLPIntentRemoteControl &&
        server->isAuthenticated()) {
        ZRef<ZString> sessionID = server->selectedSession();
        ZSystemSessionsManager* sessions = m_router->sessionsLocked();
        ZRef<ZSystemSession> console = sessions ? sessions->currentConsoleSession() : nullptr;
        ZRef<ZString> consoleID = console ? console->sessionID() : nullptr;
        if (console && !console->isRoot() && sessionID && consoleID && consoleID->isEqual(sessionID.get())) {
            ZLog(kTag, this, kZLogDebug, "locking workstation on session %s", sessionID->UTF8String());
            m_deferred.addLocked([this, sessionID, protect] {
                m_lockWorkstationObservers.fire(static_cast<MObject*>(protect.get()), sessionID);
            });
        } else {
            ZLog(kTag, this, kZLogDebug, "not locking workstation, not console session");
        }
    }

    m_router->forgetServerLocked(server);
    m_gate->forgetServerLocked(server);
    endKeepAwakeIfIdleLocked();
}

void TLAgentServer::sessionExpiryTimerFired() {
    Lock lock(m_lock);
    if (m_gate->expireSessionInfosLocked())
        m_reports->reportConnectionsLocked();
    dropUnauthenticatedLocked();
    m_deferred.runUnlocking(lock);
}

void TLAgentServer::dropUnauthenticatedLocked() {
    const int64_t now = nowLocked();
    for (const Served& served : m_directServers) {
        if (now - served.createdAt <= kAuthenticationDeadline || served.server->isAuthenticated())
            continue;
        ZRef<TLPServer> server = served.server;
        ZRef<ZString> text;
        ZLog(kTag, this, kZLogInfo, "dropping %s: not authenticated in time", textOf(served.peerURL.get(), text));
        // Its finish observer removes it from the list. Nothing it was sent
        // is waited for: such a viewer may be one that does not read.
        m_deferred.addLocked([server] { server->dropWithError(ZResult(kZErrTimeout)); });
    }
}

// MARK: The parts' callbacks

void TLAgentServer::checkSessionLimit(TLPServer* server) { m_router->checkSessionLimit(server); }

void TLAgentServer::didReceiveAuthRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
    m_gate->didReceiveAuthRequest(server, credentials);
}

void TLAgentServer::requestUserAgent(TLPServer* server, TLPServerAuthCredentials* credentials) {
    m_router->requestUserAgent(server, credentials);
}

void TLAgentServer::didReceiveAskAuthResponse(TLPServer* server, int32_t result) {
    m_router->didReceiveAskAuthResponse(server, result);
}

void TLAgentServer::serverStateChanged(TLPServer* server, int32_t state) { m_router->serverStateChanged(server, state); }

void TLAgentServer::sessionsChanged(ZNotification*) { m_router->sessionsChanged(); }

void TLAgentServer::lockScreen(ZNotification* notification) { m_reports->lockScreen(notification); }

void TLAgentServer::unlockScreen(ZNotification* notification) { m_reports->unlockScreen(notification); }

void TLAgentServer::connectHyper(const ZString* token, const ZArray* tunnels, ZObject* gatewaySessionID,
                                 const ZDictionary* params, const ZDictionary* info) {
    m_cloud->connectHyper(token, tunnels, gatewaySessionID, params, info);
}

// MARK: Keep-awake

void TLAgentServer::beginKeepAwakeLocked() {
    if (!m_keepAwake || m_isKeepAwakeHeld)
        return;
    m_isKeepAwakeHeld = true;
    m_keepAwake->beginActivity(key("TLAgentServer").get());
}

void TLAgentServer::endKeepAwakeIfIdleLocked() {
    if (!m_isKeepAwakeHeld || !m_cloudServers.empty() || !m_directServers.empty())
        return;
    m_isKeepAwakeHeld = false;
    if (m_keepAwake)
        m_keepAwake->endActivity();
}

// MARK: Session actions

ZResult TLAgentServer::performSessionAction(const ZString* sessionToken, const ZString* action,
                                            const ZString* requesterSessionID, bool isPrivileged) {
    Lock lock(m_lock);
    const char* token = sessionToken ? sessionToken->UTF8String() : nullptr;
    TLPServer* server = token ? serverForSessionTokenLocked(token) : nullptr;
    if (!server) {
        ZLog(kTag, this, kZLogWarn, "no server for session token.");
        return kZErrNotFound;
    }
    // An agent acts only on the viewers of its own session.
    if (!isPrivileged) {
        ZRef<ZString> routed = server->selectedSession();
        if (ZRef<TLAgentServerSessionInfo> record = m_gate->sessionInfoForServerLocked(server))
            routed = record->systemSessionID;
        if (!requesterSessionID || !routed || !routed->isEqual(requesterSessionID)) {
            ZLog(kTag, this, kZLogWarn, "session action refused: the viewer is not in the requester's session.");
            return kZErrNoPermission;
        }
    }
    const char* name = action ? action->UTF8String() : nullptr;
    if (!name || std::string(name) != "disconnect") {
        ZLog(kTag, this, kZLogWarn, "unknown session action: %s.", name ? name : "(null)");
        return kZErrInvalidArguments;
    }
    ZLog(kTag, this, kZLogDebug, "disconnecting session.");
    ZRef<TLPServer> target(server);
    m_deferred.addLocked([target] { target->disconnectByUser(); });
    m_deferred.runUnlocking(lock);
    return kZOK;
}
