#include "Engine/TLP/Server/TLPServerUserProxy.h"

#include <algorithm>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Server/TLPServerUserProxyR2U.h"
#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace {

constexpr char kTag[] = "TLPServer";

// A failure as it crosses to the run loop: the link's number in the high
// half, the result code in the low half.
int64_t linkFailure(int64_t link, ZResult result) {
    return static_cast<int64_t>((static_cast<uint64_t>(link) << 32) | static_cast<uint32_t>(result.code()));
}

}  // namespace

TLPServerUserProxy::TLPServerUserProxy(TLPServer& server) : TLPServerRole(server) {}

TLPServerUserProxy::~TLPServerUserProxy() = default;

void TLPServerUserProxy::addAskAnswerObserver(ZRef<ZSelector> observer) {
    m_askAnswerObservers.add(std::move(observer));
}

void TLPServerUserProxy::removeObserversForTarget(const MObject* target) {
    m_askAnswerObservers.removeCallbacksForTarget(target);
}

bool TLPServerUserProxy::hasProxy() {
    Lock lock(m_server.m_lock);
    return m_r2u.get() != nullptr;
}

int64_t TLPServerUserProxy::proxyLink() {
    Lock lock(m_server.m_lock);
    return m_r2u ? m_proxyLink : 0;
}

int64_t TLPServerUserProxy::proxyNetworkInfoInterval() {
    Lock lock(m_server.m_lock);
    return m_proxyNetworkInfoTimer >= 0 ? m_proxyNetworkInfoInterval : 0;
}

ZResult TLPServerUserProxy::setProxyEndpoint(ZSocketEndpoint* endpoint) {
    // The agent's user server listens on the loopback interface only; any
    // other address would send the viewer's session off this computer.
    if (!endpoint || !endpoint->address() || !endpoint->address()->isLoopback() || endpoint->port() <= 0 ||
        endpoint->port() > 65535) {
        ZRef<ZString> text;
        ZLog(kTag, &m_server, kZLogInfo, "refusing proxy endpoint %s: not a loopback address",
             descriptionOf(endpoint, text));
        return ZCheckResult(kZErrInvalidArguments);
    }
    Lock lock(m_server.m_lock);
    m_proxyEndpoint.reset(endpoint);
    const TLPServerHandshake& handshake = m_server.m_handshake;
    if (!m_server.m_isStopped && handshake.isAskPendingLocked()) {
        startProxyLocked();
        if (m_r2u)
            m_r2u->sendAuthRequest(handshake.m_pendingCredentials->method, m_server.m_params->authInfo.get());
        else
            ZLog(kTag, &m_server, kZLogDebug, "no proxy!!");
    }
    m_server.m_queuedCalls.runUnlocking(lock);
    return kZOK;
}

void TLPServerUserProxy::startProxyLocked() {
    if (!m_proxyEndpoint) {
        ZLog(kTag, &m_server, kZLogDebug, "no proxy endpoint!");
        return;
    }
    if (m_r2u || m_server.m_isStopped)
        return;
    ZLog(kTag, &m_server, kZLogDebug, "starting proxy");
    ZRef<ZString> endpointText;
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(m_proxyEndpoint->address()->family());
    // The connect is on loopback and bounded, so it is made under the lock.
    if (!socket || socket->connectWithTimeout(m_proxyEndpoint.get(), TLPServer::kProxyConnectTimeout).failed()) {
        ZLog(kTag, &m_server, kZLogDebug, "proxy %s connect failed",
             descriptionOf(m_proxyEndpoint.get(), endpointText));
        if (socket)
            socket->close();
        return;
    }
    (void)socket->setNoDelay();  // only latency depends on it
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(socket.get());
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(socket.get());
    if (!input || !output) {
        socket->close();
        return;
    }
    // Numbers stay within 32 bits, as a failure carries them.
    m_proxyLink = (m_proxyLink + 1) & 0x7FFFFFFF;
    const int64_t link = m_proxyLink;
    m_agentLink = TLPTransportSrc::initWithDest(nullptr, m_server.m_clock.get());
    m_agentLink->replaceTransportStreams(input.get());
    m_agentLink->useMultichannel();
    m_agentLink->addListener(
        TLPTransportSrcList::kErrors,
        ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyUserTransportFailed)->bind(link));
    // The agent's curtain and secure-attention requests are the sessions'.
    TLPServerSessions& sessions = m_server.m_sessions;
    m_u2r = TLPServerUserProxyU2R::create(m_agentLink.get(), m_server.m_dest.get());
    m_u2r->netInfoRequestObservers.add(ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyNetworkInfoRequest));
    m_u2r->authResultObservers.add(ZSelector::createWithMethod(this, &TLPServerUserProxy::askAuthResponseFromUser));
    m_u2r->sasObservers.add(ZSelector::createWithMethod(&sessions, &TLPServerSessions::injectSASFromUser));
    m_u2r->curtainModeObservers.add(
        ZSelector::createWithMethod(&sessions, &TLPServerSessions::handleCurtainModeRequest));
    m_u2r->curtainQueryObservers.add(ZSelector::createWithMethod(&sessions, &TLPServerSessions::handleCurtainQuery));
    m_u2r->failureObservers.add(ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyFailed)->bind(link));
    m_r2u =
        TLPServerUserProxyR2U::create(m_server.m_src.get(), m_agentLink.get(), input.get(), output.get(), m_u2r.get());
    m_r2u->failureObservers.add(ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyUserFailed)->bind(link));
    if (ZResult started = m_agentLink->start(); started.failed()) {
        ZLog(kTag, &m_server, kZLogInfo, "agent link reader did not start: %d", started.code());
        releaseProxyLocked();
        return;
    }
    ZRef<ZMutableDictionary> peerInfo = ZMutableDictionary::dictionary();
    if (m_server.m_params->targetMachineID)
        (void)peerInfo->setObjectForKey(
            m_server.m_params->targetMachineID.get(),
            ZString::constant("targetMachineID").get());  // non-null: cannot fail but for memory
    m_r2u->sendPeerInfo(peerInfo.get());
}

void TLPServerUserProxy::connectProxyLocked() {
    // Called by the channel handlers with the lock held: the calls this
    // queues run when their outermost entry lets the lock go.
    TLPServerChannels& channels = m_server.m_channels;
    startProxyLocked();
    if (!m_r2u) {
        ZLog(kTag, &m_server, kZLogDebug, "failed to connect to proxy, informing remote party");
        channels.sendChannelOpenStatus(channels.m_pendingChannel, TLPServer::kErrProxyFailed);
        return;
    }
    ZLog(kTag, &m_server, kZLogDebug, "connected to proxy");
    // Queued: the observers run once the outermost entry lets the lock go,
    // never while a caller up the stack still holds it.
    channels.markRemoteControlStartedLocked(1);
    const std::vector<uint8_t>& pendingService = channels.m_pendingService;
    // The half routes the channel on both links before it asks the agent.
    const ZResult opened =
        m_r2u->requestOpenChannel(channels.m_pendingChannel, pendingService.data(), pendingService.size());
    if (opened.ok())
        return;
    // The agent link is of no use any more: take the proxy down whole (the
    // agent sees its link end) and tell the viewer, who would otherwise wait
    // for a status that never comes.
    ZLog(kTag, &m_server, kZLogDebug, "requestOpenChannel fail");
    releaseProxyLocked();
    channels.sendChannelOpenStatus(channels.m_pendingChannel, TLPServer::kErrProxyFailed);
}

void TLPServerUserProxy::releaseProxyLocked() {
    if (m_proxyNetworkInfoTimer >= 0 && m_server.m_runLoop)
        m_server.m_runLoop->removeTimer(m_proxyNetworkInfoTimer);
    m_proxyNetworkInfoTimer = -1;
    m_proxyNetworkInfoInterval = 0;
    ZRef<TLPServerUserProxyU2R> u2r = std::move(m_u2r);
    ZRef<TLPServerUserProxyR2U> r2u = std::move(m_r2u);
    ZRef<TLPTransportSrc> agentLink = std::move(m_agentLink);
    if (agentLink) {
        agentLink->removeListenersForTarget(&m_server);
        agentLink->cancel();
    }
    if (u2r) {
        u2r->removeObserversForTarget(&m_server);
        u2r->detach();
    }
    if (r2u) {
        r2u->failureObservers.removeCallbacksForTarget(&m_server);
        r2u->close();
    }
}

void TLPServerUserProxy::stopProxyLocked() {
    ZLog(kTag, &m_server, kZLogDebug, "stopping proxy");
    releaseProxyLocked();
    // The viewer's open channels all went to the agent: they end here.
    if (m_server.m_src)
        m_server.m_src->removeAllHandlers();
    if (m_server.m_isStopped)
        return;
    if (m_server.m_sessions.m_isVirtualSession) {
        ZLog(kTag, &m_server, kZLogDebug, "telling clients the virtual/rdp session is terminated");
        m_server.sendErrorLocked(TLPServer::kErrSessionFinished, "Session finished");
    } else {
        ZLog(kTag, &m_server, kZLogDebug, "telling clients to disconnect channels");
        m_server.sendErrorLocked(TLPServer::kErrSessionChange, "Session change");
        m_server.m_handshake.setNeedsUserAgentLocked();
    }
}

// MARK: Proxy callbacks. The halves tell them on their threads; each goes on
// to the run loop, where it takes the lock.

void TLPServerUserProxy::proxyUserTransportFailed(int64_t link, ZResult result) {
    m_server.postToRunLoop(ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyUserTransportFailedOnLoop)
                               ->bind(linkFailure(link, result)));
}

void TLPServerUserProxy::proxyUserFailed(int64_t link, ZResult result) {
    m_server.postToRunLoop(
        ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyUserFailedOnLoop)->bind(linkFailure(link, result)));
}

void TLPServerUserProxy::proxyFailed(int64_t link, ZResult result) {
    m_server.postToRunLoop(
        ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyFailedOnLoop)->bind(linkFailure(link, result)));
}

void TLPServerUserProxy::proxyNetworkInfoRequest(int64_t interval) {
    m_server.postToRunLoop(
        ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyNetworkInfoRequestOnLoop)->bind(interval));
}

void TLPServerUserProxy::askAuthResponseFromUser(int32_t answer) {
    m_server.postToRunLoop(
        ZSelector::createWithMethod(this, &TLPServerUserProxy::askAuthResponseFromUserOnLoop)->bind(answer));
}

bool TLPServerUserProxy::takeProxyFailureLocked(int64_t failure, const char* what, ZResult& result) {
    const int64_t link = static_cast<int64_t>(static_cast<uint64_t>(failure) >> 32);
    result = ZResult(static_cast<int32_t>(static_cast<uint32_t>(failure)));
    if (m_r2u && link == m_proxyLink)
        return true;
    // The link was released (its proxy stopped) or replaced by a newer one:
    // what it says concerns neither the current proxy nor the server.
    ZLog(kTag, &m_server, kZLogDebug, "%s on agent link %d, which is gone, error %d: dropped", what, static_cast<int>(link),
         result.code());
    return false;
}

void TLPServerUserProxy::proxyUserTransportFailedOnLoop(int64_t failure) {
    agentSideFailedOnLoop(failure, "proxy user transport failed");
}

void TLPServerUserProxy::proxyUserFailedOnLoop(int64_t failure) {
    agentSideFailedOnLoop(failure, "proxy user failed");
}

void TLPServerUserProxy::agentSideFailedOnLoop(int64_t failure, const char* what) {
    Lock lock(m_server.m_lock);
    ZResult result;
    if (!takeProxyFailureLocked(failure, what, result))
        return;
    ZLog(kTag, &m_server, kZLogDebug, "%s, error %d", what, result.code());
    stopProxyLocked();
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerUserProxy::proxyFailedOnLoop(int64_t failure) {
    Lock lock(m_server.m_lock);
    ZResult result;
    if (!takeProxyFailureLocked(failure, "proxy failed", result))
        return;
    ZLog(kTag, &m_server, kZLogDebug, "proxy failed, user error");
    m_server.stopWithErrorLocked(result);
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerUserProxy::proxyNetworkInfoRequestOnLoop(int64_t interval) {
    Lock lock(m_server.m_lock);
    if (m_proxyNetworkInfoTimer >= 0 && m_server.m_runLoop)
        m_server.m_runLoop->removeTimer(m_proxyNetworkInfoTimer);
    m_proxyNetworkInfoTimer = -1;
    m_proxyNetworkInfoInterval = 0;
    if (interval <= 0 || !m_r2u || !m_server.m_runLoop)
        return;
    // The agent sets the period; a floor keeps it from making this server
    // send without pause.
    m_proxyNetworkInfoInterval = std::max(interval, TLPServer::kMinProxyNetInfoInterval);
    m_proxyNetworkInfoTimer =
        m_server.m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLPServerUserProxy::proxyNetworkInfoTimerFired),
                            static_cast<double>(m_proxyNetworkInfoInterval) / 1000000.0, /*repeats=*/true,
                            "ni proxy");
}

void TLPServerUserProxy::proxyNetworkInfoTimerFired() {
    Lock lock(m_server.m_lock);
    if (!m_r2u || !m_server.m_dest)
        return;
    ZRef<MNetworkRateInfo> rates = m_server.m_dest->networkRateInfo();
    if (!rates) {
        ZLog(kTag, &m_server, kZLogDebug, "no network info to send");
        return;
    }
    const ZNetworkRateInfo info = rates->networkRateInfo();
    m_r2u->sendNetInfo(info.rtt, info.rate, info.pending);
}

void TLPServerUserProxy::askAuthResponseFromUserOnLoop(int32_t answer) {
    Lock lock(m_server.m_lock);
    ZLog(kTag, &m_server, kZLogDebug, "askAuthResponseFromUser");
    ZRef<TLPServer> self(&m_server);
    m_server.m_queuedCalls.addLocked(
        [self, answer] { self->m_userProxy.m_askAnswerObservers.fire(self.get(), answer); });
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerUserProxy::sendCurtainStatusLocked(bool isLocked, bool isLockAvailable, uint32_t flags) {
    if (m_r2u)
        m_r2u->sendCurtainStatus(isLocked, isLockAvailable, flags);
}
