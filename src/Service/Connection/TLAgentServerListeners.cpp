#include "Service/Connection/TLAgentServerListeners.h"

#include <algorithm>
#include <string>

#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogPeer.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZPendingConnectionLimit.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPServer/ZHTTPAsyncServer.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"
#include "ArborModules/Network/ZNetIfaceList.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Service/Connection/TLAgentServer.h"
#include "Service/Connection/TLAgentServerAuthGate.h"
#include "Service/Connection/TLAgentServerReports.h"

Z_DEFINE_CLASS_NAME(TLAgentServerListeners);

namespace {

constexpr char kTag[] = "TLAgentServer";

ZRef<ZString> key(const char* text) { return ZString::constant(text); }

}  // namespace

ZRef<TLAgentServerListeners> TLAgentServerListeners::create(TLAgentServer& owner) {
    return ZRef<TLAgentServerListeners>(new TLAgentServerListeners(owner));
}

TLAgentServerListeners::TLAgentServerListeners(TLAgentServer& owner) : m_owner(&owner) {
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

TLAgentServerListeners::~TLAgentServerListeners() = default;

void* TLAgentServerListeners::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServerListeners, ZObject>(this, name);
}

void TLAgentServerListeners::setBonjourPublisherLocked(ZBonjourPublisher* publisher) {
    m_publisher.reset(publisher);
    m_hasPublisher = true;
}

void TLAgentServerListeners::setInterfaceAddressesLocked(std::function<std::vector<ZRef<ZSocketAddress>>()> provider) {
    m_interfaceAddresses = std::move(provider);
}

int32_t TLAgentServerListeners::tcpPortLocked() const { return m_tcpListener ? m_tcpPort : -1; }

int32_t TLAgentServerListeners::udpPortLocked() const { return m_udpListeners.empty() ? -1 : m_udpPort; }

ZRef<ZSocketEndpoint> TLAgentServerListeners::tcpListenerEndpointLocked() const {
    return m_tcpListener ? m_tcpListener->localEndpoint() : nullptr;
}

std::vector<ZRef<ZSocketEndpoint>> TLAgentServerListeners::udpListenerEndpointsLocked() const {
    std::vector<ZRef<ZSocketEndpoint>> out;
    for (const ZRef<ZServerSocket>& listener : m_udpListeners)
        if (ZRef<ZSocketEndpoint> local = listener->localEndpoint())
            out.push_back(local);
    return out;
}

// MARK: Start and stop

void TLAgentServerListeners::startLocked(ZRunLoop* runLoop) {
    startListeningLocked();
    if (m_webSocketListener) {
        ZRef<ZString> text;
        ZLog(kTag, m_owner, kZLogDebug, "starting web socket server at %s",
             TLAgentServer::textOf(m_webSocketListener->localEndpoint().get(), text));
        m_httpServer = ZHTTPAsyncServer::initWithListeners(ZArray::arrayWithObject(m_webSocketListener.get()).get());
        if (m_httpServer) {
            m_httpServer->addWebSocketHandler(ZSelector::createWithMethod(this, &TLAgentServerListeners::webSocketAccept));
            (void)m_httpServer->start(runLoop);  // its sweep timer's id is not needed
        }
    }
}

void TLAgentServerListeners::stopLocked() {
    if (m_httpServer)
        m_httpServer->stop();
    m_httpServer = nullptr;
    closeListenersLocked();
    m_tcpPort = -1;
    m_udpPort = -1;
    dropBonjourServiceLocked(m_bonjourTCPService);
    dropBonjourServiceLocked(m_bonjourUDPService);
}

void TLAgentServerListeners::closeListenersLocked() {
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

void TLAgentServerListeners::startListening() {
    TLAgentServer::Lock lock(m_owner->m_lock);
    if (m_owner->m_runLoop)
        startListeningLocked();
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerListeners::startListeningLocked() {
    const bool isEnabled = m_owner->boolSetting(kTLAgentSettingEnableDirectConnections);
    const bool allowsRC = m_owner->boolSetting(kTLAgentSettingAllowDirectRC);
    const bool allowsFT = m_owner->boolSetting(kTLAgentSettingAllowDirectFT);
    const bool isDirectAllowed = isEnabled && (allowsRC || allowsFT);
    const int64_t port = m_owner->intSetting(kTLAgentSettingDirectPort, kDefaultDirectPort);
    // A port outside the TCP range listens nowhere.
    const int32_t directPort = port > 0 && port < 65536 ? static_cast<int32_t>(port) : -1;
    const int32_t tcpPort = isDirectAllowed && m_owner->boolSetting(kTLAgentSettingAllowDirectTCP) ? directPort : -1;
    const int32_t udpPort = isDirectAllowed && m_owner->boolSetting(kTLAgentSettingAllowDirectUDP) ? directPort : -1;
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
                ZLog(kTag, m_owner, kZLogInfo, "local tcp port %d already in use", tcpPort);
            } else {
                (void)listener->setNoDelay();  // only latency depends on it
                if (listener->listen(kListenBacklog).failed()) {
                    ZLog(kTag, m_owner, kZLogInfo, "local tcp port %d failed to listen", tcpPort);
                    listener->close();
                } else {
                    ZLog(kTag, m_owner, kZLogDebug, "starting local TCP server at %s",
                         TLAgentServer::textOf(listener->localEndpoint().get(), text));
                    m_tcpListener = listener;
                    if (m_tcpListener
                            ->startAccepting(m_owner->m_runLoop.get(),
                                             ZSelector::createWithMethod(this, &TLAgentServerListeners::localAccept),
                                             "TLAgentServer tcp local socket")
                            .failed())
                        ZLog(kTag, m_owner, kZLogInfo, "localAccept fail: cannot arm the tcp listener");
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
                    ZLog(kTag, m_owner, kZLogInfo, "failed to listen udp at %s", TLAgentServer::textOf(address.get(), text));
                    listener->close();
                    continue;
                }
                ZLog(kTag, m_owner, kZLogDebug, "starting local ZUDP server at %s",
                     TLAgentServer::textOf(listener->localEndpoint().get(), text));
                m_udpListeners.push_back(ZRef<ZServerSocket>(listener.get()));
                if (listener
                        ->startAccepting(m_owner->m_runLoop.get(),
                                         ZSelector::createWithMethod(this, &TLAgentServerListeners::localAccept),
                                         "TLAgentServer zudp local socket")
                        .failed())
                    ZLog(kTag, m_owner, kZLogInfo, "localAccept fail: cannot arm a zudp listener");
            }
        }
    }
    publishBonjourLocked(tcpChanged, udpChanged);
}

void TLAgentServerListeners::publishBonjourLocked(bool tcpChanged, bool udpChanged) {
    if (!m_owner->boolSetting(kTLAgentSettingDirectPublishBonjour)) {
        dropBonjourServiceLocked(m_bonjourTCPService);
        dropBonjourServiceLocked(m_bonjourUDPService);
        return;
    }
    ZRef<ZBonjourPublisher> publisher = m_hasPublisher ? m_publisher : ZBonjourPublisher::availablePublisher();
    if (!publisher || !publisher->isAvailable())
        return;
    ZRef<ZData> txt = TLAgentServer::bonjourTXTRecord(nullptr, m_owner->boolSetting(kTLAgentSettingAllowDirectRC),
                                       m_owner->boolSetting(kTLAgentSettingAllowDirectFT));
    ZRef<ZString> empty = ZString::constant("");
    // A service is published only for a listener that exists.
    auto publish = [&](ZRef<ZObject>& service, bool changed, bool isListening, int32_t port, const char* type) {
        if (service && !changed)
            return;
        dropBonjourServiceLocked(service);
        if (isListening && port > 0)
            service = publisher->publish(empty.get(), key(type).get(), empty.get(), port, txt.get(),
                                         ZSelector::createWithMethod(this, &TLAgentServerListeners::bonjourPublished));
    };
    publish(m_bonjourTCPService, tcpChanged, m_tcpListener != nullptr, m_tcpPort, "_tarn._tcp.");
    publish(m_bonjourUDPService, udpChanged, !m_udpListeners.empty(), m_udpPort, "_tarn._udp.");
}

void TLAgentServerListeners::dropBonjourServiceLocked(ZRef<ZObject>& service) {
    if (auto* published = ZConformsTo<ZBonjourPublisherService>(service.get()))
        published->registrationObservers().removeCallbacksForTarget(this);
    service = nullptr;
}

void TLAgentServerListeners::bonjourPublished(ZObject*, ZResult result, ZString* name) {
    if (result.failed()) {
        ZLog(kTag, m_owner, kZLogDebug, "did not publish bonjour");
        return;
    }
    ZLog(kTag, m_owner, kZLogDebug, "did publish bonjour %s", name && name->UTF8String() ? name->UTF8String() : "");
}

// MARK: Accepting

bool TLAgentServerListeners::addressListContains(const ZArray* list, const ZSocketAddress* address) {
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

void TLAgentServerListeners::localAccept(ZServerSocket* listener, ZResult result, ZServerSocket* socket) {
    ZRef<TLAgentServerListeners> protect(this);
    ZRef<ZServerSocket> accepted(socket);
    TLAgentServer::Lock lock(m_owner->m_lock);
    // The listener disarms itself at each event: arm it again while it is
    // still one of ours.
    const bool isOurs = listener && (listener == m_tcpListener.get() ||
                                     std::any_of(m_udpListeners.begin(), m_udpListeners.end(),
                                                 [listener](const ZRef<ZServerSocket>& l) { return l.get() == listener; }));
    if (isOurs && m_owner->m_runLoop)
        (void)listener->startAccepting(
            m_owner->m_runLoop.get(), ZSelector::createWithMethod(this, &TLAgentServerListeners::localAccept),
            "TLAgentServer local socket");  // a failure shows as a silent listener, logged at arming
    if (result.failed() || !accepted) {
        ZLog(kTag, m_owner, kZLogDebug, "localAccept fail");
        return;
    }
    if (!isOurs || !m_owner->m_runLoop) {
        accepted->close();
        return;
    }
    ZRef<ZSocketEndpoint> remote = accepted->remoteEndpoint();
    ZRef<ZString> text;
    ZSocketAddress* address = remote ? remote->address() : nullptr;
    // What a viewer causes before it authenticated counts against its
    // address's share of the log.
    const std::string peer = ZLogPeerName(remote.get());
    ZLogPeer(peer.c_str(), kTag, m_owner, kZLogDebug, "localAccept: %s", TLAgentServer::textOf(remote.get(), text));
    if (ZRef<ZArray> allowed = m_owner->arraySetting(kTLAgentSettingDirectAllowList)) {
        if (!addressListContains(allowed.get(), address)) {
            ZLogPeer(peer.c_str(), kTag, m_owner, kZLogInfo, "Client address %s is not in allowed list, rejecting",
                     TLAgentServer::textOf(remote.get(), text));
            accepted->close();
            return;
        }
    } else if (ZRef<ZArray> denied = m_owner->arraySetting(kTLAgentSettingDirectDenyList);
               denied && addressListContains(denied.get(), address)) {
        ZLogPeer(peer.c_str(), kTag, m_owner, kZLogInfo, "Client address %s is in disallowed list, rejecting",
                 TLAgentServer::textOf(remote.get(), text));
        accepted->close();
        return;
    }
    if (m_owner->m_directServers.size() >= m_owner->m_limits.maxDirectServers) {
        ZLogPeer(peer.c_str(), kTag, m_owner, kZLogInfo, "too many direct connections, rejecting %s",
                 TLAgentServer::textOf(remote.get(), text));
        accepted->close();
        return;
    }
    std::vector<const ZObject*> unauthenticated;
    for (const TLAgentServer::Served& served : m_owner->m_directServers)
        if (!served.server->isAuthenticated())
            unauthenticated.push_back(served.peerEndpoint ? served.peerEndpoint->address() : nullptr);
    const ZPendingConnectionLimit::Decision decision =
        ZPendingConnectionLimit(0, m_owner->m_limits.maxUnauthenticatedPerAddress).decide(unauthenticated, address);
    if (decision.verdict != ZPendingConnectionLimit::kAdmit) {
        ZLogPeer(
            peer.c_str(), kTag, m_owner, kZLogInfo,
            "Client address %s already holds %llu connections that have not authenticated (at most %llu), rejecting",
            peer.empty() ? "(none)" : peer.c_str(), static_cast<unsigned long long>(decision.fromAddress),
            static_cast<unsigned long long>(m_owner->m_limits.maxUnauthenticatedPerAddress));
        accepted->close();
        return;
    }
    m_owner->beginKeepAwakeLocked();
    (void)accepted->setNoDelay();  // only latency depends on it
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(accepted.get());
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(accepted.get());
    const bool isZUDP = ZConformsTo<ZSocketZUDP>(listener) != nullptr;
    TLAgentServer::Served served;
    served.params = TLPServerParams::create();
    served.params->requireAuth = true;
    served.params->requireAuthForRC = true;
    served.params->allowRCIntent = m_owner->boolSetting(kTLAgentSettingAllowDirectRC);
    served.params->allowFTIntent = m_owner->boolSetting(kTLAgentSettingAllowDirectFT);
    const bool isIPv6 = address && address->family() == ZSocketAddress::kFamilyIPv6;
    served.peerURL = ZString::stringWithFormat(isIPv6 ? "%s://[%s]:%d" : "%s://%s:%d", isZUDP ? "zudp" : "tcp",
                                               peer.c_str(), remote ? static_cast<int>(remote->port()) : 0);
    served.params->targetMachineID = served.peerURL;
    served.params->logPeer = peer;
    served.partyKey = TLAgentServerAuthGate::partyKeyForURL(served.peerURL.get());
    served.peerEndpoint = remote;
    served.accessCode = m_owner->currentAccessCodeLocked();
    if (!input || !output ||
        m_owner->serverForStreamLocked(input.get(), output.get(), std::move(served), /*offersSystemLogin=*/true)
            .failed()) {
        ZLogPeer(peer.c_str(), kTag, m_owner, kZLogInfo, "cannot serve %s", TLAgentServer::textOf(remote.get(), text));
        accepted->close();
        m_owner->endKeepAwakeIfIdleLocked();
    }
    m_owner->m_deferred.runUnlocking(lock);
}

ZResult TLAgentServerListeners::listenWebSocketLocked(int32_t port) {
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv4Address().get(), port);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/true);
    if (!listener) {
        ZLog(kTag, m_owner, kZLogDebug, "ws port %d already in use", port);
        return kZErrFail;
    }
    if (ZResult listening = listener->listen(kListenBacklog); listening.failed()) {
        listener->close();
        ZLog(kTag, m_owner, kZLogDebug, "cannot listen on ws socket");
        return listening;
    }
    m_webSocketListener = listener;
    return kZOK;
}

void TLAgentServerListeners::webSocketAccept(ZHTTPAsyncServer*, ZObject* request, ZInputStream* input, ZOutputStream* output) {
    ZRef<TLAgentServerListeners> protect(this);
    TLAgentServer::Lock lock(m_owner->m_lock);
    ZRef<ZString> text;
    ZLog(kTag, m_owner, kZLogDebug, "ws %s", TLAgentServer::textOf(request, text));
    if (!m_owner->m_runLoop || !input || !output)
        return;
    TLAgentServer::Served served;
    served.params = TLPServerParams::create();
    served.params->requireAuth = true;
    served.params->requireAuthForRC = true;
    served.askAllowed = true;
    // No address to tell websocket viewers apart: they are one party.
    served.partyKey = kWebSocketPartyKey;
    if (m_owner->serverForStreamLocked(input, output, std::move(served), /*offersSystemLogin=*/true).failed())
        ZLog(kTag, m_owner, kZLogInfo, "cannot serve a websocket viewer");
    m_owner->m_reports->reportConnectionsLocked();
    m_owner->m_deferred.runUnlocking(lock);
}

