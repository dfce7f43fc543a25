// TLPServer: the user proxy as the service's server drives it. The server
// connects to the agent's user server, builds the two proxy halves, passes
// the viewer's channels to the agent, serves the agent's control requests on
// its run loop and tears the proxy down when either link fails.
#include <algorithm>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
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

bool isAskMethod(int32_t method) {
    return method == 2 || method == 3 || method == 8;
}

// A failure as it crosses to the run loop: the link's number in the high
// half, the result code in the low half.
int64_t linkFailure(int64_t link, ZResult result) {
    return static_cast<int64_t>((static_cast<uint64_t>(link) << 32) | static_cast<uint32_t>(result.code()));
}

const char* textOf(const ZObject* object, ZRef<ZString>& holder) {
    holder = object ? object->description() : nullptr;
    return holder && holder->UTF8String() ? holder->UTF8String() : "(null)";
}

}  // namespace

bool TLPServer::hasProxy() {
    Lock lock(m_lock);
    return m_r2u.get() != nullptr;
}

int64_t TLPServer::proxyLink() {
    Lock lock(m_lock);
    return m_r2u ? m_proxyLink : 0;
}

int64_t TLPServer::proxyNetworkInfoInterval() {
    Lock lock(m_lock);
    return m_proxyNetworkInfoTimer >= 0 ? m_proxyNetworkInfoInterval : 0;
}

void TLPServer::postToRunLoop(ZRef<ZSelector> selector) {
    // Without a run loop the call goes to the main thread, as every owner
    // call of this server does.
    if (ZPerformSelector(std::move(selector), m_runLoop.get(), /*runNowIfOnMainThread=*/false).failed())
        ZLog(kTag, this, 2, "proxy callback dropped: no run loop");
}

ZResult TLPServer::setProxyEndpoint(ZSocketEndpoint* endpoint) {
    // The agent's user server listens on the loopback interface only; any
    // other address would send the viewer's session off this computer.
    if (!endpoint || !endpoint->address() || !endpoint->address()->isLoopback() || endpoint->port() <= 0 ||
        endpoint->port() > 65535) {
        ZRef<ZString> text;
        ZLog(kTag, this, 2, "refusing proxy endpoint %s: not a loopback address", textOf(endpoint, text));
        return ZCheckResult(kZErrInvalidArguments);
    }
    Lock lock(m_lock);
    m_proxyEndpoint.reset(endpoint);
    if (!m_isStopped && m_isAskPending && m_pendingCredentials && isAskMethod(m_pendingCredentials->method)) {
        startProxyLocked();
        if (m_r2u)
            m_r2u->sendAuthRequest(m_pendingCredentials->method, m_params->authInfo.get());
        else
            ZLog(kTag, this, 3, "no proxy!!");
    }
    runQueuedCalls(lock);
    return kZOK;
}

void TLPServer::startProxyLocked() {
    if (!m_proxyEndpoint) {
        ZLog(kTag, this, 3, "no proxy endpoint!");
        return;
    }
    if (m_r2u || m_isStopped)
        return;
    ZLog(kTag, this, 3, "starting proxy");
    ZRef<ZString> endpointText;
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(m_proxyEndpoint->address()->family());
    // The connect is on loopback and bounded, so it is made under the lock.
    if (!socket || socket->connectWithTimeout(m_proxyEndpoint.get(), kProxyConnectTimeout).failed()) {
        ZLog(kTag, this, 3, "proxy %s connect failed", textOf(m_proxyEndpoint.get(), endpointText));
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
    m_agentLink = TLPTransportSrc::initWithDest(nullptr, m_clock.get());
    m_agentLink->replaceTransportStreams(input.get());
    m_agentLink->useMultichannel();
    m_agentLink->addListener(TLPTransportSrcList::kErrors,
                             ZSelector::createWithMethod(this, &TLPServer::proxyUserTransportFailed)->bind(link));
    m_u2r = TLPServerUserProxyU2R::create(m_agentLink.get(), m_dest.get());
    m_u2r->netInfoRequestObservers.add(ZSelector::createWithMethod(this, &TLPServer::proxyNetworkInfoRequest));
    m_u2r->authResultObservers.add(ZSelector::createWithMethod(this, &TLPServer::askAuthResponseFromUser));
    m_u2r->sasObservers.add(ZSelector::createWithMethod(this, &TLPServer::injectSASFromUser));
    m_u2r->curtainModeObservers.add(ZSelector::createWithMethod(this, &TLPServer::handleCurtainModeRequest));
    m_u2r->curtainQueryObservers.add(ZSelector::createWithMethod(this, &TLPServer::handleCurtainQuery));
    m_u2r->failureObservers.add(ZSelector::createWithMethod(this, &TLPServer::proxyFailed)->bind(link));
    m_r2u = TLPServerUserProxyR2U::create(m_src.get(), m_agentLink.get(), input.get(), output.get(), m_u2r.get());
    m_r2u->failureObservers.add(ZSelector::createWithMethod(this, &TLPServer::proxyUserFailed)->bind(link));
    if (ZResult started = m_agentLink->start(); started.failed()) {
        ZLog(kTag, this, 2, "agent link reader did not start: %d", started.code());
        releaseProxyLocked();
        return;
    }
    ZRef<ZMutableDictionary> peerInfo = ZMutableDictionary::dictionary();
    if (m_params->targetMachineID)
        (void)peerInfo->setObjectForKey(m_params->targetMachineID.get(),
                                        ZString::constant("targetMachineID").get());  // non-null: cannot fail but for memory
    m_r2u->sendPeerInfo(peerInfo.get());
}

void TLPServer::connectProxy() {
    // Called by the channel handlers with the lock held: the calls this
    // queues run when their outermost entry lets the lock go.
    Lock lock(m_lock);
    connectProxyLocked();
}

void TLPServer::connectProxyLocked() {
    startProxyLocked();
    if (!m_r2u) {
        ZLog(kTag, this, 3, "failed to connect to proxy, informing remote party");
        sendChannelOpenStatus(m_pendingChannel, kErrProxyFailed);
        return;
    }
    ZLog(kTag, this, 3, "connected to proxy");
    // Queued: the observers run once the outermost entry lets the lock go,
    // never while a caller up the stack still holds it.
    markRemoteControlStartedLocked(1);
    const ZResult opened =
        m_r2u->requestOpenChannel(m_pendingChannel, m_pendingService.data(), m_pendingService.size());
    if (opened.ok()) {
        ZRef<ZData> service = ZData::dataWithBytes(m_pendingService.data(), m_pendingService.size());
        m_src->addChannelHandler(m_pendingChannel, m_r2u.get(), service.get());
        return;
    }
    // The agent link is of no use any more: take the proxy down whole (the
    // agent sees its link end) and tell the viewer, who would otherwise wait
    // for a status that never comes.
    ZLog(kTag, this, 3, "requestOpenChannel fail");
    releaseProxyLocked();
    sendChannelOpenStatus(m_pendingChannel, kErrProxyFailed);
}

void TLPServer::releaseProxyLocked() {
    if (m_proxyNetworkInfoTimer >= 0 && m_runLoop)
        m_runLoop->removeTimer(m_proxyNetworkInfoTimer);
    m_proxyNetworkInfoTimer = -1;
    m_proxyNetworkInfoInterval = 0;
    ZRef<TLPServerUserProxyU2R> u2r = std::move(m_u2r);
    ZRef<TLPServerUserProxyR2U> r2u = std::move(m_r2u);
    ZRef<TLPTransportSrc> agentLink = std::move(m_agentLink);
    if (agentLink) {
        agentLink->removeListenersForTarget(this);
        agentLink->cancel();
    }
    if (u2r) {
        u2r->removeObserversForTarget(this);
        u2r->detach();
    }
    if (r2u) {
        r2u->failureObservers.removeCallbacksForTarget(this);
        r2u->close();
    }
}

void TLPServer::stopProxyLocked() {
    ZLog(kTag, this, 3, "stopping proxy");
    releaseProxyLocked();
    // The viewer's open channels all went to the agent: they end here.
    if (m_src)
        m_src->removeAllHandlers();
    if (m_isStopped)
        return;
    if (m_isVirtualSession) {
        ZLog(kTag, this, 3, "telling clients the virtual/rdp session is terminated");
        sendErrorLocked(kErrSessionFinished, "Session finished");
    } else {
        ZLog(kTag, this, 3, "telling clients to disconnect channels");
        sendErrorLocked(kErrSessionChange, "Session change");
        m_needsUserAgent = true;
    }
}

// MARK: Proxy callbacks. The halves tell them on their threads; each goes on
// to the run loop, where it takes the lock.

void TLPServer::proxyUserTransportFailed(int64_t link, ZResult result) {
    postToRunLoop(
        ZSelector::createWithMethod(this, &TLPServer::proxyUserTransportFailedOnLoop)->bind(linkFailure(link, result)));
}

void TLPServer::proxyUserFailed(int64_t link, ZResult result) {
    postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::proxyUserFailedOnLoop)->bind(linkFailure(link, result)));
}

void TLPServer::proxyFailed(int64_t link, ZResult result) {
    postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::proxyFailedOnLoop)->bind(linkFailure(link, result)));
}

void TLPServer::proxyNetworkInfoRequest(int64_t interval) {
    postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::proxyNetworkInfoRequestOnLoop)->bind(interval));
}

void TLPServer::askAuthResponseFromUser(int32_t answer) {
    postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::askAuthResponseFromUserOnLoop)->bind(answer));
}

void TLPServer::injectSASFromUser() {
    postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::injectSASFromUserOnLoop));
}

void TLPServer::handleCurtainModeRequest(bool isSet, ZString* message) {
    if (isSet)
        postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::curtainSetOnLoop)->bind(message));
    else
        postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::curtainUnsetOnLoop));
}

void TLPServer::handleCurtainQuery() {
    postToRunLoop(ZSelector::createWithMethod(this, &TLPServer::handleCurtainQueryOnLoop));
}

bool TLPServer::takeProxyFailureLocked(int64_t failure, const char* what, ZResult& result) {
    const int64_t link = static_cast<int64_t>(static_cast<uint64_t>(failure) >> 32);
    result = ZResult(static_cast<int32_t>(static_cast<uint32_t>(failure)));
    if (m_r2u && link == m_proxyLink)
        return true;
    // The link was released (its proxy stopped) or replaced by a newer one:
    // what it says concerns neither the current proxy nor the server.
    ZLog(kTag, this, 3, "%s on agent link %d, which is gone, error %d: dropped", what, static_cast<int>(link),
         result.code());
    return false;
}

void TLPServer::proxyUserTransportFailedOnLoop(int64_t failure) {
    Lock lock(m_lock);
    ZResult result;
    if (!takeProxyFailureLocked(failure, "proxy user transport failed", result))
        return;
    ZLog(kTag, this, 3, "proxy user transport failed, error %d", result.code());
    stopProxyLocked();
    runQueuedCalls(lock);
}

void TLPServer::proxyUserFailedOnLoop(int64_t failure) {
    Lock lock(m_lock);
    ZResult result;
    if (!takeProxyFailureLocked(failure, "proxy user failed", result))
        return;
    ZLog(kTag, this, 3, "proxy user failed, error %d", result.code());
    stopProxyLocked();
    runQueuedCalls(lock);
}

void TLPServer::proxyFailedOnLoop(int64_t failure) {
    Lock lock(m_lock);
    ZResult result;
    if (!takeProxyFailureLocked(failure, "proxy failed", result))
        return;
    ZLog(kTag, this, 3, "proxy failed, user error");
    stopWithErrorLocked(result);
    runQueuedCalls(lock);
}

void TLPServer::proxyNetworkInfoRequestOnLoop(int64_t interval) {
    Lock lock(m_lock);
    if (m_proxyNetworkInfoTimer >= 0 && m_runLoop)
        m_runLoop->removeTimer(m_proxyNetworkInfoTimer);
    m_proxyNetworkInfoTimer = -1;
    m_proxyNetworkInfoInterval = 0;
    if (interval <= 0 || !m_r2u || !m_runLoop)
        return;
    // The agent sets the period; a floor keeps it from making this server
    // send without pause.
    m_proxyNetworkInfoInterval = std::max(interval, kMinProxyNetInfoInterval);
    m_proxyNetworkInfoTimer =
        m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLPServer::proxyNetworkInfoTimerFired),
                            static_cast<double>(m_proxyNetworkInfoInterval) / 1000000.0, /*repeats=*/true,
                            "ni proxy");
}

void TLPServer::proxyNetworkInfoTimerFired() {
    Lock lock(m_lock);
    if (!m_r2u || !m_dest)
        return;
    ZRef<MNetworkRateInfo> rates = m_dest->networkRateInfo();
    if (!rates) {
        ZLog(kTag, this, 3, "no network info to send");
        return;
    }
    const ZNetworkRateInfo info = rates->networkRateInfo();
    m_r2u->sendNetInfo(info.rtt, info.rate, info.pending);
}

void TLPServer::askAuthResponseFromUserOnLoop(int32_t answer) {
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "askAuthResponseFromUser");
    ZRef<TLPServer> self(this);
    queueCall([self, answer] { self->m_askAnswerObservers.fire(self.get(), answer); });
    runQueuedCalls(lock);
}
