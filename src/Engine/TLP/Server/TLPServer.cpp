#include "Engine/TLP/Server/TLPServer.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZSocketDispatcherVirtual.h"
#include "ArborModules/Sockets/ZSocketVirtual.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Protocol/TLPVersion.h"
#include "Engine/TLP/Server/TLPRelayServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerAuthDH.h"
#include "Engine/TLP/Server/TLPServerAuthDH2.h"
#include "Engine/TLP/Server/TLPServerModule.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Server/TLPServerUserProxyR2U.h"
#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

Z_DEFINE_CLASS_NAME(TLPServer);

namespace {

constexpr char kTag[] = "TLPServer";

// Channel-zero message codes.
enum : uint32_t {
    kClientHello = 0,
    kServerHello = 1,
    kStartRelay = 2,
    kStartEncryption = 6,
    kEncryptionStatus = 7,
    kVirtualDispatcher = 8,
    kMultichannel = 10,
    kIntent = 11,
    kAuthMethods = 12,
    kAuthRequest = 13,
    kDHChallenge = 14,
    kDHResponse = 15,
    kAuthResult = 16,
    kDHResponse2 = 17,
    kStartEncryptionMultichannel = 18,
    kEncryptionStatusMultichannel = 19,
    kClientInfo = 40,
    kSessionListRequest = 42,
    kSelectSession = 44,
    kOpenChannel = 50,
    kCloseChannel = 52,
    kBye = 53,
    kPong = 61,
    kPing = 62,
    kError = 101,
};

enum : int32_t { kIntentRemoteControl = 101, kIntentFileTransfer = 102 };

bool isAskMethod(int32_t method) {
    return method == 2 || method == 3 || method == 8;
}

// A credential field as text: up to the first zero byte or the end.
std::string textOf(const ZData* data) {
    if (!data || !data->bytes())
        return std::string();
    const char* bytes = static_cast<const char*>(data->bytes());
    return std::string(bytes, strnlen(bytes, data->length()));
}

}  // namespace

ZResult TLPServer::create(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, TLPServerParams* params,
                          Mode mode, TLPClock* clock, ZRef<TLPServer>& out) {
    ZRef<TLPServer> server(new TLPServer);
    // The token names the connection and re-authenticates a viewer later:
    // without fresh randomness there is none to give.
    Z_RETURN_IF_FAILED(ZSecureRandomBytes(server->m_sessionToken, sizeof server->m_sessionToken));
    server->m_mode = mode;
    server->m_runLoop.reset(runLoop);
    server->m_clock = clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock();
    server->m_input.reset(input);
    server->m_output.reset(output);
    server->m_transportInput.reset(input);
    server->m_transportOutput.reset(output);
    server->m_params = params ? ZRef<TLPServerParams>(params) : TLPServerParams::create();
    server->m_requireAuth = server->m_params->requireAuth;
    server->m_requireAuthForRC = server->m_params->requireAuthForRC;
    // Any part of the program may ask for the secure attention sequence; the
    // server passes the request on to the service.
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->addObserver(ZSelector::createWithMethod(server.get(), &TLPServer::sasNotificationReceived),
                            ZString::constant("kMSystemEventInjectionNotificationInjectSAS").get(), nullptr);
    out = std::move(server);
    return kZOK;
}

TLPServer::TLPServer() = default;

TLPServer::~TLPServer() {
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->removeObserver(this, nullptr, nullptr);
    stop();
    ZLog(kTag, this, 3, "~TLPServer %p", this);
}

void* TLPServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServer, ZObject>(this, name);
}

ZResult TLPServer::launch() {
    Lock lock(m_lock);
    if (!m_isStopped || m_hasFinished)
        return ZCheckResult(kZErrInvalidArguments);
    ZLog(kTag, this, 2, "server launched, starting transport");
    m_isStopped = false;
    m_dest = TLPTransportDest::create(m_clock.get());
    Z_RETURN_IF_FAILED(m_dest->setOutputStream(m_output.get(), /*createProxyRateInfo=*/m_mode == kAgentLocal));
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
                           ZSelector::createWithMethod(this, &TLPServer::authRequestFromService));
        m_src->addListener(TLPTransportSrcList::kPeerInfo, ZSelector::createWithMethod(this, &TLPServer::handlePeerInfo));
    }
    // Before authentication a viewer may send no more than the handshake needs.
    if (m_mode != kAgentLocal)
        m_src->setLimits(kUnauthenticatedRecordLength, kUnauthenticatedPacketPayload,
                         kUnauthenticatedChannelZeroBuffer);
    m_src->replaceTransportStreams(m_input.get());
    if (m_params->immediateMultichannel) {
        ZLog(kTag, this, 3, "requested immediate multichannel");
        m_isHelloReceived = true;
        Z_RETURN_IF_FAILED(m_dest->startMultichannel());
        m_src->useMultichannel();
    }
    return m_src->start();
}

void TLPServer::stop() {
    Lock lock(m_lock);
    stopLocked();
}

void TLPServer::stopLocked(bool drains) {
    if (!m_isStopped) {
        ZLog(kTag, this, 2, "stopping server");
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
        releaseProxyLocked();
        if (m_transportOutput)
            m_transportOutput->cancel();
        if (m_transportInput)
            m_transportInput->cancel();
        stopChannelsLocked();
        m_isStopped = true;
        ZLog(kTag, this, 2, "server stopped");
    }
    if (m_pingTimer >= 0 && m_runLoop)
        m_runLoop->removeTimer(m_pingTimer);
    m_pingTimer = -1;
    setNetworkInfoTimer(/*isOn=*/false);
}

void TLPServer::stopWithError(ZResult result) {
    Lock lock(m_lock);
    stopWithErrorLocked(result);
    runQueuedCalls(lock);
}

void TLPServer::dropWithError(ZResult result) {
    Lock lock(m_lock);
    stopWithErrorLocked(result, /*drains=*/false);
    runQueuedCalls(lock);
}

void TLPServer::stopWithErrorLocked(ZResult result, bool drains) {
    if (m_isStopped || m_hasFinished)
        return;
    stopLocked(drains);
    m_hasFinished = true;
    ZRef<TLPServer> self(this);
    queueCall([self, result] { self->m_finishObservers.fire(self.get(), result); });
}

void TLPServer::queueCall(std::function<void()> call) {
    m_queuedCalls.push_back(std::move(call));
}

void TLPServer::runQueuedCalls(Lock& lock) {
    // Only the outermost entry runs them, with the lock fully released.
    while (!m_queuedCalls.empty()) {
        std::vector<std::function<void()>> calls;
        calls.swap(m_queuedCalls);
        lock.unlock();
        for (auto& call : calls)
            call();
        lock.lock();
    }
}

void TLPServer::addIntentObserver(ZRef<ZSelector> observer) { m_intentObservers.add(std::move(observer)); }
void TLPServer::addAuthRequestObserver(ZRef<ZSelector> observer) { m_authRequestObservers.add(std::move(observer)); }
void TLPServer::addUserAgentObserver(ZRef<ZSelector> observer) { m_userAgentObservers.add(std::move(observer)); }
void TLPServer::addFinishObserver(ZRef<ZSelector> observer) { m_finishObservers.add(std::move(observer)); }

void TLPServer::removeObserversForTarget(const MObject* target) {
    m_intentObservers.removeCallbacksForTarget(target);
    m_authRequestObservers.removeCallbacksForTarget(target);
    m_userAgentObservers.removeCallbacksForTarget(target);
    m_finishObservers.removeCallbacksForTarget(target);
    m_askAnswerObservers.removeCallbacksForTarget(target);
    m_clientInfoObservers.removeCallbacksForTarget(target);
    m_channelObservers.removeCallbacksForTarget(target);
    m_sessionStateObservers.removeCallbacksForTarget(target);
}

void TLPServer::sessionToken(uint8_t out[kTokenLength]) {
    // Fixed at creation: no lock.
    std::memcpy(out, m_sessionToken, kTokenLength);
}

bool TLPServer::isAuthenticated() { return m_isAuthenticated; }

bool TLPServer::isEncrypted() {
    Lock lock(m_lock);
    return m_isEncrypted;
}

bool TLPServer::needsUserAgent() {
    Lock lock(m_lock);
    return m_needsUserAgent;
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
    ZLog(kTag, this, 3, "transport fail %d", result.code());
    stopWithErrorLocked(result);
    runQueuedCalls(lock);
}

void TLPServer::sendFailed(ZResult result) {
    // The failing write may be made under our lock, inside a handler that
    // goes on after it: the connection ends later, on the run loop.
    if (ZPerformSelector(ZSelector::createWithMethod(this, &TLPServer::sendFailedOnLoop)->bind(result),
                         m_runLoop.get(), /*runNowIfOnMainThread=*/false)
            .failed())
        ZLog(kTag, this, 2, "send failure dropped: no run loop");
}

void TLPServer::sendFailedOnLoop(ZResult result) {
    Lock lock(m_lock);
    if (m_isStopped)
        return;
    if (result == kZErrBufferFull)
        ZLog(kTag, this, 2, "the viewer leaves more records unread than its output holds, dropping it");
    else
        ZLog(kTag, this, 3, "send to the viewer failed with %d, stopping", result.code());
    // Nothing queued would reach the viewer: no waiting for it.
    stopWithErrorLocked(result, /*drains=*/false);
    runQueuedCalls(lock);
}

void TLPServer::channelZeroRecordReceived(uint32_t code, ZData* body) {
    Lock lock(m_lock);
    if (m_isStopped)
        return;
    const uint8_t* bytes = body ? static_cast<const uint8_t*>(body->bytes()) : nullptr;
    const uint64_t length = body && bytes ? body->length() : 0;
    const ZResult result = dispatchLocked(code, bytes, length);
    if (result.failed()) {
        ZLog(kTag, this, 3, "Fail handling command %u with %d", code, result.code());
        stopWithErrorLocked(result);
    }
    runQueuedCalls(lock);
}

ZResult TLPServer::dispatchLocked(uint32_t code, const uint8_t* body, uint64_t length) {
    // 1. Nothing before the hello.
    if (!m_isHelloReceived && code != kClientHello) {
        ZLog(kTag, this, 3, "shit instead of hello");
        return kZErrFail;
    }
    // 2.
    if (code == kClientHello)
        return handleHelloLocked(body, length);
    // 3. One authentication attempt per connection.
    if (code == kIntent || code == kAuthRequest || code == kDHResponse || code == kDHResponse2) {
        if (m_isAuthAttempted) {
            sendErrorLocked(kErrNoPermission, "Authentication already failed");
            return kZOK;
        }
        switch (code) {
        case kIntent: return handleIntentLocked(body, length);
        case kAuthRequest: return handleAuthRequestLocked(body, length);
        case kDHResponse: return handleDHResponseLocked(/*isSecondGeneration=*/false, body, length);
        default: return handleDHResponseLocked(/*isSecondGeneration=*/true, body, length);
        }
    }
    // 4.
    if (m_requireAuth && !m_isAuthenticated) {
        ZLog(kTag, this, 3, "client is not authenticated, but requesting %u command, sending server error to it", code);
        sendErrorLocked(kErrNoPermission, "Authentication required");
        return kZOK;
    }
    // 5.
    switch (code) {
    case kStartEncryption: return handleStartEncryptionLocked(/*isMultichannel=*/false, body, length);
    case kStartEncryptionMultichannel: return handleStartEncryptionLocked(/*isMultichannel=*/true, body, length);
    case kBye: return handleByeLocked(body, length);
    case kStartRelay: return handleStartRelayLocked(body, length);
    case kVirtualDispatcher: return handleVirtualDispatcherLocked();
    default: break;
    }
    // 6.
    if (m_mode != kAgentLocal && !m_isEncrypted) {
        ZLog(kTag, this, 3, "client is not encrypted, but requesting RC %u command, sending server error to it", code);
        sendErrorLocked(kErrNoPermission, "Encryption required");
        return kZOK;
    }
    // 7.
    if (m_requireAuthForRC && !m_isAuthenticated) {
        ZLog(kTag, this, 3, "client is not authenticated, but requesting RC %u command, sending server error to it",
             code);
        sendErrorLocked(kErrNoPermission, "Authentication required");
        return kZOK;
    }
    // 8.
    switch (code) {
    case kPing:
        ZLog(kTag, this, 2, "ping");
        (void)m_dest->sendChannelData(kPong, nullptr, 0);  // a failed send shows on the failure path
        return kZOK;
    case kPong:
        ZLog(kTag, this, 3, "pong from client");
        m_pingSentTime = 0;
        return kZOK;
    case kSessionListRequest: return handleSessionListLocked(body, length);
    case kSelectSession: return handleSelectSessionLocked(body, length);
    case kMultichannel:
        ZLog(kTag, this, 3, "client requested multichannel");
        return startMultichannel();
    case kClientInfo: return handleClientInfoLocked(body, length);
    case kOpenChannel: return handleOpenChannelRequestLocked(body, length);
    case kCloseChannel: return handleCloseChannelLocked(body, length);
    default:
        // Unlisted and server-only codes end the connection.
        return kZErrFail;
    }
}

ZResult TLPServer::handleHelloLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    TLPVersion version;
    Z_RETURN_IF_FAILED(version.decode(in));
    ZLog(kTag, this, 2, "Got client hello %d.%d.%d", version.majorVersion, version.minorVersion,
         version.patchVersion);
    m_isHelloReceived = true;
    TLPVersion ours;
    ours.majorVersion = 1;
    ours.minorVersion = 4;
    uint8_t hello[TLPVersion::kEncodedLength];
    Z_RETURN_IF_FAILED(ours.encodeToBytes(hello));
    // The server's hello still goes out in the framing in force.
    (void)m_dest->sendChannelData(kServerHello, hello, sizeof hello);  // a failed send shows on the failure path
    if (version.usesVarintFraming()) {
        m_isVarint = true;
        m_src->useVarintFraming();
        m_dest->useVarintFraming();
    }
    m_isSecondGeneration = version.majorVersion > 1 || (version.majorVersion == 1 && version.minorVersion >= 4);
    return kZOK;
}

ZResult TLPServer::handleIntentLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    std::vector<uint8_t> intent;
    Z_RETURN_IF_FAILED(TLPRecordCoding::readData(in, intent));
    if (!intent.empty())
        m_intent = intent[0];
    if (m_intent == kIntentRemoteControl && !m_params->allowRCIntent) {
        sendErrorLocked(kZErrNoPermission, "RC intent is disabled");
        return kZOK;
    }
    if (m_intent == kIntentFileTransfer && !m_params->allowFTIntent) {
        sendErrorLocked(kZErrNoPermission, "FT intent is disabled");
        return kZOK;
    }
    if (m_intentObservers.isEmpty()) {
        sendAuthMethodsLocked(kZOK, nullptr);
        return kZOK;
    }
    ZRef<TLPServer> self(this);
    queueCall([self] { self->m_intentObservers.fire(self.get()); });
    return kZOK;
}

void TLPServer::sendAuthMethods(ZResult result, const char* text) {
    Lock lock(m_lock);
    if (!m_isStopped)
        sendAuthMethodsLocked(result, text);
    runQueuedCalls(lock);
}

void TLPServer::sendAuthMethodsLocked(ZResult result, const char* text) {
    if (result.failed()) {
        sendErrorLocked(result.code(), text);
        return;
    }
    m_allowedMethods = m_params->authMethods;
    auto remove = [this](int32_t method) {
        m_allowedMethods.erase(std::remove(m_allowedMethods.begin(), m_allowedMethods.end(), method),
                               m_allowedMethods.end());
    };
    auto contains = [this](int32_t method) {
        return std::find(m_allowedMethods.begin(), m_allowedMethods.end(), method) != m_allowedMethods.end();
    };
    if (!m_isVarint) {
        ZLog(kTag, this, 3, "Old client, removing session token auth");
        remove(9);
    }
    if (m_intent == kIntentFileTransfer && contains(3)) {
        remove(3);
        remove(2);
        m_allowedMethods.push_back(8);
    }
    m_hasSentMethods = true;
    TLPAuthMethodsRecord record;
    for (int32_t method : m_allowedMethods)
        record.methods.push_back(static_cast<uint8_t>(method));
    (void)m_dest->sendMessage(kAuthMethods, &record);  // a failed send shows on the failure path
}

ZResult TLPServer::refuseMethodLocked() {
    ZLog(kTag, this, 3, "wrong auth requested");
    sendErrorLocked(kErrWrongAuthMethod, "Wrong auth method");
    return kZErrFail;
}

ZResult TLPServer::handleAuthRequestLocked(const uint8_t* body, uint64_t length) {
    if (length < 1)
        return ZCheckResult(kZErrInsufficientData);
    const int32_t method = body[0];
    // A request before the methods were offered has nothing to match.
    if (!m_hasSentMethods ||
        std::find(m_allowedMethods.begin(), m_allowedMethods.end(), method) == m_allowedMethods.end())
        return refuseMethodLocked();
    // Each challenge costs a modular exponentiation: a few per connection.
    if (++m_authRequests > kMaxAuthRequests) {
        ZLog(kTag, this, 3, "too many auth requests");
        return kZErrFail;
    }
    m_requestedMethod = method;
    ZLog(kTag, this, 3, "client request %d auth", method);
    TLPDHChallengeRecord challenge;
    if (method == 4) {
        m_dhAuth = TLPServerAuthDH::create();
        Z_RETURN_IF_FAILED(m_dhAuth->makeChallenge(challenge));
        (void)m_dest->sendMessage(kDHChallenge, &challenge);  // a failed send shows on the failure path
        return kZOK;
    }
    const bool usesDH2 = m_isSecondGeneration ? !(method == 1 || method == 7 || method > 9)
                                              : (method == 5 || method == 6 || method == 9);
    if (usesDH2) {
        m_dh2Auth = TLPServerAuthDH2::create();
        Z_RETURN_IF_FAILED(m_dh2Auth->makeChallenge(challenge));
        (void)m_dest->sendMessage(kDHChallenge, &challenge);  // a failed send shows on the failure path
        return kZOK;
    }
    if (m_isSecondGeneration)
        return refuseMethodLocked();
    // Older clients: methods without key agreement hand over at once.
    const bool isOpen = std::find(m_allowedMethods.begin(), m_allowedMethods.end(), 0) != m_allowedMethods.end();
    if (!isOpen && !isAskMethod(method))
        return refuseMethodLocked();
    m_isAuthAttempted = true;
    ZRef<TLPServerAuthCredentials> credentials = TLPServerAuthCredentials::create(method, m_intent);
    if (isAskMethod(method))
        credentials->info = m_params->authInfo;
    handOverLocked(std::move(credentials));
    return kZOK;
}

ZResult TLPServer::handleDHResponseLocked(bool isSecondGeneration, const uint8_t* body, uint64_t length) {
    m_isAuthAttempted = true;
    ZLog(kTag, this, 3, "got client DH challenge v2 %d", isSecondGeneration ? 1 : 0);
    // A response needs the challenge of its kind.
    if ((isSecondGeneration && !m_dh2Auth) || (!isSecondGeneration && !m_dhAuth))
        return refuseMethodLocked();
    ZByteBuffer in(body, length);
    ZRef<ZData> user;
    ZRef<ZData> secret;
    ZResult read = kZOK;
    if (isSecondGeneration) {
        TLPDHResponse2Record record;
        Z_RETURN_IF_FAILED(record.decode(in));
        read = m_dh2Auth->readResponse(record.response.data(), record.response.size(), user, secret);
    } else {
        TLPDHResponseRecord record;
        Z_RETURN_IF_FAILED(record.decode(in));
        read = m_dhAuth->readResponse(record, user, secret);
    }
    // A failed response hands over empty credentials; the owner refuses them.
    if (read.failed())
        ZLog(kTag, this, 3, "response failed with %d", read.code());
    ZRef<TLPServerAuthCredentials> credentials = TLPServerAuthCredentials::create(m_requestedMethod, m_intent);
    const int32_t method = m_requestedMethod;
    if (method == 4 || method == 5 || method == 6) {
        credentials->userName = textOf(user.get());
        credentials->password = textOf(secret.get());
    } else if (method == 9) {
        credentials->token = secret;
    } else if (isAskMethod(method)) {
        credentials->info = m_params->authInfo;
    }
    handOverLocked(std::move(credentials));
    return kZOK;
}

void TLPServer::handOverLocked(ZRef<TLPServerAuthCredentials> credentials) {
    m_pendingCredentials = credentials;
    ZRef<TLPServer> self(this);
    queueCall([self, credentials] { self->m_authRequestObservers.fire(self.get(), credentials); });
}

void TLPServer::handleUserAuthResponse(ZResult result, bool needUserAgent) {
    Lock lock(m_lock);
    if (m_isStopped)
        return;
    if (m_mode == kAgentLocal) {
        (void)m_dest->sendAuthResult(result.code());  // a failed send shows on the failure path
        return;
    }
    // One verdict per attempt, and only for credentials that were handed over.
    if (!m_pendingCredentials || m_hasSentAuthResult || m_isAskPending) {
        ZLog(kTag, this, 3, "auth response without pending credentials ignored");
        return;
    }
    if (result.code() == kAskUser) {
        ZLog(kTag, this, 3, "starting user agent (for ask auth)");
        m_isAskPending = isAskMethod(m_pendingCredentials->method);
        ZRef<TLPServer> self(this);
        ZRef<TLPServerAuthCredentials> credentials = m_pendingCredentials;
        queueCall([self, credentials] { self->m_userAgentObservers.fire(self.get(), credentials); });
        runQueuedCalls(lock);
        return;
    }
    m_needsUserAgent = needUserAgent;
    sendAuthResultLocked(result);
}

void TLPServer::completeAskAuth(ZResult answer) {
    Lock lock(m_lock);
    if (m_isStopped)
        return;
    if (m_isAskPending && !m_hasSentAuthResult) {
        m_isAskPending = false;
        sendAuthResultLocked(answer);
    }
    // A channel open that waited for the user agent goes on to it now.
    if (m_src && m_src->isPaused()) {
        m_src->resume();
        if (m_pendingChannel >= 0)
            connectProxyLocked();
    }
    runQueuedCalls(lock);
}

void TLPServer::sendAuthResultLocked(ZResult result) {
    ZLog(kTag, this, 3, "sending auth result to remote: %d", result.code());
    m_hasSentAuthResult = true;
    TLPAuthResultRecord record;
    record.result = result.code();
    if (result.code() == 0) {
        m_isAuthenticated = true;
        m_authTime = m_clock->nowMicroseconds();
        record.hasToken = true;
        // The viewer needs the token before encryption can start.
        std::memcpy(record.token, m_sessionToken, sizeof record.token);
        m_src->setLimits(TLPTransportSrc::kDefaultMaxRecordLength, TLPTransportSrc::kDefaultMaxPacketPayload,
                         TLPTransportSrc::kDefaultMaxChannelZeroBuffer);
    }
    (void)m_dest->sendMessage(kAuthResult, &record);  // a failed send shows on the failure path
}

ZResult TLPServer::handleStartEncryptionLocked(bool isMultichannel, const uint8_t* body, uint64_t length) {
    if (length < 1)
        return ZCheckResult(kZErrIncomplete);
    const int32_t type = body[0];
    ZLog(kTag, this, 3, "Got client start encryption %d", type);
    ZRef<ZData> key = m_params->presetSessionKey;
    if (!key && m_dh2Auth) {
        // Only a response that decoded whole leaves a key.
        key = m_dh2Auth->sessionKey();
        ZLog(kTag, this, 3, key ? "reusing auth key" : "no auth key");
    } else if (!key) {
        ZLog(kTag, this, 3, "no auth key");
    }
    // Once on, encryption stays as it is.
    const bool isSwitching = key && type == 1 && !m_isEncrypted;
    // A reliable-UDP socket encrypts its own payloads: reading switches
    // before the status leaves, writing once the status is out.
    ZRef<MMultichannelDest> destination = isMultichannel && isSwitching ? m_dest->multichannelDest() : nullptr;
    ZRef<ZSocketZUDP> socket(ZConformsTo<ZSocketZUDP>(destination.get()));
    if (socket)
        socket->enableReadEncryption(key.get());
    TLPEncryptionStatusRecord status;
    status.status = isSwitching ? 0 : -1;
    (void)m_dest->sendMessage(isMultichannel ? kEncryptionStatusMultichannel : kEncryptionStatus,
                              &status);  // a failed send shows on the failure path
    if (!isSwitching)
        return kZOK;
    if (socket) {
        m_isEncrypted = true;
        // The wait for the status to drain runs with the lock released,
        // before the reader takes the next record.
        ZRef<TLPServer> self(this);
        queueCall([self, socket, key] {
            socket->waitForPendingWrites();
            Lock lock(self->m_lock);
            if (self->m_isStopped)
                return;
            ZLog(kTag, self.get(), 3, "Data flushed");
            socket->enableWriteEncryption(key.get());
        });
        return kZOK;
    }
    // Bytes the reader took past this record are the first encrypted ones.
    ZRef<ZCryptInputStream> input = ZCryptInputStream::streamWithStream(inputAfterThisRecordLocked().get());
    ZRef<ZCryptOutputStream> output = ZCryptOutputStream::streamWithStream(m_output.get());
    if (!input || !output)
        return ZCheckResult(kZErrFail);
    Z_RETURN_IF_FAILED(input->setKey(key.get()));
    Z_RETURN_IF_FAILED(output->setKey(key.get()));
    m_input = input;
    m_output = output;
    // The status above leaves in plain before the destination moves on; in
    // multichannel mode our writer moves once its queue for the old stream
    // has drained.
    Z_RETURN_IF_FAILED(m_dest->setOutputStream(m_output.get(), /*createProxyRateInfo=*/m_mode == kAgentLocal));
    // Called on the reader thread between records: the next byte read is
    // the first encrypted one.
    m_src->replaceTransportStreams(m_input.get());
    m_isEncrypted = true;
    return kZOK;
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

void TLPServer::sendErrorLocked(int32_t code, const char* text) {
    ZLog(kTag, this, 3, "sending error [%d], [%s]", code, text ? text : "<empty desc>");
    TLPErrorRecord record;
    record.code = code;
    record.text = text ? text : "";
    (void)m_dest->sendMessage(kError, &record);  // a failed send shows on the failure path
}

void TLPServer::startPingTimer() {
    Lock lock(m_lock);
    if (m_mode != kService || m_pingTimer >= 0 || !m_runLoop || m_isStopped)
        return;
    // Only a viewer that answers pings is pinged.
    const std::vector<int64_t>& commands = m_clientInformation.supportedCommands;
    if (std::find(commands.begin(), commands.end(), int64_t(kPing)) == commands.end())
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
            ZLog(kTag, this, 3, "no data from client for 30 sec, pinging");
            (void)m_dest->sendChannelData(kPing, nullptr, 0);  // a failed send shows on the failure path
            m_pingSentTime = now;
        } else {
            m_pingSentTime = 0;
        }
    } else if (now - m_pingSentTime > kPingSilence) {
        ZLog(kTag, this, 3, "ping timer expired");
        stopWithErrorLocked(kZErrTimeout);
    }
    runQueuedCalls(lock);
}
