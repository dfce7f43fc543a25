#include "Engine/TLP/Server/TLPServer.h"

#include <algorithm>
#include <cstdarg>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogPeer.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPPrereadInputStream.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

Z_DEFINE_CLASS_NAME(TLPServer);

namespace {

constexpr char kTag[] = "TLPServer";

}  // namespace

ZResult TLPServer::create(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, TLPServerParams* params,
                          Mode mode, TLPClock* clock, ZRef<TLPServer>& out) {
    ZRef<TLPServer> server(new TLPServer(mode));
    server->m_runLoop.reset(runLoop);
    server->m_clock = clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock();
    server->m_input.reset(input);
    server->m_output.reset(output);
    server->m_transportInput.reset(input);
    server->m_transportOutput.reset(output);
    server->m_params = params ? ZRef<TLPServerParams>(params) : TLPServerParams::create();
    Z_RETURN_IF_FAILED(server->m_handshake.prepare(*server->m_params, /*isBehindService=*/mode == kAgentLocal));
    // Any part of the program may ask for the secure attention sequence; the
    // server passes the request on to the service.
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->addObserver(
            ZSelector::createWithMethod(&server->m_sessions, &TLPServerSessions::sasNotificationReceived),
            ZString::constant("kMSystemEventInjectionNotificationInjectSAS").get(), nullptr);
    out = std::move(server);
    return kZOK;
}

TLPServer::TLPServer(Mode mode)
    : m_mode(mode),
      m_handshake(*this),
      m_channels(*this, mode),
      m_userProxy(*this),
      m_sessions(*this, mode) {}

TLPServer::~TLPServer() {
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->removeObserver(this, nullptr, nullptr);
    stop();
    ZLog(kTag, this, kZLogDebug, "~TLPServer %p", this);
}

void* TLPServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServer, ZObject>(this, name);
}

ZResult TLPServer::launch() {
    Lock lock(m_lock);
    if (!m_isStopped || m_hasFinished)
        return ZCheckResult(kZErrInvalidArguments);
    logViewer(kTag, this, kZLogInfo, "server launched, starting transport");
    m_isStopped = false;
    m_dest = TLPTransportDest::create(m_clock.get());
    Z_RETURN_IF_FAILED(attachOutputLocked());
    m_src = TLPTransportSrc::initWithDest(m_dest.get(), m_clock.get());
    m_src->addListener(TLPTransportSrcList::kRecords,
                       ZSelector::createWithMethod(this, &TLPServer::channelZeroRecordReceived));
    m_src->addListener(TLPTransportSrcList::kErrors, ZSelector::createWithMethod(this, &TLPServer::transportFailed));
    // The service sends under its lock to viewers it does not trust to read:
    // a record never waits for room, and a failed write ends the connection.
    m_dest->setRefusesWhenFull(m_mode != kAgentLocal);
    m_dest->addFailureListener(ZSelector::createWithMethod(this, &TLPServer::sendFailed));
    if (m_mode == kAgentLocal) {
        // The service forwards ask and login requests, and its peer facts.
        m_src->addListener(TLPTransportSrcList::kAuthRequest,
                           ZSelector::createWithMethod(&m_handshake, &TLPServerHandshake::authRequestFromService));
        m_src->addListener(TLPTransportSrcList::kPeerInfo,
                           ZSelector::createWithMethod(&m_sessions, &TLPServerSessions::handlePeerInfo));
    }
    // Before authentication a viewer may send no more than the handshake needs.
    if (m_mode != kAgentLocal)
        m_src->setLimits(kUnauthenticatedRecordLength, kUnauthenticatedPacketPayload,
                         kUnauthenticatedChannelZeroBuffer);
    m_src->replaceTransportStreams(m_input.get());
    if (m_params->immediateMultichannel) {
        ZLog(kTag, this, kZLogDebug, "requested immediate multichannel");
        m_handshake.m_isHelloReceived = true;
        Z_RETURN_IF_FAILED(m_dest->startMultichannel());
        m_src->useMultichannel();
    }
    return m_src->start();
}

ZResult TLPServer::attachOutputLocked() {
    return m_dest->setOutputStream(m_output.get(), /*createProxyRateInfo=*/m_mode == kAgentLocal);
}

ZRef<ZInputStream> TLPServer::inputAfterThisRecordLocked() {
    // Bytes the reader took past this record belong to what follows it.
    std::vector<uint8_t> unparsed = m_src->takeUnparsedInput();
    if (unparsed.empty())
        return m_input;
    return TLPPrereadInputStream::create(std::move(unparsed), m_input.get());
}

void TLPServer::stop() {
    Lock lock(m_lock);
    stopLocked();
}

void TLPServer::stopLocked(bool drains) {
    if (!m_isStopped) {
        logViewer(kTag, this, kZLogInfo, "stopping server");
        if (m_dest) {
            m_dest->removeFailureListenersForTarget(this);
            // What was sent last (an error that ends the connection) still
            // reaches the viewer; a failed flush changes nothing here.
            if (drains)
                (void)m_dest->setOutputStream(nullptr, /*createProxyRateInfo=*/false);
            m_dest->cancel();
        }
        // The reader goes after the flush: cancelling it may shut the socket.
        if (m_src) {
            m_src->removeListenersForTarget(this);
            m_src->cancel();
        }
        m_userProxy.releaseProxyLocked();
        if (m_transportOutput)
            m_transportOutput->cancel();
        if (m_transportInput)
            m_transportInput->cancel();
        m_channels.stopChannelsLocked();
        m_isStopped = true;
        ZLog(kTag, this, kZLogInfo, "server stopped");
    }
    if (m_pingTimer >= 0 && m_runLoop)
        m_runLoop->removeTimer(m_pingTimer);
    m_pingTimer = -1;
    m_channels.setNetworkInfoTimer(/*isOn=*/false);
}

void TLPServer::stopWithError(ZResult result) {
    Lock lock(m_lock);
    stopWithErrorLocked(result);
    m_queuedCalls.runUnlocking(lock);
}

void TLPServer::dropWithError(ZResult result) {
    Lock lock(m_lock);
    stopWithErrorLocked(result, /*drains=*/false);
    m_queuedCalls.runUnlocking(lock);
}

void TLPServer::stopWithErrorLocked(ZResult result, bool drains) {
    if (m_isStopped || m_hasFinished)
        return;
    stopLocked(drains);
    m_hasFinished = true;
    ZRef<TLPServer> self(this);
    m_queuedCalls.addLocked([self, result] { self->m_finishObservers.fire(self.get(), result); });
}

void TLPServer::postToRunLoop(ZRef<ZSelector> selector) {
    // Without a run loop the call goes to the main thread, as every owner
    // call of this server does.
    if (ZPerformSelector(std::move(selector), m_runLoop.get(), /*runNowIfOnMainThread=*/false).failed())
        ZLog(kTag, this, kZLogInfo, "proxy callback dropped: no run loop");
}

void TLPServer::addFinishObserver(ZRef<ZSelector> observer) { m_finishObservers.add(std::move(observer)); }

void TLPServer::removeObserversForTarget(const MObject* target) {
    m_handshake.removeObserversForTarget(target);
    m_finishObservers.removeCallbacksForTarget(target);
    m_userProxy.removeObserversForTarget(target);
    m_channels.m_clientInfoObservers.removeCallbacksForTarget(target);
    m_channels.m_channelObservers.removeCallbacksForTarget(target);
    m_channels.m_sessionStateObservers.removeCallbacksForTarget(target);
}

ZRef<TLPTransportSrc> TLPServer::transportSource() {
    Lock lock(m_lock);
    return m_src;
}

ZRef<TLPTransportDest> TLPServer::transportDestination() {
    Lock lock(m_lock);
    return m_dest;
}

void TLPServer::transportFailed(ZResult result) {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogDebug, "transport fail %d", result.code());
    stopWithErrorLocked(result);
    m_queuedCalls.runUnlocking(lock);
}

void TLPServer::sendFailed(ZResult result) {
    // The failing write may be made under our lock, inside a handler that
    // goes on after it: the connection ends later, on the run loop.
    if (ZPerformSelector(ZSelector::createWithMethod(this, &TLPServer::sendFailedOnLoop)->bind(result),
                         m_runLoop.get(), /*runNowIfOnMainThread=*/false)
            .failed())
        ZLog(kTag, this, kZLogInfo, "send failure dropped: no run loop");
}

void TLPServer::sendFailedOnLoop(ZResult result) {
    Lock lock(m_lock);
    if (m_isStopped)
        return;
    if (result == kZErrBufferFull)
        ZLog(kTag, this, kZLogInfo, "the viewer leaves more records unread than its output holds, dropping it");
    else
        ZLog(kTag, this, kZLogDebug, "send to the viewer failed with %d, stopping", result.code());
    // Nothing queued would reach the viewer: no waiting for it.
    stopWithErrorLocked(result, /*drains=*/false);
    m_queuedCalls.runUnlocking(lock);
}

void TLPServer::channelZeroRecordReceived(uint32_t code, ZData* body) {
    Lock lock(m_lock);
    if (m_isStopped)
        return;
    const uint8_t* bytes = body ? static_cast<const uint8_t*>(body->bytes()) : nullptr;
    const uint64_t length = body && bytes ? body->length() : 0;
    const ZResult result = dispatchLocked(code, bytes, length);
    if (result.failed()) {
        logViewer(kTag, this, kZLogDebug, "Fail handling command %u with %d", code, result.code());
        stopWithErrorLocked(result);
    }
    m_queuedCalls.runUnlocking(lock);
}

ZResult TLPServer::dispatchLocked(uint32_t code, const uint8_t* body, uint64_t length) {
    // 1 to 4, and the encryption records of 5.
    ZResult handled = kZOK;
    if (m_handshake.handleRecordLocked(code, body, length, handled))
        return handled;
    // 5.
    switch (code) {
    case kTLPChannelZeroBye: return handleByeLocked(body, length);
    case kTLPChannelZeroStartRelay: return m_channels.handleStartRelayLocked(body, length);
    case kTLPChannelZeroVirtualDispatcher: return m_channels.handleVirtualDispatcherLocked();
    default: break;
    }
    // 6.
    if (m_handshake.isMissingEncryptionLocked()) {
        logViewer(kTag, this, kZLogDebug,
                  "client is not encrypted, but requesting RC %u command, sending server error to it", code);
        sendErrorLocked(kErrNoPermission, "Encryption required");
        return kZOK;
    }
    // 7.
    if (m_handshake.isMissingAuthenticationForRC()) {
        logViewer(kTag, this, kZLogDebug,
                  "client is not authenticated, but requesting RC %u command, sending server error to it", code);
        sendErrorLocked(kErrNoPermission, "Authentication required");
        return kZOK;
    }
    // 8.
    switch (code) {
    case kTLPChannelZeroPing:
        ZLog(kTag, this, kZLogInfo, "ping");
        (void)m_dest->sendChannelData(kTLPChannelZeroPong, nullptr, 0);  // a failed send shows on the failure path
        return kZOK;
    case kTLPChannelZeroPong:
        ZLog(kTag, this, kZLogDebug, "pong from client");
        m_pingSentTime = 0;
        return kZOK;
    case kTLPChannelZeroSessionListRequest: return m_sessions.handleSessionListLocked(body, length);
    case kTLPChannelZeroSelectSession: return m_sessions.handleSelectSessionLocked(body, length);
    case kTLPChannelZeroMultichannel:
        ZLog(kTag, this, kZLogDebug, "client requested multichannel");
        return m_channels.startMultichannel();
    case kTLPChannelZeroClientInfo: return m_channels.handleClientInfoLocked(body, length);
    case kTLPChannelZeroOpenChannel: return m_channels.handleOpenChannelRequestLocked(body, length);
    case kTLPChannelZeroCloseChannel: return m_channels.handleCloseChannelLocked(body, length);
    default:
        // Unlisted and server-only codes end the connection.
        return kZErrFail;
    }
}

ZResult TLPServer::handleByeLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    int64_t value = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&value));
    stopWithErrorLocked(kErrBye);
    return kZOK;
}

void TLPServer::reportError(int32_t code, const char* text) {
    Lock lock(m_lock);
    if (!m_isStopped)
        sendErrorLocked(code, text);
}

void TLPServer::logViewer(const char* tag, const MObject* object, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool isLimited = !m_handshake.isAuthenticated() && m_params && !m_params->logPeer.empty();
    if (isLimited)
        ZLogPeerV(m_params->logPeer.c_str(), tag, object, level, format, args);
    else
        ZLogV(tag, object, level, format, args);
    va_end(args);
}

void TLPServer::sendErrorLocked(int32_t code, const char* text) {
    logViewer(kTag, this, kZLogDebug, "sending error [%d], [%s]", code, text ? text : "<empty desc>");
    TLPErrorRecord record;
    record.code = code;
    record.text = text ? text : "";
    (void)m_dest->sendMessage(kTLPChannelZeroError, &record);  // a failed send shows on the failure path
}

void TLPServer::startPingTimer() {
    Lock lock(m_lock);
    if (m_mode != kService || m_pingTimer >= 0 || !m_runLoop || m_isStopped)
        return;
    // Only a viewer that answers pings is pinged.
    if (!m_channels.viewerSupportsCommandLocked(kTLPChannelZeroPing))
        return;
    m_pingTimer = m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLPServer::pingTimerFired),
                                      kPingInterval, /*repeats=*/true, "ping");
}

void TLPServer::pingTimerFired() {
    Lock lock(m_lock);
    if (m_isStopped || !m_src || m_src->isPaused())
        return;
    const int64_t now = m_clock->nowMicroseconds();
    if (m_pingSentTime <= 0) {
        if (now - m_src->lastDataTime() > kPingSilence) {
            ZLog(kTag, this, kZLogDebug, "no data from client for 30 sec, pinging");
            (void)m_dest->sendChannelData(kTLPChannelZeroPing, nullptr, 0);  // a failed send shows on the failure path
            m_pingSentTime = now;
        } else {
            m_pingSentTime = 0;
        }
    } else if (now - m_pingSentTime > kPingSilence) {
        ZLog(kTag, this, kZLogDebug, "ping timer expired");
        stopWithErrorLocked(kZErrTimeout);
    }
    m_queuedCalls.runUnlocking(lock);
}

// --- The owner's calls, passed on to the parts ---------------------------------

void TLPServer::addIntentObserver(ZRef<ZSelector> observer) { m_handshake.addIntentObserver(std::move(observer)); }
void TLPServer::addAuthRequestObserver(ZRef<ZSelector> observer) {
    m_handshake.addAuthRequestObserver(std::move(observer));
}
void TLPServer::addUserAgentObserver(ZRef<ZSelector> observer) {
    m_handshake.addUserAgentObserver(std::move(observer));
}
void TLPServer::addClientInfoObserver(ZRef<ZSelector> observer) {
    m_channels.addClientInfoObserver(std::move(observer));
}
void TLPServer::addChannelObserver(ZRef<ZSelector> observer) { m_channels.addChannelObserver(std::move(observer)); }
void TLPServer::addSessionStateObserver(ZRef<ZSelector> observer) {
    m_channels.addSessionStateObserver(std::move(observer));
}
void TLPServer::addAskAnswerObserver(ZRef<ZSelector> observer) {
    m_userProxy.addAskAnswerObserver(std::move(observer));
}

void TLPServer::sendAuthMethods(ZResult result, const char* text) { m_handshake.sendAuthMethods(result, text); }
void TLPServer::handleUserAuthResponse(ZResult result, bool needUserAgent) {
    m_handshake.handleUserAuthResponse(result, needUserAgent);
}
void TLPServer::completeAskAuth(ZResult answer) { m_handshake.completeAskAuth(answer); }
void TLPServer::sessionToken(uint8_t out[kTokenLength]) { m_handshake.sessionToken(out); }
bool TLPServer::isAuthenticated() { return m_handshake.isAuthenticated(); }
bool TLPServer::isEncrypted() { return m_handshake.isEncrypted(); }
bool TLPServer::needsUserAgent() { return m_handshake.needsUserAgent(); }
int32_t TLPServer::intent() { return m_handshake.intent(); }
int64_t TLPServer::sessionStartTime() { return m_handshake.sessionStartTime(); }

void TLPServer::setRelayListener(ZServerSocket* listener) { m_channels.setRelayListener(listener); }
ZResult TLPServer::startMultichannel() { return m_channels.startMultichannel(); }
uint16_t TLPServer::relayPort() { return m_channels.relayPort(); }
int32_t TLPServer::sessionState() { return m_channels.sessionState(); }

void TLPServer::handleUserAuthResponse(ZResult result, ZArray* sessions, bool needUserAgent) {
    m_sessions.handleUserAuthResponse(result, sessions, needUserAgent);
}
ZResult TLPServer::setProxyEndpoint(ZSocketEndpoint* endpoint) { return m_userProxy.setProxyEndpoint(endpoint); }
void TLPServer::setSessionInfo(ZObject* description, ZObject* lockScreen, bool lockAvailable) {
    m_sessions.setSessionInfo(description, lockScreen, lockAvailable);
}
void TLPServer::sendCurtainStatus(uint32_t flags, bool isLocked) { m_sessions.sendCurtainStatus(flags, isLocked); }
void TLPServer::disconnectByUser() { m_sessions.disconnectByUser(); }
void TLPServer::terminateByExternalRequest() { m_sessions.terminateByExternalRequest(); }
bool TLPServer::hasProxy() { return m_userProxy.hasProxy(); }
int64_t TLPServer::proxyLink() { return m_userProxy.proxyLink(); }
int64_t TLPServer::proxyNetworkInfoInterval() { return m_userProxy.proxyNetworkInfoInterval(); }
ZRef<ZString> TLPServer::selectedSession() { return m_sessions.selectedSession(); }
bool TLPServer::isVirtualSession() { return m_sessions.isVirtualSession(); }
