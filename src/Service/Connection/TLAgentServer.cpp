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
#include "ArborFoundation/Sessions/ZSystemAuth.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPServer/ZHTTPAsyncServer.h"
#include "ArborModules/Network/ZNetIfaceList.h"
#include "ArborModules/RPC/ZRPCLoopThread.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPClock.h"
#include "Service/Connection/TLATimeBan.h"
#include "Service/Connection/TLAgentServerAuthRequest.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLHyperConnection.h"
#include "Service/Connection/TLAgentConnNotifier.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"
#include "Service/Host/ZAppNap.h"
#include "Service/RPC/TLAgentKickstarter.h"

Z_DEFINE_CLASS_NAME(TLAgentServer);
Z_REGISTER_IMPLEMENTATION(TLAgentServer, MTLAgentServer, &TLAgentServer::create, 1);

namespace {

constexpr char kTag[] = "TLAgentServer";

const char* textOf(const MObject* object, ZRef<ZString>& holder) {
    holder = object ? object->description() : nullptr;
    return holder && holder->UTF8String() ? holder->UTF8String() : "(null)";
}

ZRef<ZString> key(const char* text) { return ZString::constant(text); }

}  // namespace

ZRef<ZObject> TLAgentServer::create() { return ZRef<ZObject>(new TLAgentServer); }

TLAgentServer::TLAgentServer() {
    m_keepAwake = ZAppNap::sharedAppNap();
    m_timeBan = TLATimeBan::create();
    m_clock = TLPClock::systemClock();
    m_interfaceAddresses = [] {
        std::vector<ZRef<ZSocketAddress>> addresses;
        ZRef<ZNetIfaceList> list = ZNetIfaceList::create();
        ZRef<ZMutableArray> active = list ? list->activeAddresses() : nullptr;
        const uint64_t count = active ? active->count() : 0;
        for (uint64_t i = 0; i < count; ++i) {
            if (ZSocketAddress* address = ZConformsTo<ZSocketAddress>(active->objectAtIndexUnretained(i)))
                addresses.emplace_back(address);
        }
        return addresses;
    };
}

TLAgentServer::~TLAgentServer() {
    ZLog(kTag, this, 3, "~TLAgentServer1");
    stop();
    {
        Lock lock(m_lock);
        if (m_isKeepAwakeHeld && m_keepAwake)
            m_keepAwake->endActivity();
        m_isKeepAwakeHeld = false;
    }
    ZLog(kTag, this, 3, "~TLAgentServer2");
}

void* TLAgentServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServer, ZObject, MTLAgentServer>(this, name);
}

// MARK: Deferred calls

void TLAgentServer::deferLocked(std::function<void()> call) { m_deferred.push_back(std::move(call)); }

void TLAgentServer::runDeferred(Lock& lock) {
    while (!m_deferred.empty()) {
        std::vector<std::function<void()>> calls = std::move(m_deferred);
        m_deferred.clear();
        lock.unlock();
        for (auto& call : calls)
            call();
        lock.lock();
    }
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
    m_sessions.reset(sessions);
}

void TLAgentServer::setKickstarter(TLAgentKickstarter* kickstarter) {
    Lock lock(m_lock);
    m_kickstarter.reset(kickstarter);
}

void TLAgentServer::setBonjourPublisher(ZBonjourPublisher* publisher) {
    Lock lock(m_lock);
    m_publisher.reset(publisher);
    m_hasPublisher = true;
}

void TLAgentServer::setKeepAwake(ZAppNap* keepAwake) {
    Lock lock(m_lock);
    m_keepAwake.reset(keepAwake);
}

void TLAgentServer::setInterfaceAddresses(std::function<std::vector<ZRef<ZSocketAddress>>()> provider) {
    Lock lock(m_lock);
    m_interfaceAddresses = std::move(provider);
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
        ZPerformSelector(ZSelector::createWithMethod(this, &TLAgentServer::startListening), m_runLoop.get(),
                         /*runNowIfOnMainThread=*/false)
            .failed())
        ZLog(kTag, this, 2, "cannot hand the new settings to the server thread");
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
    ZRef<ZString> text;
    ZLog(kTag, this, 3, "updated session agents %s", textOf(agents, text));
    m_sessionAgents = agents ? ZRef<ZDictionary>(ZConformsTo<ZDictionary>(agents->copy())) : nullptr;
    processAuthQueueLocked();
    runDeferred(lock);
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
    return m_tcpListener ? m_tcpPort : -1;
}

int32_t TLAgentServer::udpPort() {
    Lock lock(m_lock);
    return m_udpListeners.empty() ? -1 : m_udpPort;
}

ZRef<ZSocketEndpoint> TLAgentServer::tcpListenerEndpoint() {
    Lock lock(m_lock);
    return m_tcpListener ? m_tcpListener->localEndpoint() : nullptr;
}

std::vector<ZRef<ZSocketEndpoint>> TLAgentServer::udpListenerEndpoints() {
    Lock lock(m_lock);
    std::vector<ZRef<ZSocketEndpoint>> out;
    for (const ZRef<ZServerSocket>& listener : m_udpListeners)
        if (ZRef<ZSocketEndpoint> local = listener->localEndpoint())
            out.push_back(local);
    return out;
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
    return m_sessionInfos.size();
}

size_t TLAgentServer::authQueueCount() {
    Lock lock(m_lock);
    return m_authQueue.size();
}

// MARK: Start and stop

void TLAgentServer::start() {
    Lock lock(m_lock);
    if (m_thread)
        return;
    if (ZResult started = ZRPCStartLoopThread(ZSelector::createWithMethod(this, &TLAgentServer::threadMain), kTag,
                                              m_runLoop, m_thread);
        started.failed())
        ZLog(kTag, this, 1, "cannot start the server thread: %d", started.code());
}

void TLAgentServer::stop() {
    ZRef<ZRunLoop> runLoop;
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        ZLog(kTag, this, 3, "stop request");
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
        m_connNotifier = TLAgentConnNotifier::create(runLoop.get(), m_lock, gateway.get(), m_clock.get());
        ZRPCSetCurrentThreadLoop(runLoop.get());
        startListeningLocked();
        if (m_webSocketListener) {
            ZRef<ZString> text;
            ZLog(kTag, this, 3, "starting web socket server at %s",
                 textOf(m_webSocketListener->localEndpoint().get(), text));
            m_httpServer = ZHTTPAsyncServer::initWithListeners(ZArray::arrayWithObject(m_webSocketListener.get()).get());
            if (m_httpServer) {
                m_httpServer->addWebSocketHandler(ZSelector::createWithMethod(this, &TLAgentServer::webSocketAccept));
                (void)m_httpServer->start(runLoop.get());  // its sweep timer's id is not needed
            }
        }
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
        runDeferred(lock);
    }
    (void)runLoop->run();  // ends when stop stops the loop; nothing to report
    {
        Lock lock(m_lock);
        shutDownLocked();
        runDeferred(lock);
        m_runLoop = nullptr;
    }
    ZLog(kTag, this, 3, "thread terminating");
    ZRPCSetCurrentThreadLoop(nullptr);
}

void TLAgentServer::shutDownLocked() {
    if (m_connNotifier)
        m_connNotifier->stop();
    m_connNotifier = nullptr;
    if (m_sessionExpiryTimer >= 0)
        m_runLoop->removeTimer(m_sessionExpiryTimer);
    m_sessionExpiryTimer = -1;
    if (m_pendingAuthTimer >= 0)
        m_runLoop->removeTimer(m_pendingAuthTimer);
    m_pendingAuthTimer = -1;
    m_pendingAuths.clear();
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->removeObserver(this, nullptr, nullptr);
    for (const ZRef<TLAgentServerAuthRequest>& request : m_authQueue) {
        if (request->timer >= 0)
            m_runLoop->removeTimer(request->timer);
        request->timer = -1;
    }
    m_authQueue.clear();
    std::vector<ZRef<TLHyperConnection>> hypers = std::move(m_pendingHypers);
    m_pendingHypers.clear();
    for (const ZRef<TLHyperConnection>& hyper : hypers) {
        hyper->establishedObservers.removeCallbacksForTarget(this);
        hyper->failureObservers.removeCallbacksForTarget(this);
        hyper->stop();
    }
    if (m_httpServer)
        m_httpServer->stop();
    m_httpServer = nullptr;
    closeListenersLocked();
    m_tcpPort = -1;
    m_udpPort = -1;
    dropBonjourServiceLocked(m_bonjourTCPService);
    dropBonjourServiceLocked(m_bonjourUDPService);
    std::vector<Served> servers = std::move(m_directServers);
    servers.insert(servers.end(), m_cloudServers.begin(), m_cloudServers.end());
    m_directServers.clear();
    m_cloudServers.clear();
    m_screenLockServer = nullptr;
    for (const Served& served : servers) {
        ZRef<TLPServer> server = served.server;
        deferLocked([this, server] {
            server->removeObserversForTarget(this);
            server->stop();
        });
    }
    endKeepAwakeIfIdleLocked();
}

void TLAgentServer::closeListenersLocked() {
    if (m_tcpListener) {
        m_tcpListener->stopAccepting();
        m_tcpListener->close();
        m_tcpListener = nullptr;
    }
    for (const ZRef<ZServerSocket>& listener : m_udpListeners) {
        listener->stopAccepting();
        listener->close();
    }
    m_udpListeners.clear();
}

// MARK: Listening

void TLAgentServer::startListening() {
    Lock lock(m_lock);
    if (m_runLoop)
        startListeningLocked();
    runDeferred(lock);
}

void TLAgentServer::startListeningLocked() {
    const bool isEnabled = boolSetting(kTLAgentSettingEnableDirectConnections);
    const bool allowsRC = boolSetting(kTLAgentSettingAllowDirectRC);
    const bool allowsFT = boolSetting(kTLAgentSettingAllowDirectFT);
    const bool isDirectAllowed = isEnabled && (allowsRC || allowsFT);
    const int64_t port = intSetting(kTLAgentSettingDirectPort, kDefaultDirectPort);
    // A port outside the TCP range listens nowhere.
    const int32_t directPort = port > 0 && port < 65536 ? static_cast<int32_t>(port) : -1;
    const int32_t tcpPort = isDirectAllowed && boolSetting(kTLAgentSettingAllowDirectTCP) ? directPort : -1;
    const int32_t udpPort = isDirectAllowed && boolSetting(kTLAgentSettingAllowDirectUDP) ? directPort : -1;
    ZRef<ZString> text;

    const bool tcpChanged = tcpPort != m_tcpPort;
    if (tcpChanged) {
        m_tcpPort = tcpPort;
        if (m_tcpListener) {
            m_tcpListener->stopAccepting();
            m_tcpListener->close();
            m_tcpListener = nullptr;
        }
        if (tcpPort > 0) {
            ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv4Address().get(), tcpPort);
            ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/true);
            if (!listener) {
                ZLog(kTag, this, 2, "local tcp port %d already in use", tcpPort);
            } else {
                (void)listener->setNoDelay();  // only latency depends on it
                if (listener->listen(kListenBacklog).failed()) {
                    ZLog(kTag, this, 2, "local tcp port %d failed to listen", tcpPort);
                    listener->close();
                } else {
                    ZLog(kTag, this, 3, "starting local TCP server at %s", textOf(listener->localEndpoint().get(), text));
                    m_tcpListener = listener;
                    if (m_tcpListener
                            ->startAccepting(m_runLoop.get(),
                                             ZSelector::createWithMethod(this, &TLAgentServer::localAccept),
                                             "TLAgentServer tcp local socket")
                            .failed())
                        ZLog(kTag, this, 2, "localAccept fail: cannot arm the tcp listener");
                }
            }
        }
    }

    const bool udpChanged = udpPort != m_udpPort;
    if (udpChanged) {
        m_udpPort = udpPort;
        for (const ZRef<ZServerSocket>& listener : m_udpListeners) {
            listener->stopAccepting();
            listener->close();
        }
        m_udpListeners.clear();
        if (udpPort > 0) {
            std::vector<ZRef<ZSocketAddress>> addresses = m_interfaceAddresses ? m_interfaceAddresses()
                                                                               : std::vector<ZRef<ZSocketAddress>>{};
            for (const ZRef<ZSocketAddress>& address : addresses) {
                ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddress(address.get(), udpPort);
                ZRef<ZSocketZUDP> listener = endpoint ? ZSocketZUDP::socketBoundToEndpoint(endpoint.get()) : nullptr;
                if (!listener)
                    continue;  // an address that cannot be bound is skipped
                if (listener->listen(kListenBacklog).failed()) {
                    ZLog(kTag, this, 2, "failed to listen udp at %s", textOf(address.get(), text));
                    listener->close();
                    continue;
                }
                ZLog(kTag, this, 3, "starting local ZUDP server at %s", textOf(listener->localEndpoint().get(), text));
                m_udpListeners.push_back(ZRef<ZServerSocket>(listener.get()));
                if (listener
                        ->startAccepting(m_runLoop.get(), ZSelector::createWithMethod(this, &TLAgentServer::localAccept),
                                         "TLAgentServer zudp local socket")
                        .failed())
                    ZLog(kTag, this, 2, "localAccept fail: cannot arm a zudp listener");
            }
        }
    }
    publishBonjourLocked(tcpChanged, udpChanged);
}

void TLAgentServer::publishBonjourLocked(bool tcpChanged, bool udpChanged) {
    if (!boolSetting(kTLAgentSettingDirectPublishBonjour)) {
        dropBonjourServiceLocked(m_bonjourTCPService);
        dropBonjourServiceLocked(m_bonjourUDPService);
        return;
    }
    ZRef<ZBonjourPublisher> publisher = m_hasPublisher ? m_publisher : ZBonjourPublisher::availablePublisher();
    if (!publisher || !publisher->isAvailable())
        return;
    ZRef<ZData> txt = bonjourTXTRecord(nullptr, boolSetting(kTLAgentSettingAllowDirectRC),
                                       boolSetting(kTLAgentSettingAllowDirectFT));
    ZRef<ZString> empty = ZString::constant("");
    // A service is published only for a listener that exists.
    auto publish = [&](ZRef<ZObject>& service, bool changed, bool isListening, int32_t port, const char* type) {
        if (service && !changed)
            return;
        dropBonjourServiceLocked(service);
        if (isListening && port > 0)
            service = publisher->publish(empty.get(), key(type).get(), empty.get(), port, txt.get(),
                                         ZSelector::createWithMethod(this, &TLAgentServer::bonjourPublished));
    };
    publish(m_bonjourTCPService, tcpChanged, m_tcpListener != nullptr, m_tcpPort, "_tarn._tcp.");
    publish(m_bonjourUDPService, udpChanged, !m_udpListeners.empty(), m_udpPort, "_tarn._udp.");
}

ZRef<ZData> TLAgentServer::bonjourTXTRecord(const ZString* uniqueID, bool allowsRemoteControl, bool allowsFileTransfer) {
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    ZRef<ZString> osTag = device ? device->osTag() : nullptr;
    return ZBonjourPublisher::txtRecord(uniqueID, osTag.get(), allowsRemoteControl, allowsFileTransfer);
}

void TLAgentServer::dropBonjourServiceLocked(ZRef<ZObject>& service) {
    if (auto* published = ZConformsTo<ZBonjourPublisherService>(service.get()))
        published->registrationObservers().removeCallbacksForTarget(this);
    service = nullptr;
}

void TLAgentServer::bonjourPublished(ZObject*, ZResult result, ZString* name) {
    if (result.failed()) {
        ZLog(kTag, this, 3, "did not publish bonjour");
        return;
    }
    ZLog(kTag, this, 3, "did publish bonjour %s", name && name->UTF8String() ? name->UTF8String() : "");
}

// MARK: Accepting

bool TLAgentServer::addressListContains(const ZArray* list, const ZSocketAddress* address) {
    if (!list || !address)
        return false;
    const uint64_t count = list->count();
    for (uint64_t i = 0; i < count; ++i) {
        ZString* text = ZConformsTo<ZString>(list->objectAtIndexUnretained(i));
        if (!text)
            continue;
        // Numeric literals only: no prefixes, masks or names.
        ZRef<ZSocketAddress> entry = ZSocketAddress::addressWithString(text);
        // Same family first: an IPv4 entry never matches a mapped IPv6 one.
        if (entry && (entry->family() == ZSocketAddress::kFamilyIPv4 || entry->family() == ZSocketAddress::kFamilyIPv6) &&
            entry->family() == address->family() && entry->isEqual(address))
            return true;
    }
    return false;
}

std::string TLAgentServer::partyKeyForURL(const ZString* peerURL) {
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

void TLAgentServer::localAccept(ZServerSocket* listener, ZResult result, ZServerSocket* socket) {
    ZRef<TLAgentServer> protect(this);
    ZRef<ZServerSocket> accepted(socket);
    Lock lock(m_lock);
    // The listener disarms itself at each event: arm it again while it is
    // still one of ours.
    const bool isOurs = listener && (listener == m_tcpListener.get() ||
                                     std::any_of(m_udpListeners.begin(), m_udpListeners.end(),
                                                 [listener](const ZRef<ZServerSocket>& l) { return l.get() == listener; }));
    if (isOurs && m_runLoop)
        (void)listener->startAccepting(m_runLoop.get(), ZSelector::createWithMethod(this, &TLAgentServer::localAccept),
                                       "TLAgentServer local socket");  // a failure shows as a silent listener, logged at arming
    if (result.failed() || !accepted) {
        ZLog(kTag, this, 3, "localAccept fail");
        return;
    }
    if (!isOurs || !m_runLoop) {
        accepted->close();
        return;
    }
    ZRef<ZSocketEndpoint> remote = accepted->remoteEndpoint();
    ZRef<ZString> text;
    ZLog(kTag, this, 3, "localAccept: %s", textOf(remote.get(), text));
    ZSocketAddress* address = remote ? remote->address() : nullptr;
    if (ZRef<ZArray> allowed = arraySetting(kTLAgentSettingDirectAllowList)) {
        if (!addressListContains(allowed.get(), address)) {
            ZLog(kTag, this, 2, "Client address %s is not in allowed list, rejecting", textOf(remote.get(), text));
            accepted->close();
            return;
        }
    } else if (ZRef<ZArray> denied = arraySetting(kTLAgentSettingDirectDenyList);
               denied && addressListContains(denied.get(), address)) {
        ZLog(kTag, this, 2, "Client address %s is in disallowed list, rejecting", textOf(remote.get(), text));
        accepted->close();
        return;
    }
    if (m_directServers.size() >= m_limits.maxDirectServers) {
        ZLog(kTag, this, 2, "too many direct connections, rejecting %s", textOf(remote.get(), text));
        accepted->close();
        return;
    }
    std::vector<const ZObject*> unauthenticated;
    for (const Served& served : m_directServers)
        if (!served.server->isAuthenticated())
            unauthenticated.push_back(served.peerEndpoint ? served.peerEndpoint->address() : nullptr);
    const ZPendingConnectionLimit::Decision decision =
        ZPendingConnectionLimit(0, m_limits.maxUnauthenticatedPerAddress).decide(unauthenticated, address);
    if (decision.verdict != ZPendingConnectionLimit::kAdmit) {
        ZRef<ZString> addressText = address ? address->stringValue() : nullptr;
        ZLog(kTag, this, 2,
             "Client address %s already holds %llu connections that have not authenticated (at most %llu), rejecting",
             addressText && addressText->UTF8String() ? addressText->UTF8String() : "(none)",
             static_cast<unsigned long long>(decision.fromAddress),
             static_cast<unsigned long long>(m_limits.maxUnauthenticatedPerAddress));
        accepted->close();
        return;
    }
    beginKeepAwakeLocked();
    (void)accepted->setNoDelay();  // only latency depends on it
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(accepted.get());
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(accepted.get());
    const bool isZUDP = ZConformsTo<ZSocketZUDP>(listener) != nullptr;
    Served served;
    served.params = TLPServerParams::create();
    served.params->requireAuth = true;
    served.params->requireAuthForRC = true;
    served.params->allowRCIntent = boolSetting(kTLAgentSettingAllowDirectRC);
    served.params->allowFTIntent = boolSetting(kTLAgentSettingAllowDirectFT);
    ZRef<ZString> addressText = address ? address->stringValue() : nullptr;
    const bool isIPv6 = address && address->family() == ZSocketAddress::kFamilyIPv6;
    served.peerURL = ZString::stringWithFormat(isIPv6 ? "%s://[%s]:%d" : "%s://%s:%d", isZUDP ? "zudp" : "tcp",
                                               addressText && addressText->UTF8String() ? addressText->UTF8String() : "",
                                               remote ? static_cast<int>(remote->port()) : 0);
    served.params->targetMachineID = served.peerURL;
    served.partyKey = partyKeyForURL(served.peerURL.get());
    served.peerEndpoint = remote;
    served.accessCode = currentAccessCodeLocked();
    if (!input || !output ||
        serverForStreamLocked(input.get(), output.get(), std::move(served), /*offersSystemLogin=*/true).failed()) {
        ZLog(kTag, this, 2, "cannot serve %s", textOf(remote.get(), text));
        accepted->close();
        endKeepAwakeIfIdleLocked();
    }
    runDeferred(lock);
}

ZResult TLAgentServer::listenWebSocket(int32_t port) {
    Lock lock(m_lock);
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv4Address().get(), port);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/true);
    if (!listener) {
        ZLog(kTag, this, 3, "ws port %d already in use", port);
        return kZErrFail;
    }
    if (ZResult listening = listener->listen(kListenBacklog); listening.failed()) {
        listener->close();
        ZLog(kTag, this, 3, "cannot listen on ws socket");
        return listening;
    }
    m_webSocketListener = listener;
    return kZOK;
}

void TLAgentServer::webSocketAccept(ZHTTPAsyncServer*, ZObject* request, ZInputStream* input, ZOutputStream* output) {
    ZRef<TLAgentServer> protect(this);
    Lock lock(m_lock);
    ZRef<ZString> text;
    ZLog(kTag, this, 3, "ws %s", textOf(request, text));
    if (!m_runLoop || !input || !output)
        return;
    Served served;
    served.params = TLPServerParams::create();
    served.params->requireAuth = true;
    served.params->requireAuthForRC = true;
    served.askAllowed = true;
    // No address to tell websocket viewers apart: they are one party.
    served.partyKey = kWebSocketPartyKey;
    if (serverForStreamLocked(input, output, std::move(served), /*offersSystemLogin=*/true).failed())
        ZLog(kTag, this, 2, "cannot serve a websocket viewer");
    reportConnectionsLocked();
    runDeferred(lock);
}

// MARK: Protocol servers

ZResult TLAgentServer::serverForStreamLocked(ZInputStream* input, ZOutputStream* output, Served served,
                                             bool offersSystemLogin) {
    TLPServerParams& params = *served.params;
    std::vector<int32_t> methods;
    if (offersSystemLogin)
        methods.push_back(6);
    if (!params.requireAuth && !params.requireAuthForRC) {
        methods.push_back(0);
    } else {
        if (served.accessCode)
            methods.push_back(5);
        if (served.askAllowed) {
            methods.push_back(2);
            methods.push_back(3);
        } else {
            ZLog(kTag, this, 3, "disabling ask auth, not enabled in server settings");
        }
    }
    methods.push_back(9);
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
    served.token = tokenOf(server.get());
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

void TLAgentServer::serverFinished(TLPServer* server, ZResult result) {
    ZRef<TLPServer> protect(server);
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "hyper tlp %p finished with %d", static_cast<void*>(server), result.code());
    serverDidCloseLocked(server, result);
    reportConnectionsLocked();
    runDeferred(lock);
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
            ZLog(kTag, this, 3, "local tlp failed");
        else
            ZLog(kTag, this, 3, "tlp not found");
    }
    if (served.server)
        deferLocked([this, protect] { protect->removeObserversForTarget(this); });

    if (ZRef<TLAgentServerSessionInfo> record = sessionInfoForServerLocked(server); !record) {
        ZLog(kTag, this, 3, "server session not found");
    } else if (result.code() != 0 && result.code() != TLPServer::kErrBye) {
        record->markDisconnected(server->sessionStartTime(), nowLocked());
        ZLog(kTag, this, 3, "sessioninfo %s disconnected, duration %lld sec", TLAgentServerSessionInfo::logText(record->token).c_str(),
             static_cast<long long>(record->previousDuration / 1000000));
    } else {
        ZLog(kTag, this, 3, "sessioninfo %s graceful close, duration %lld sec", TLAgentServerSessionInfo::logText(record->token).c_str(),
             static_cast<long long>(record->previousDuration / 1000000));
        m_sessionInfos.erase(record->token);
    }

    if (m_screenLockServer == server) {
        ZLog(kTag, this, 3, "this TLP holds screen lock, unlocking");
        ZLog(kTag, this, 3, "unlocking screen.");
        m_screenLockServer = nullptr;
    }

    if (boolSetting(kTLAgentSettingLockOnConsoleDisconnect) &&
        server->intent() == 101 && server->isAuthenticated()) {
        ZRef<ZString> sessionID = server->selectedSession();
        ZSystemSessionsManager* sessions = sessionsLocked();
        ZRef<ZSystemSession> console = sessions ? sessions->currentConsoleSession() : nullptr;
        ZRef<ZString> consoleID = console ? console->sessionID() : nullptr;
        if (console && !console->isRoot() && sessionID && consoleID && consoleID->isEqual(sessionID.get())) {
            ZLog(kTag, this, 3, "locking workstation on session %s", sessionID->UTF8String());
            deferLocked([this, sessionID, protect] {
                m_lockWorkstationObservers.fire(static_cast<MObject*>(protect.get()), sessionID);
            });
        } else {
            ZLog(kTag, this, 3, "not locking workstation, not console session");
        }
    }

    auto queued = std::find_if(m_authQueue.begin(), m_authQueue.end(),
                               [server](const ZRef<TLAgentServerAuthRequest>& r) { return r->server.get() == server; });
    if (queued != m_authQueue.end()) {
        ZLog(kTag, this, 3, "removing server from auth queue");
        ZRef<TLAgentServerAuthRequest> request = *queued;
        removeAuthRequestLocked(request.get());
    }
    std::erase_if(m_pendingAuths, [server](const ZRef<TLAgentServerAuthRequest>& r) { return r->server.get() == server; });
    endKeepAwakeIfIdleLocked();
}

void TLAgentServer::dropUnauthenticatedLocked() {
    const int64_t now = nowLocked();
    for (const Served& served : m_directServers) {
        if (now - served.createdAt <= kAuthenticationDeadline || served.server->isAuthenticated())
            continue;
        ZRef<TLPServer> server = served.server;
        ZRef<ZString> text;
        ZLog(kTag, this, 2, "dropping %s: not authenticated in time", textOf(served.peerURL.get(), text));
        // Its finish observer removes it from the list. Nothing it was sent
        // is waited for: such a viewer may be one that does not read.
        deferLocked([server] { server->dropWithError(ZResult(kZErrTimeout)); });
    }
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
        ZLog(kTag, this, 1, "no server for session token.");
        return kZErrNotFound;
    }
    // An agent acts only on the viewers of its own session.
    if (!isPrivileged) {
        ZRef<ZString> routed = server->selectedSession();
        if (ZRef<TLAgentServerSessionInfo> record = sessionInfoForServerLocked(server))
            routed = record->systemSessionID;
        if (!requesterSessionID || !routed || !routed->isEqual(requesterSessionID)) {
            ZLog(kTag, this, 1, "session action refused: the viewer is not in the requester's session.");
            return kZErrNoPermission;
        }
    }
    const char* name = action ? action->UTF8String() : nullptr;
    if (!name || std::string(name) != "disconnect") {
        ZLog(kTag, this, 1, "unknown session action: %s.", name ? name : "(null)");
        return kZErrInvalidArguments;
    }
    ZLog(kTag, this, 3, "disconnecting session.");
    ZRef<TLPServer> target(server);
    deferLocked([target] { target->disconnectByUser(); });
    runDeferred(lock);
    return kZOK;
}
