#include "Service/Cloud/TLHyperConnection.h"

#include <algorithm>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/Messaging/ZIOStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Network/ZNetIfaceList.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "Service/Cloud/TLHyperCandidates.h"
#include "Service/Cloud/TLHyperDirectHello.h"
#include "Service/Cloud/TLHyperMessage.h"
#include "Service/Cloud/TLHyperNATPunch.h"
#include "Service/Cloud/TLHyperP2P.h"
#include "Service/Cloud/TLHyperPeerInfo.h"
#include "Service/Cloud/TLHyperProto.h"
#include "Service/Cloud/TLHyperSettings.h"
#include "Service/Cloud/TLHyperUDP.h"

Z_DEFINE_CLASS_NAME(TLHyperConnection);

namespace {

constexpr const char* kTag = TLHyperConnection::kLogTag;

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

// The object's description as UTF-8 for a log line; "(null)" for none.
struct Described {
    explicit Described(const ZObject* object) : m_text(object ? object->description() : nullptr) {}
    const char* c_str() const { return m_text && m_text->UTF8String() ? m_text->UTF8String() : "(null)"; }
    ZRef<ZString> m_text;
};

const char* nameOf(const TLHyperMessage* message) {
    return message && message->name() && message->name()->UTF8String() ? message->name()->UTF8String() : "(null)";
}

bool isNamed(const TLHyperMessage* message, const char* name) {
    return message && message->name() && message->name()->isEqual(text(name).get());
}

const char* utf8Of(const ZString* string, const char* fallback = "(null)") {
    return string && string->UTF8String() ? string->UTF8String() : fallback;
}

bool isZUDP(ZServerSocket* socket) { return ZConformsTo<ZSocketZUDP>(socket) != nullptr; }

}  // namespace

TLHyperConnection::~TLHyperConnection() {
    stop();
    ZLog(kTag, this, kZLogDebug, "~TLHyperConnection");
}

void* TLHyperConnection::conformsTo(ZClassName name) {
    return ZConformsToChain<TLHyperConnection, ZObject>(this, name);
}

ZRef<TLHyperConnection> TLHyperConnection::create(const ZString* token, const ZArray* tunnels,
                                                  ZObject* gatewaySessionID, const ZString* ownMachineUID,
                                                  const ZString* targetMachineUID, TLHyperSettings* settings,
                                                  const ZDictionary* params) {
    if (!token || !settings)
        return nullptr;
    ZRef<TLHyperConnection> connection(new TLHyperConnection);
    connection->m_token.reset(const_cast<ZString*>(token));
    connection->m_tunnels.reset(const_cast<ZArray*>(tunnels));
    connection->m_gatewaySessionID.reset(gatewaySessionID);
    connection->m_ownMachineUID.reset(const_cast<ZString*>(ownMachineUID));
    connection->m_targetMachineUID.reset(const_cast<ZString*>(targetMachineUID));
    connection->m_isClientRole = targetMachineUID != nullptr;
    connection->m_settings.reset(settings);
    connection->m_params.reset(const_cast<ZDictionary*>(params));
    return connection;
}

const char* TLHyperConnection::modeName(int32_t mode) {
    switch (mode) {
    case kModeTCP:
        return "TCP";
    case kModeZUDP:
        return "ZUDP";
    case kModeTunnel:
        return "Tunnel";
    case kModeWSLocal:
        return "WSLocal";
    default:
        return "Unknown";
    }
}

ZRef<ZDictionary> TLHyperConnection::info() const {
    static const char* const names[] = {"unknown", "tcp", "zudp", "tunnel", "wslocal"};
    const char* mode = (m_mode >= kModeUnknown && m_mode <= kModeWSLocal) ? names[m_mode] : "unknown";
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    if (!result || result->setObjectForKey(text(mode).get(), text("mode").get()).failed() ||
        (m_tunnelInfo && result->setObjectForKey(m_tunnelInfo.get(), text("tunnel_info").get()).failed()))
        return nullptr;
    return result;
}

ZString* TLHyperConnection::peerMachineUid() const { return m_peerInfo ? m_peerInfo->machineUID() : nullptr; }

ZRef<ZServerSocket> TLHyperConnection::newDirectSocket() const {
    if (!m_isClientRole)
        return nullptr;
    if (m_mode == kModeZUDP)
        return m_punchedEndpoint ? ZRef<ZServerSocket>(ZSocketZUDP::socketBoundToEndpoint(m_punchedEndpoint.get()))
                                 : nullptr;
    if (m_mode != kModeTCP || !m_remoteEndpoint || !m_remoteEndpoint->address())
        return nullptr;
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(m_remoteEndpoint->address()->family());
    if (socket && socket->setKeepAlive(true).failed())
        ZLog(kTag, this, kZLogDebug, "clientSocket set keep alive failed");
    return socket;
}

bool TLHyperConnection::isRemotePrivate() const {
    if (m_mode == kModeTunnel || !m_remoteEndpoint || !m_remoteEndpoint->address())
        return false;
    return m_remoteEndpoint->address()->isPrivate();
}

std::vector<ZRef<ZSocketEndpoint>> TLHyperConnection::listenerEndpoints() const {
    std::vector<ZRef<ZSocketEndpoint>> result;
    for (const auto& listener : m_tcpListeners)
        if (ZRef<ZSocketEndpoint> endpoint = listener->localEndpoint())
            result.push_back(endpoint);
    return result;
}

ZRef<ZArray> TLHyperConnection::localAddresses() const {
    if (m_localAddresses)
        return m_localAddresses();
    // Every address of every interface, in the interface list's order.
    ZRef<ZMutableArray> addresses = ZMutableArray::array();
    ZRef<ZNetIfaceList> list = ZNetIfaceList::create();
    ZRef<ZMutableArray> interfaces = list ? list->interfaces(/*includeInactive=*/true) : nullptr;
    for (uint64_t i = 0; addresses && interfaces && i < interfaces->count(); ++i) {
        ZDictionary* interface = ZConformsTo<ZDictionary>(interfaces->objectAtIndexUnretained(i));
        ZRef<ZArray> own = interface ? interface->arrayForKey(text("addresses").get()) : nullptr;
        if (own)
            (void)addresses->addObjectsFromArray(own.get());  // a shorter list only loses candidates
    }
    return addresses;
}

// MARK: Start, stop, failure

ZResult TLHyperConnection::start(ZRunLoop* runLoop) {
    if (!runLoop || m_isStopped || m_proto)
        return kZErrInvalidArguments;
    m_runLoop.reset(runLoop);
    ZRef<ZArray> addresses = localAddresses();
    ZRef<ZMutableDictionary> clientInfo = TLHyperPeerInfo::clientInfo(
        m_ownMachineUID.get(), m_targetMachineUID.get(), m_token.get(), addresses.get(), m_settings->isUDPAllowed);
    if (!clientInfo)
        return kZErrFail;
    m_proto = TLHyperProto::create(runLoop, m_tunnels.get(), clientInfo.get(), m_settings->proxySettings.get());
    if (!m_proto)
        return kZErrFail;
    m_proto->failureObservers.add(ZSelector::createWithMethod(this, &TLHyperConnection::protoFailed));
    m_proto->readObservers.add(ZSelector::createWithMethod(this, &TLHyperConnection::didReadMessage));
    m_proto->writeObservers.add(ZSelector::createWithMethod(this, &TLHyperConnection::didWriteMessage));
    const ZResult result = m_proto->connectTunnel(m_settings->areWebSocketEntriesAllowed);
    if (result.ok()) {
        m_failTimer = runLoop->addTimer(ZSelector::createWithMethod(this, &TLHyperConnection::failTimerFired),
                                        m_failSeconds, /*repeats=*/false, "hyperfail");
    }
    return result;
}

void TLHyperConnection::stop() {
    if (m_isStopped)
        return;
    m_isStopped = true;
    cancelFailTimer();
    cancelDirectStreamTimer();
    if (ZRef<TLHyperProto> proto = std::move(m_proto)) {
        proto->failureObservers.removeCallbacksForTarget(this);
        proto->readObservers.removeCallbacksForTarget(this);
        proto->writeObservers.removeCallbacksForTarget(this);
        proto->cancel();
    }
    stopTCP();
    closeDirectStreams();
    stopUDP();
    if (ZRef<TLHyperUDP> probe = std::move(m_udp)) {
        probe->finishObservers.removeCallbacksForTarget(this);
        probe->failureObservers.removeCallbacksForTarget(this);
        probe->stop();
    }
    // The server's ZUDP listener goes (a connection it accepted lives on by
    // itself); the client's socket is the session's once established.
    if (ZRef<ZSocketZUDP> zudp = std::move(m_zudpSocket)) {
        if (!m_isClientRole || m_mode != kModeZUDP)
            zudp->close();
    }
}

void TLHyperConnection::fail(ZResult result) {
    if (m_isStopped)
        return;
    ZLog(kTag, this, kZLogDebug, "hyper failed");
    cancelFailTimer();
    ZRef<TLHyperConnection> protect(this);
    failureObservers.fire(this, result);
}

void TLHyperConnection::protoFailed(TLHyperProto*, ZResult result) {
    ZLog(kTag, this, kZLogDebug, "proto failed");
    fail(result);
}

void TLHyperConnection::failTimerFired(ZRunLoop*, int64_t) {
    ZLog(kTag, this, kZLogDebug, "hyper failed by timer");
    m_failTimer = -1;
    if (m_isStopped)
        return;
    ZRef<TLHyperConnection> protect(this);
    stop();
    failureObservers.fire(this, ZResult(kZErrTimeout));
}

void TLHyperConnection::cancelFailTimer() {
    if (m_failTimer >= 0 && m_runLoop)
        m_runLoop->removeTimer(m_failTimer);
    m_failTimer = -1;
}

void TLHyperConnection::cancelDirectStreamTimer() {
    if (m_directStreamTimer >= 0 && m_runLoop)
        m_runLoop->removeTimer(m_directStreamTimer);
    m_directStreamTimer = -1;
}

// MARK: Tunnel messages

void TLHyperConnection::didReadMessage(TLHyperProto*, TLHyperMessage* message, ZIOPlistStream* stream) {
    if (m_isStopped || !message)
        return;
    ZRef<ZSocket> socket = stream ? stream->socket() : nullptr;
    ZRef<ZSocketEndpoint> remote = socket ? socket->remoteEndpoint() : nullptr;
    ZLog(kTag, this, kZLogDebug, "didRead %s on %s", nameOf(message), Described(remote.get()).c_str());
    ZRef<TLHyperConnection> protect(this);
    if (m_isClientRole)
        clientDidReadMessage(message, stream);
    else
        serverDidReadMessage(message, stream);
}

void TLHyperConnection::didWriteMessage(TLHyperProto*, TLHyperMessage* message, ZIOPlistStream*) {
    if (m_isStopped)
        return;
    ZLog(kTag, this, kZLogDebug, "didWrite %s", nameOf(message));
    // The server's "starttunnel" answer is out: the tunnel carries the
    // session from here on.
    if (!m_isClientRole && isNamed(message, "starttunnel"))
        establishTunnel();
}

void TLHyperConnection::selectMainStream(ZIOPlistStream* stream) {
    if (ZRef<ZDictionary> info = m_proto->selectMainStream(stream))
        m_tunnelInfo = info;
}

bool TLHyperConnection::setUpCryptor() {
    if (!m_peerInfo || !m_peerInfo->cryptMethods())
        return true;
    ZData* key = m_settings->sessionKey.get();
    const size_t length = key ? key->length() : 0;
    ZRef<ZAESCryptorECB> cryptor =
        length > 0 && length <= 32 ? ZAESCryptorECB::cryptorWithKey(key->bytes(), static_cast<uint32_t>(length * 8))
                                   : nullptr;
    if (!cryptor) {
        ZLog(kTag, this, kZLogInfo, "peer advertises crypt methods but the session key is %s (%llu bytes); failing",
             key ? "unusable" : "missing", static_cast<unsigned long long>(length));
        return false;
    }
    m_cryptor = cryptor;
    return true;
}

void TLHyperConnection::serverDidReadMessage(TLHyperMessage* message, ZIOPlistStream* stream) {
    ZDictionary* fields = message->fields();
    if (isNamed(message, "peerinfo")) {
        TLHyperPeerInfo::readPeerInfo(message, m_peerInfo, m_ownExternal);
        if (!setUpCryptor()) {
            stop();
            ZRef<TLHyperConnection> protect(this);
            failureObservers.fire(this, ZResult(kZErrFail));
            return;
        }
        m_proto->readMessage(stream);
        if (m_settings->isUDPAllowed)
            (void)startUDP();  // without a probe the candidates go out with NAT class 6
    } else if (isNamed(message, "starttunnel")) {
        selectMainStream(stream);
        m_proto->sendMessage(TLHyperMessage::responseWithName(text("starttunnel").get(), nullptr).get(), stream);
    } else if (isNamed(message, "candidates")) {
        selectMainStream(stream);
        m_clientCandidates = fields ? fields->arrayForKey(text("candidates").get()) : nullptr;
        m_clientNAT = fields ? fields->intForKey(text("nat").get()) : kTLHyperNATUnknown;
        ZLog(kTag, this, kZLogDebug, "candidates from client %s, NAT %d", Described(m_clientCandidates.get()).c_str(),
             m_clientNAT);
        m_hasClientCandidates = true;
        startP2PIfReady();
    } else if (isNamed(message, "p2p")) {
        serverP2PRequest(fields);
    } else {
        ZLog(kTag, this, kZLogDebug, "unknown message server %s, ignoring", nameOf(message));
    }
}

void TLHyperConnection::clientDidReadMessage(TLHyperMessage* message, ZIOPlistStream* stream) {
    ZDictionary* fields = message->fields();
    if (isNamed(message, "peerinfo")) {
        // The gateway answers on the stream it pairs with the server.
        selectMainStream(stream);
        TLHyperPeerInfo::readPeerInfo(message, m_peerInfo, m_ownExternal);
        if (m_peerInfo && m_peerInfo->isOlderThanOwnVersion()) {
            fail(kTLHyperErrOldPeer);
            return;
        }
        if (!setUpCryptor()) {
            stop();
            ZRef<TLHyperConnection> protect(this);
            failureObservers.fire(this, ZResult(kZErrFail));
            return;
        }
        // With a probe, the candidates go out when it ends.
        if (!m_settings->isUDPAllowed || startUDP().failed()) {
            ZRef<ZArray> none = ZArray::array();
            sendCandidates(none.get(), kTLHyperNATUnknown);
        }
    } else if (isNamed(message, "candidates")) {
        m_serverCandidates = fields ? fields->arrayForKey(text("candidates").get()) : nullptr;
        m_serverNAT = fields ? fields->intForKey(text("nat").get()) : kTLHyperNATUnknown;
        ZLog(kTag, this, kZLogInfo, "candidates from agent:");
        ZLog(kTag, this, kZLogInfo, "%s", Described(m_serverCandidates.get()).c_str());
        if (!m_ownUDPEndpoints.empty() && m_ownNAT == kTLHyperNATSamePort && m_settings->isLocalNATPunchWanted)
            startNATPunch();
        if (m_serverCandidates && m_serverCandidates->count() > 0) {
            std::vector<ZRef<ZSocketEndpoint>> targets = TLHyperCandidates::endpoints(m_serverCandidates.get(), "udp");
            m_serverTCPEndpoints = TLHyperCandidates::endpoints(m_serverCandidates.get(), "tcp");
            if (!m_ownUDPEndpoints.empty()) {
                ZLog(kTag, this, kZLogInfo, "there is a chance we can UDP.");
                createP2P();
                if (m_p2p)
                    m_p2p->startConnectAttempts(&targets);
            } else {
                ZLog(kTag, this, kZLogInfo, "there is no chance we can UDP, checking TCP or relay.");
                connectTCP();
            }
        } else if (!m_ownUDPEndpoints.empty()) {
            createP2P();
            if (m_p2p)
                m_p2p->startConnectAttempts(nullptr);
        } else {
            ZLog(kTag, this, kZLogInfo, "empty candidates on both sides, using relay.");
            startTunnel();
        }
    } else if (isNamed(message, "p2p")) {
        clientP2PReply(fields);
    } else if (isNamed(message, "starttunnel")) {
        ZLog(kTag, this, kZLogDebug, "got server starttunel reply, established");
        establishTunnel();
    } else {
        ZLog(kTag, this, kZLogDebug, "unknown message client %s, ignoring", nameOf(message));
    }
}

void TLHyperConnection::sendCandidates(ZArray* list, int32_t nat) {
    if (!m_proto)
        return;
    ZRef<ZArray> all = listenTCP(list);
    if (m_settings->additionalCandidates && m_settings->additionalCandidates->count() > 0) {
        ZRef<ZMutableArray> extended = ZMutableArray::arrayWithArray(all.get());
        if (extended && extended->addObjectsFromArray(m_settings->additionalCandidates.get()).ok())
            all = extended;
        ZLog(kTag, this, kZLogDebug, "new all candidates: %s", Described(all.get()).c_str());
    }
    m_ownUDPEndpoints = TLHyperCandidates::endpoints(all.get(), "udp");
    m_ownNAT = nat;
    ZLog(kTag, this, kZLogInfo, "candidates %s, nat %d", Described(all.get()).c_str(), nat);
    if (m_settings->isUDPAllowed && m_udp) {
        createP2P();
        if (m_p2p)
            m_p2p->startPartyWait();
    }
    ZRef<ZMutableDictionary> fields = ZMutableDictionary::dictionary();
    if (!fields || !all || fields->setObjectForKey(all.get(), text("candidates").get()).failed() ||
        fields->setIntegerForKey(nat, text("nat").get()).failed()) {
        fail(kZErrFail);
        return;
    }
    ZRef<TLHyperMessage> message = m_isClientRole
                                       ? TLHyperMessage::requestWithName(text("candidates").get(), fields.get())
                                       : TLHyperMessage::responseWithName(text("candidates").get(), fields.get());
    m_proto->sendMessage(message.get(), nullptr);
    m_proto->readMessage(nullptr);
}

// MARK: Direct TCP, server role

ZRef<ZArray> TLHyperConnection::listenTCP(ZArray* list) {
    ZRef<ZArray> given = list ? ZRef<ZArray>(list) : ZArray::array();
    // Direct streams are taken only with a keyed hello: the peer must
    // advertise crypt methods (which also sets up the cryptor).
    if (!m_cryptor) {
        ZSocketAddress* peerExternal = m_peerInfo ? m_peerInfo->externalAddress() : nullptr;
        ZLog(kTag, this, kZLogDebug, "different external addresses %s vs %s or no cryptor", Described(peerExternal).c_str(),
             Described(m_ownExternal.get()).c_str());
        return given;
    }
    if (m_isClientRole || !m_settings->isTCPAllowed)
        return given;
    stopTCP();
    ZRef<ZMutableArray> result = ZMutableArray::array();
    if (!result)
        return given;
    ZRef<ZArray> addresses = localAddresses();
    for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
        ZSocketAddress* address = ZConformsTo<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
        if (!address)
            continue;
        ZRef<ZServerSocket> socket;
        for (uint16_t port : m_settings->tcpPorts) {
            ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddress(address, port);
            if ((socket = ZSocket::tcpSocketBoundToEndpoint(endpoint.get(), /*reuseAddress=*/false))) {
                ZLog(kTag, this, kZLogDebug, "Selected TCP port %d on %s", port, Described(socket->localEndpoint().get()).c_str());
                break;
            }
        }
        if (!socket) {
            if (!m_settings->tcpPorts.empty())
                ZLog(kTag, this, kZLogDebug, "failed to obtain TCP in specified port range on address %s",
                     Described(address).c_str());
            ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddress(address, 0);
            socket = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
            if (!socket) {
                ZLog(kTag, this, kZLogDebug, "Failed to bind on TCP socket %s", Described(address).c_str());
                continue;
            }
            ZLog(kTag, this, kZLogDebug, "TCP range not forced, selected %s", Described(socket->localEndpoint().get()).c_str());
        }
        if (socket->listen(kListenBacklog).failed() ||
            socket->startAccepting(m_runLoop.get(), ZSelector::createWithMethod(this, &TLHyperConnection::tcpAccepted),
                                   "hyper tcp accept")
                .failed()) {
            socket->close();
            continue;
        }
        m_tcpListeners.push_back(socket);
        ZRef<ZSocketEndpoint> local = socket->localEndpoint();
        if (!local)
            continue;
        ZRef<ZString> addressText = address->stringValue();
        ZLog(kTag, this, kZLogDebug, "started local tcp listening on %s:%d", Described(addressText.get()).c_str(), local->port());
        if (ZRef<ZString> candidate = TLHyperCandidates::tcpCandidate(address, local->port()))
            (void)result->addObject(candidate.get());  // a shorter list only loses a path
    }
    (void)result->addObjectsFromArray(given.get());  // as above
    return result;
}

void TLHyperConnection::tcpAccepted(ZServerSocket* listener, ZResult result, ZServerSocket* socket) {
    ZRef<ZServerSocket> accepted(socket);
    const bool isOurs = std::any_of(m_tcpListeners.begin(), m_tcpListeners.end(),
                                    [listener](const ZRef<ZServerSocket>& l) { return l.get() == listener; });
    if (m_isStopped || !isOurs) {
        if (accepted)
            accepted->close();
        return;
    }
    // One accept per arming: arm again for the next connection.
    (void)listener->startAccepting(m_runLoop.get(), ZSelector::createWithMethod(this, &TLHyperConnection::tcpAccepted),
                                   "hyper tcp accept");  // a failure leaves this listener silent; others go on
    if (result.failed() || !accepted) {
        ZLog(kTag, this, kZLogDebug, "local tcp accept fail, ignoring");
        return;
    }
    ZLog(kTag, this, kZLogDebug, "agent tcp accepted on %s", Described(listener->localEndpoint().get()).c_str());
    startServerDirectStream(accepted.get(), listener);
}

void TLHyperConnection::startServerDirectStream(ZServerSocket* socket, ZServerSocket* listener) {
    ZLog(kTag, this, kZLogDebug, m_cryptor ? "starting server direct stream new %s" : "starting server direct stream %s",
         Described(socket).c_str());
    ZRef<ZIOStream> stream = ZIOStream::streamWithSocket(m_runLoop.get(), socket, "server direct stream");
    // Without a key only a ZUDP peer that proved itself with its datagrams
    // gets this far.
    if (!stream || (!m_cryptor && !isZUDP(socket))) {
        socket->close();
        return;
    }
    m_serverDirectStreams.push_back({stream, ZRef<ZServerSocket>(socket), ZRef<ZServerSocket>(listener)});
    stream->readBytes(m_cryptor ? TLHyperDirectHello::kLength : 1,
                      ZSelector::createWithMethod(this, &TLHyperConnection::serverDirectRead), nullptr);
}

TLHyperConnection::DirectStream* TLHyperConnection::findDirect(std::vector<DirectStream>& list, ZIOStream* stream) {
    for (DirectStream& direct : list)
        if (direct.stream.get() == stream)
            return &direct;
    return nullptr;
}

void TLHyperConnection::dropDirect(std::vector<DirectStream>& list, ZIOStream* stream) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->stream.get() != stream)
            continue;
        DirectStream dropped = std::move(*it);
        list.erase(it);
        dropped.stream->close();
        dropped.socket->close();
        return;
    }
}

void TLHyperConnection::serverDirectRead(ZIOStream* stream, ZData* data, ZResult result) {
    DirectStream* direct = findDirect(m_serverDirectStreams, stream);
    if (m_isStopped || !direct)
        return;
    ZRef<TLHyperConnection> protect(this);
    ZResult checked = result;
    if (result.ok() && m_cryptor) {
        checked = TLHyperDirectHello::check(m_cryptor.get(), data ? data->bytes() : nullptr, data ? data->length() : 0,
                                            m_token.get(), peerMachineUid());
        if (checked.failed())
            ZLog(kTag, this, kZLogDebug, "encryption check fail");
    }
    if (checked.failed()) {
        ZLog(kTag, this, kZLogDebug, "server direct stream read fail");
        dropDirect(m_serverDirectStreams, stream);
        fail(checked);
        return;
    }
    ZLog(kTag, this, kZLogDebug, m_cryptor ? "server direct stream writing new" : "server direct stream writing");
    static const uint8_t kZero = 0;
    ZRef<ZData> hello = m_cryptor ? ownHello() : ZData::dataWithBytes(&kZero, 1);
    const ZResult written =
        hello ? stream->writeBytes(hello->bytes(), hello->length(),
                                   ZSelector::createWithMethod(this, &TLHyperConnection::serverDirectWritten))
              : ZResult(kZErrFail);
    if (written.failed()) {
        ZLog(kTag, this, kZLogDebug, "server direct stream write fail");
        dropDirect(m_serverDirectStreams, stream);
        fail(written);
    }
}

void TLHyperConnection::serverDirectWritten(ZIOStream* stream, ZResult result) {
    DirectStream* direct = findDirect(m_serverDirectStreams, stream);
    if (m_isStopped || !direct)
        return;
    ZRef<TLHyperConnection> protect(this);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "server direct stream write fail");
        dropDirect(m_serverDirectStreams, stream);
        fail(result);
        return;
    }
    DirectStream chosen = *direct;
    if (chosen.listener) {
        m_acceptingListener = chosen.listener;
        ZLog(kTag, this, kZLogDebug, "server direct stream written %s, listener tcp %s, we're ready",
             Described(chosen.socket->localEndpoint().get()).c_str(),
             Described(chosen.listener->localEndpoint().get()).c_str());
    } else {
        m_acceptingListener = m_zudpSocket;
        ZLog(kTag, this, kZLogDebug, "server direct stream written %s, zudp, we're ready",
             Described(chosen.socket->localEndpoint().get()).c_str());
    }
    establish(chosen.stream.get(), chosen.socket.get(), isZUDP(chosen.socket.get()) ? kModeZUDP : kModeTCP);
}

ZRef<ZData> TLHyperConnection::ownHello() {
    ZRef<ZData> hello;
    if (TLHyperDirectHello::make(m_cryptor.get(), m_ownMachineUID.get(), m_token.get(), hello).failed())
        return nullptr;
    return hello;
}

// MARK: Direct TCP, client role

void TLHyperConnection::connectTCP() {
    if (m_serverTCPEndpoints.empty() || !m_settings->isTCPAllowed || !m_cryptor) {
        ZLog(kTag, this, kZLogInfo, "P2P failed, no TCP, using relay.");
        startTunnel();
        return;
    }
    ZLog(kTag, this, kZLogDebug, "we have TCP enabled and TCP candidates");
    m_tcpClientSockets.clear();
    for (const auto& endpoint : m_serverTCPEndpoints) {
        ZLog(kTag, this, kZLogDebug, "connecting TCP %s", Described(endpoint.get()).c_str());
        ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(endpoint->address()->family());
        if (!socket)
            continue;
        if (socket->setKeepAlive(true).failed())
            ZLog(kTag, this, kZLogDebug, "set TCP keepalive failed");
        const ZResult result =
            socket->connectAsync(m_runLoop.get(), endpoint.get(),
                                 ZSelector::createWithMethod(this, &TLHyperConnection::tcpConnected), "hyper tcp connect");
        if (result.code() == kZErrInProgress) {
            m_tcpClientSockets.push_back(socket);
        } else if (result.ok()) {
            m_tcpClientSockets.push_back(socket);
            startClientDirectStream(socket.get());
        } else {
            ZLog(kTag, this, kZLogDebug, "connectAsync fail");
        }
    }
    cancelDirectStreamTimer();
    m_directStreamTimer =
        m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLHyperConnection::directStreamTimerFired),
                            m_directStreamSeconds, /*repeats=*/false, "tcpfail");
}

void TLHyperConnection::tcpConnected(ZServerSocket* socket, ZResult result) {
    if (m_isStopped || m_mode != kModeUnknown)
        return;
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "local tcp connect error, ignoring");
        return;
    }
    ZLog(kTag, this, kZLogDebug, "local tcp client connected to %s", Described(socket->remoteEndpoint().get()).c_str());
    startClientDirectStream(socket);
}

void TLHyperConnection::startClientDirectStream(ZServerSocket* socket) {
    ZLog(kTag, this, kZLogDebug, "starting client direct stream");
    ZRef<ZIOStream> stream = ZIOStream::streamWithSocket(m_runLoop.get(), socket, "client direct stream");
    // Without a key only the ZUDP connection to the endpoint that
    // acknowledged the peer's datagrams is taken, opened with one byte.
    static const uint8_t kZero = 0;
    ZRef<ZData> hello = m_cryptor ? ownHello() : isZUDP(socket) ? ZData::dataWithBytes(&kZero, 1) : nullptr;
    if (!stream || !hello) {
        socket->close();
        return;
    }
    m_clientDirectStreams.push_back({stream, ZRef<ZServerSocket>(socket), nullptr});
    if (stream->writeBytes(hello->bytes(), hello->length(),
                           ZSelector::createWithMethod(this, &TLHyperConnection::clientDirectWritten))
            .failed()) {
        clientDirectRead(stream.get(), nullptr, kZErrFail);
        return;
    }
    stream->readBytes(m_cryptor ? TLHyperDirectHello::kLength : 1,
                      ZSelector::createWithMethod(this, &TLHyperConnection::clientDirectRead), nullptr);
}

void TLHyperConnection::clientDirectWritten(ZIOStream* stream, ZResult result) {
    if (result.failed())
        clientDirectRead(stream, nullptr, result);
}

void TLHyperConnection::clientDirectRead(ZIOStream* stream, ZData* data, ZResult result) {
    DirectStream* direct = findDirect(m_clientDirectStreams, stream);
    if (m_isStopped || !direct || m_mode != kModeUnknown)
        return;
    ZRef<TLHyperConnection> protect(this);
    const bool isGood =
        result.ok() && (!m_cryptor || TLHyperDirectHello::check(m_cryptor.get(), data ? data->bytes() : nullptr,
                                                                data ? data->length() : 0, m_token.get(),
                                                                peerMachineUid())
                                          .ok());
    if (!isGood) {
        ZLog(kTag, this, kZLogDebug, "client direct stream %s read fail, ignoring",
             Described(direct->socket->remoteEndpoint().get()).c_str());
        dropDirect(m_clientDirectStreams, stream);
        if (m_clientDirectStreams.empty()) {
            ZLog(kTag, this, kZLogDebug, "all direct streams failed, proceeding to tunnel");
            fallBackToTunnel();
        }
        return;
    }
    DirectStream chosen = *direct;
    m_remoteEndpoint = chosen.socket->remoteEndpoint();
    const Mode mode = isZUDP(chosen.socket.get()) ? kModeZUDP : kModeTCP;
    if (mode == kModeZUDP)
        m_acceptingListener = chosen.socket;
    ZLog(kTag, this, kZLogDebug, "client direct stream read, we're ready %s mode at remote %s", modeName(mode),
         Described(m_remoteEndpoint.get()).c_str());
    establish(chosen.stream.get(), chosen.socket.get(), mode);
}

void TLHyperConnection::directStreamTimerFired(ZRunLoop*, int64_t) {
    m_directStreamTimer = -1;
    if (m_isStopped || m_mode != kModeUnknown)
        return;
    ZLog(kTag, this, kZLogDebug, "Direct stream timed out, starting tunnel");
    fallBackToTunnel();
}

void TLHyperConnection::fallBackToTunnel() {
    stopUDP();
    stopTCP();
    closeDirectStreams();
    startTunnel();
}

void TLHyperConnection::startTunnel() {
    if (!m_proto)
        return;
    ZLog(kTag, this, kZLogDebug, "starting tunnel");
    m_proto->sendMessage(TLHyperMessage::requestWithName(text("starttunnel").get(), nullptr).get(), nullptr);
    m_proto->readMessage(nullptr);
}

// MARK: Establishing

void TLHyperConnection::establish(ZIOStream* direct, ZServerSocket* socket, Mode mode) {
    if (m_mode != kModeUnknown)
        return;
    ZLog(kTag, this, kZLogDebug, m_isClientRole ? "established client" : "established server");
    m_mode = mode;
    // The direct stream stops reading; its socket's streams carry the
    // session from the first byte after the hello.
    ZRef<ZIOStream> stream(direct);
    ZRef<ZServerSocket> kept(socket);
    std::erase_if(m_serverDirectStreams, [&](const DirectStream& d) { return d.stream.get() == direct; });
    std::erase_if(m_clientDirectStreams, [&](const DirectStream& d) { return d.stream.get() == direct; });
    std::erase_if(m_tcpClientSockets, [&](const ZRef<ZServerSocket>& s) { return s.get() == socket; });
    stream->close();
    stopUDP();
    stopTCP();
    closeDirectStreams();
    if (ZRef<TLHyperProto> proto = std::move(m_proto)) {
        proto->failureObservers.removeCallbacksForTarget(this);
        proto->readObservers.removeCallbacksForTarget(this);
        proto->writeObservers.removeCallbacksForTarget(this);
        proto->cancel();
    }
    cancelFailTimer();
    ZRef<TLHyperConnection> protect(this);
    ZRef<ZInputStream> input(stream->inputStream());
    ZRef<ZOutputStream> output(stream->outputStream());
    establishedObservers.fire(this, input, output);
}

void TLHyperConnection::establishTunnel() {
    if (m_mode != kModeUnknown || !m_proto || !m_proto->mainStream())
        return;
    ZLog(kTag, this, kZLogDebug, m_isClientRole ? "established client" : "established server");
    m_mode = kModeTunnel;
    stopUDP();
    stopTCP();
    closeDirectStreams();
    cancelFailTimer();
    ZRef<ZIOPlistStream> main = m_proto->mainStream();
    ZIOStream* io = main->ioStream();
    ZRef<ZInputStream> input(io ? io->inputStream() : nullptr);
    ZRef<ZOutputStream> output(io ? io->outputStream() : nullptr);
    ZRef<TLHyperConnection> protect(this);
    establishedObservers.fire(this, input, output);
}

void TLHyperConnection::stopTCP() {
    for (const auto& listener : m_tcpListeners) {
        listener->stopAccepting();
        listener->close();
    }
    m_tcpListeners.clear();
    if (!m_tcpClientSockets.empty())
        ZLog(kTag, this, kZLogDebug, "stopping TCP client sockets");
    for (const auto& socket : m_tcpClientSockets) {
        socket->cancelConnect();
        socket->close();
    }
    m_tcpClientSockets.clear();
    cancelDirectStreamTimer();
}

void TLHyperConnection::closeDirectStreams() {
    std::vector<DirectStream> streams;
    for (auto* list : {&m_serverDirectStreams, &m_clientDirectStreams}) {
        for (DirectStream& direct : *list)
            streams.push_back(std::move(direct));
        list->clear();
    }
    for (DirectStream& direct : streams) {
        direct.stream->close();
        direct.socket->close();
    }
}

// MARK: UDP: probe, hole puncher, ZUDP

ZResult TLHyperConnection::startUDP() {
    if (m_udp || !m_proto)
        return kZErrFail;
    ZRef<ZArray> targets = m_proto->udpEndpoints();
    if (!targets || targets->count() < 2) {
        ZLog(kTag, this, kZLogDebug, "less than 2 UDP tunnels avail, not starting UDP");
        return kZErrFail;
    }
    // The targets echo the gateway session of this computer.
    ZRef<ZString> session(ZConformsTo<ZString>(m_gatewaySessionID.get()));
    if (!session && m_gatewaySessionID)
        session = m_gatewaySessionID->description();
    m_udp = TLHyperUDP::create(session.get(), targets.get(), m_udpFailSeconds, m_settings->udpPorts,
                               m_settings->areUDPPortsGiven);
    if (!m_udp) {
        ZLog(kTag, this, kZLogInfo, "no gateway session for the UDP probe, not starting UDP");
        return kZErrFail;
    }
    if (m_localAddresses)
        m_udp->setLocalAddresses(m_localAddresses);
    m_udp->finishObservers.add(ZSelector::createWithMethod(this, &TLHyperConnection::udpDidFinish));
    m_udp->failureObservers.add(ZSelector::createWithMethod(this, &TLHyperConnection::udpDidFail));
    // A start that fails for want of targets tells the failure observers.
    (void)m_udp->start(m_runLoop.get());
    return kZOK;
}

void TLHyperConnection::udpDidFinish(TLHyperUDP* probe, int32_t nat, ZArray* candidates) {
    if (m_isStopped || probe != m_udp.get())
        return;
    ZRef<TLHyperConnection> protect(this);
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list) {
        fail(kZErrFail);
        return;
    }
    if (candidates && candidates->count() > 0) {
        ZLog(kTag, this, kZLogDebug, "udpFinish: NAT %d %s", nat, Described(candidates).c_str());
        (void)list->addObjectsFromArray(candidates);  // a shorter list only loses candidates
    } else {
        ZLog(kTag, this, kZLogDebug, "udpFinish: NAT %d null candidates", nat);
    }
    ZSocketEndpoint* local = m_udp->udpSocket() ? m_udp->localEndpoint() : nullptr;
    if (local && local->address()) {
        ZLog(kTag, this, kZLogDebug, "Adding local candidates");
        ZRef<ZArray> addresses = localAddresses();
        for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
            ZSocketAddress* address = ZConformsTo<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
            if (!address || address->family() != local->address()->family())
                continue;
            if (ZRef<ZString> candidate = TLHyperCandidates::localUDPCandidate(address, local->port())) {
                ZLog(kTag, this, kZLogDebug, "local %s", utf8Of(candidate.get()));
                (void)list->addObject(candidate.get());  // as above
            }
        }
    }
    if (m_isClientRole) {
        ZLog(kTag, this, kZLogInfo, "sending candidates to agent:");
        sendCandidates(list.get(), nat);
        return;
    }
    m_serverCandidates = list;
    m_serverNAT = nat;
    m_hasServerCandidates = true;
    startP2PIfReady();
}

void TLHyperConnection::udpDidFail(TLHyperUDP* probe, int32_t code) {
    if (m_isStopped || probe != m_udp.get())
        return;
    ZRef<TLHyperConnection> protect(this);
    ZRef<ZArray> none = ZArray::array();
    if (m_isClientRole) {
        ZLog(kTag, this, kZLogDebug, "client: udp failed (%d), sending zero candidates to agent", code);
        sendCandidates(none.get(), kTLHyperNATUnknown);
        return;
    }
    ZLog(kTag, this, kZLogDebug, "server: udp failed (%d), sending empty candidates", code);
    m_serverCandidates = none;
    m_serverNAT = kTLHyperNATUnknown;
    m_hasServerCandidates = true;
    startP2PIfReady();
}

void TLHyperConnection::startP2PIfReady() {
    // The probe exists only when UDP is allowed and there are two targets.
    if (!m_settings->isUDPAllowed || !m_udp) {
        ZLog(kTag, this, kZLogDebug, "we don't have UDP (or UDP tunnels), sending empty candidates");
        ZRef<ZArray> none = ZArray::array();
        sendCandidates(none.get(), kTLHyperNATUnknown);
        return;
    }
    if (!m_hasClientCandidates || !m_hasServerCandidates) {
        ZLog(kTag, this, kZLogDebug, "don't yet have candidates (%p client) (%p server)",
             m_hasClientCandidates ? static_cast<void*>(m_clientCandidates.get()) : nullptr,
             m_hasServerCandidates ? static_cast<void*>(m_serverCandidates.get()) : nullptr);
        return;
    }
    sendCandidates(m_serverCandidates.get(), m_serverNAT);
    ZLog(kTag, this, kZLogDebug, "we've client candidates, creating p2p and starting connect attempts");
    createP2P();
    std::vector<ZRef<ZSocketEndpoint>> targets = TLHyperCandidates::endpoints(m_clientCandidates.get(), "udp");
    if (m_p2p)
        m_p2p->startConnectAttempts(&targets);
}

void TLHyperConnection::createP2P() {
    if (m_p2p || m_isStopped)
        return;
    m_p2p = TLHyperP2P::create(m_runLoop.get(), m_token.get(), m_udp ? m_udp->udpSocket() : nullptr,
                               m_ownMachineUID.get(), peerMachineUid(), m_cryptor.get(), 16);
    if (!m_p2p) {
        ZLog(kTag, this, kZLogInfo, "cannot make the hole puncher");
        return;
    }
    m_p2p->ackObservers.add(ZSelector::createWithMethod(this, &TLHyperConnection::p2pAcked));
    m_p2p->timeoutObservers.add(ZSelector::createWithMethod(this, &TLHyperConnection::p2pFailed));
}

void TLHyperConnection::p2pAcked(TLHyperP2P* p2p, ZSocketEndpoint* endpoint) {
    if (m_isStopped || p2p != m_p2p.get())
        return;
    if (!m_isClientRole) {
        ZLog(kTag, this, kZLogDebug, "we have P2P acked as server %s", Described(endpoint).c_str());
        return;
    }
    if (m_isP2PRequested || m_mode != kModeUnknown || !endpoint || !endpoint->address() || !m_proto)
        return;
    ZRef<TLHyperConnection> protect(this);
    ZLog(kTag, this, kZLogDebug, "we have P2P acked as client, sending p2p %s", Described(endpoint).c_str());
    m_isP2PRequested = true;
    m_p2p->stop();
    const bool isZUDPWanted =
        m_settings->isUDPAllowed && m_peerInfo && m_peerInfo->supportsUDPProtocol("zudp");
    ZRef<ZString> address = endpoint->address()->stringValue();
    ZRef<ZMutableDictionary> fields = ZMutableDictionary::dictionary();
    if (!fields || !address || fields->setObjectForKey(address.get(), text("remoteAddress").get()).failed() ||
        fields->setIntegerForKey(endpoint->port(), text("remotePort").get()).failed() ||
        fields->setObjectForKey(text(isZUDPWanted ? "zudp" : "udt").get(), text("udp_protocol").get()).failed()) {
        fail(kZErrFail);
        return;
    }
    m_proto->sendMessage(TLHyperMessage::requestWithName(text("p2p").get(), fields.get()).get(), nullptr);
    m_proto->readMessage(nullptr);
}

void TLHyperConnection::p2pFailed(TLHyperP2P* p2p) {
    if (m_isStopped || p2p != m_p2p.get())
        return;
    if (!m_isClientRole) {
        ZLog(kTag, this, kZLogDebug, "P2P failed, waiting client");
        return;
    }
    ZRef<TLHyperConnection> protect(this);
    connectTCP();
}

void TLHyperConnection::serverP2PRequest(ZDictionary* fields) {
    if (!m_p2p) {
        // Nothing punched a UDP path, so there is nothing to listen on: the
        // viewer's direct attempt times out and it asks for the tunnel.
        ZLog(kTag, this, kZLogInfo, "p2p from client before any hole puncher; ignoring");
        m_proto->readMessage(nullptr);
        return;
    }
    m_p2p->stop();
    ZRef<ZString> address = fields ? fields->stringForKey(text("remoteAddress").get()) : nullptr;
    const int32_t port = fields ? fields->intForKey(text("remotePort").get()) : 0;
    ZRef<ZString> protocol = fields ? fields->stringForKey(text("udp_protocol").get()) : nullptr;
    if (!protocol)
        protocol = text("udt");
    ZLog(kTag, this, kZLogDebug, "message p2p from client, %s:%d", utf8Of(address.get()), port);
    if (protocol->isEqual(text("zudp").get())) {
        ZServerSocket* udp = m_p2p->udpSocket();
        ZLog(kTag, this, kZLogDebug, "creating zudp socket based on %p", static_cast<void*>(udp));
        if (ZRef<ZSocketZUDP> old = std::move(m_zudpSocket)) {
            old->stopAccepting();
            old->close();
        }
        m_zudpPeers = m_p2p->peerEndpoints();
        m_zudpSocket = udp ? ZSocketZUDP::socketWithUDPSocket(udp) : nullptr;
        if (!m_zudpSocket || m_zudpSocket->listen(kListenBacklog).failed() ||
            m_zudpSocket
                ->startAccepting(m_runLoop.get(), ZSelector::createWithMethod(this, &TLHyperConnection::zudpAccepted),
                                 "TLHyperConnection p2p udp accept")
                .failed())
            ZLog(kTag, this, kZLogInfo, "cannot listen for zudp on the punched socket");
    } else {
        // Only ZUDP is spoken here: the answer goes out, nothing listens,
        // and the viewer's attempt ends in the tunnel.
        ZLog(kTag, this, kZLogDebug, "unknown udp protocol requested: %s", utf8Of(protocol.get()));
    }
    ZRef<ZDictionary> answer = ZDictionary::dictionaryWithObjectForKey(protocol.get(), text("udp_protocol").get());
    m_proto->sendMessage(TLHyperMessage::responseWithName(text("p2p").get(), answer.get()).get(), nullptr);
    m_proto->readMessage(nullptr);
}

void TLHyperConnection::zudpAccepted(ZServerSocket* listener, ZResult result, ZServerSocket* socket) {
    ZRef<ZServerSocket> accepted(socket);
    if (m_isStopped || !m_zudpSocket || listener != m_zudpSocket.get()) {
        if (accepted)
            accepted->close();
        return;
    }
    (void)listener->startAccepting(m_runLoop.get(), ZSelector::createWithMethod(this, &TLHyperConnection::zudpAccepted),
                                   "TLHyperConnection p2p udp accept");  // a failure only ends further accepts
    if (result.failed() || !accepted) {
        ZLog(kTag, this, kZLogDebug, "main %s accept fail, ignoring", listener->className());
        return;
    }
    ZRef<ZSocketEndpoint> remote = accepted->remoteEndpoint();
    const bool isKnownPeer =
        remote && std::any_of(m_zudpPeers.begin(), m_zudpPeers.end(),
                              [&](const ZRef<ZSocketEndpoint>& peer) { return peer->isEqual(remote.get()); });
    if (!m_cryptor && !isKnownPeer) {
        ZLog(kTag, this, kZLogInfo, "zudp connection from %s, which sent no datagram of the peer; refused",
             Described(remote.get()).c_str());
        accepted->close();
        return;
    }
    ZLog(kTag, this, kZLogDebug, "agent udp accepted");
    startServerDirectStream(accepted.get(), nullptr);
}

void TLHyperConnection::clientP2PReply(ZDictionary* fields) {
    ZLog(kTag, this, kZLogDebug, "message p2p reply");
    ZRef<TLHyperConnection> protect(this);
    ZSocketEndpoint* endpoint = m_p2p ? m_p2p->ackedEndpoint() : nullptr;
    ZServerSocket* udp = m_p2p ? m_p2p->udpSocket() : nullptr;
    if (m_mode != kModeUnknown || !endpoint || !udp) {
        ZLog(kTag, this, kZLogInfo, "p2p reply without an acknowledged endpoint, starting tunnel");
        fallBackToTunnel();
        return;
    }
    ZRef<ZSocketEndpoint> target(endpoint);
    m_punchedEndpoint = udp->localEndpoint();
    // The punch is over: later datagrams leave with the socket's own TTL.
    if (m_natPunch)
        m_natPunch->stop();
    ZRef<ZString> protocol = fields ? fields->stringForKey(text("udp_protocol").get()) : nullptr;
    if (protocol && !protocol->isEqual(text("zudp").get())) {
        ZLog(kTag, this, kZLogDebug, "unknown udp protocol %s requested", utf8Of(protocol.get()));
        fallBackToTunnel();
        return;
    }
    ZLog(kTag, this, kZLogDebug, "creating zudp socket based on %p", static_cast<void*>(udp));
    if (ZRef<ZSocketZUDP> old = std::move(m_zudpSocket))
        old->close();
    m_zudpSocket = ZSocketZUDP::socketWithUDPSocket(udp);
    if (!m_zudpSocket) {
        fallBackToTunnel();
        return;
    }
    ZLog(kTag, this, kZLogDebug, "Connecting zudp to %s", Described(target.get()).c_str());
    const ZResult result =
        m_zudpSocket->connectAsync(m_runLoop.get(), target.get(),
                                   ZSelector::createWithMethod(this, &TLHyperConnection::zudpConnected),
                                   "TLHyperConnection udp connect");
    if (result.code() != kZErrInProgress)
        ZLog(kTag, this, kZLogDebug, "zudp connectasync fail %d", result.code());
    cancelDirectStreamTimer();
    m_directStreamTimer =
        m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLHyperConnection::directStreamTimerFired),
                            m_directStreamSeconds, /*repeats=*/false, "tcpfail");
}

void TLHyperConnection::zudpConnected(ZServerSocket* socket, ZResult result) {
    if (m_isStopped || m_mode != kModeUnknown || !m_zudpSocket || socket != m_zudpSocket.get())
        return;
    ZRef<TLHyperConnection> protect(this);
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "udp %s fail, starting tunnel", socket->className());
        fallBackToTunnel();
        return;
    }
    ZLog(kTag, this, kZLogDebug, "udp %s connected", socket->className());
    startClientDirectStream(socket);
}

void TLHyperConnection::startNATPunch() {
    ZServerSocket* udp = m_udp ? m_udp->udpSocket() : nullptr;
    ZSocketEndpoint* first = m_ownUDPEndpoints.empty() ? nullptr : m_ownUDPEndpoints.front().get();
    if (!udp || !first || m_natPunch)
        return;
    m_natPunch = TLHyperNATPunch::create(first->address(), TLHyperNATPunch::kFirstPort, TLHyperNATPunch::kPortCount,
                                         udp, TLHyperNATPunch::kTTL);
    if (m_natPunch)
        m_natPunch->start(m_runLoop.get());
}

void TLHyperConnection::stopUDP() {
    if (m_natPunch)
        m_natPunch->stop();  // sets the time-to-live back
    if (ZRef<TLHyperP2P> p2p = std::move(m_p2p)) {
        p2p->ackObservers.removeCallbacksForTarget(this);
        p2p->timeoutObservers.removeCallbacksForTarget(this);
        p2p->stop();
    }
    if (m_udp)
        m_udp->stop();
    if (!m_zudpSocket)
        return;
    if (!m_isClientRole) {
        ZLog(kTag, this, kZLogDebug, "stopping UDP accept");
        m_zudpSocket->stopAccepting();
    } else {
        ZLog(kTag, this, kZLogDebug, "stopping UDP connect");
        m_zudpSocket->cancelConnect();
        cancelDirectStreamTimer();
    }
}
