#include "Engine/TLP/Server/TLPServerHandshake.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Protocol/TLPVersion.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerAuthDH.h"
#include "Engine/TLP/Server/TLPServerAuthDH2.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

namespace {

constexpr char kTag[] = "TLPServer";

// A credential field as text: up to the first zero byte or the end.
std::string textOf(const ZData* data) {
    if (!data || !data->bytes())
        return std::string();
    const char* bytes = static_cast<const char*>(data->bytes());
    return std::string(bytes, strnlen(bytes, data->length()));
}

}  // namespace

TLPServerHandshake::TLPServerHandshake(TLPServer& server) : TLPServerRole(server) {}

TLPServerHandshake::~TLPServerHandshake() = default;

ZResult TLPServerHandshake::prepare(const TLPServerParams& params, bool isBehindService) {
    // The token names the connection and re-authenticates a viewer later:
    // without fresh randomness there is none to give.
    Z_RETURN_IF_FAILED(ZSecureRandomBytes(m_sessionToken, sizeof m_sessionToken));
    m_requiresEncryption = !isBehindService;
    m_isBehindService = isBehindService;
    m_requireAuth = params.requireAuth;
    m_requireAuthForRC = params.requireAuthForRC;
    return kZOK;
}

void TLPServerHandshake::addIntentObserver(ZRef<ZSelector> observer) { m_intentObservers.add(std::move(observer)); }
void TLPServerHandshake::addAuthRequestObserver(ZRef<ZSelector> observer) {
    m_authRequestObservers.add(std::move(observer));
}
void TLPServerHandshake::addUserAgentObserver(ZRef<ZSelector> observer) {
    m_userAgentObservers.add(std::move(observer));
}

void TLPServerHandshake::removeObserversForTarget(const MObject* target) {
    m_intentObservers.removeCallbacksForTarget(target);
    m_authRequestObservers.removeCallbacksForTarget(target);
    m_userAgentObservers.removeCallbacksForTarget(target);
}

void TLPServerHandshake::sessionToken(uint8_t out[kTokenLength]) const {
    // Fixed at creation: no lock.
    std::memcpy(out, m_sessionToken, kTokenLength);
}

bool TLPServerHandshake::isEncrypted() {
    Lock lock(m_server.m_lock);
    return m_isEncrypted;
}

bool TLPServerHandshake::needsUserAgent() {
    Lock lock(m_server.m_lock);
    return m_needsUserAgent;
}

bool TLPServerHandshake::isAskPendingLocked() const {
    return m_isAskPending && m_pendingCredentials && TLPAuthMethodAsksUser(m_pendingCredentials->method);
}

bool TLPServerHandshake::takeUserAgentNeedLocked() {
    if (!m_needsUserAgent)
        return false;
    m_needsUserAgent = false;
    return true;
}

void TLPServerHandshake::markSessionStartLocked() {
    m_authTime = m_server.m_clock->nowMicroseconds();
}

bool TLPServerHandshake::handleRecordLocked(uint32_t code, const uint8_t* body, uint64_t length, ZResult& result) {
    result = kZOK;
    // 1. Nothing before the hello.
    if (!m_isHelloReceived && code != kTLPChannelZeroClientHello) {
        m_server.logViewer(kTag, &m_server, kZLogDebug, "shit instead of hello");
        result = kZErrFail;
        return true;
    }
    // 2.
    if (code == kTLPChannelZeroClientHello) {
        result = handleHelloLocked(body, length);
        return true;
    }
    // 3. One authentication attempt per connection.
    if (code == kTLPChannelZeroIntent || code == kTLPChannelZeroAuthRequest || code == kTLPChannelZeroDHResponse ||
        code == kTLPChannelZeroDHResponse2) {
        if (m_isAuthAttempted) {
            m_server.sendErrorLocked(TLPServer::kErrNoPermission, "Authentication already failed");
            return true;
        }
        switch (code) {
        case kTLPChannelZeroIntent: result = handleIntentLocked(body, length); break;
        case kTLPChannelZeroAuthRequest: result = handleAuthRequestLocked(body, length); break;
        case kTLPChannelZeroDHResponse:
            result = handleDHResponseLocked(/*isSecondGeneration=*/false, body, length);
            break;
        default: result = handleDHResponseLocked(/*isSecondGeneration=*/true, body, length); break;
        }
        return true;
    }
    // 4.
    if (m_requireAuth && !m_isAuthenticated) {
        m_server.logViewer(kTag, &m_server, kZLogDebug,
                           "client is not authenticated, but requesting %u command, sending server error to it", code);
        m_server.sendErrorLocked(TLPServer::kErrNoPermission, "Authentication required");
        return true;
    }
    // 5, the handshake's part.
    if (code == kTLPChannelZeroStartEncryption || code == kTLPChannelZeroStartEncryptionMultichannel) {
        result = handleStartEncryptionLocked(/*isMultichannel=*/code == kTLPChannelZeroStartEncryptionMultichannel,
                                             body, length);
        return true;
    }
    return false;
}

ZResult TLPServerHandshake::handleHelloLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    TLPVersion version;
    Z_RETURN_IF_FAILED(version.decode(in));
    m_server.logViewer(kTag, &m_server, kZLogInfo, "Got client hello %d.%d.%d", version.majorVersion,
                       version.minorVersion, version.patchVersion);
    m_isHelloReceived = true;
    TLPVersion ours;
    ours.majorVersion = 1;
    ours.minorVersion = 4;
    uint8_t hello[TLPVersion::kEncodedLength];
    Z_RETURN_IF_FAILED(ours.encodeToBytes(hello));
    // The server's hello still goes out in the framing in force.
    TLPTransportDest& dest = *m_server.m_dest;
    (void)dest.sendChannelData(kTLPChannelZeroServerHello, hello,
                               sizeof hello);  // a failed send shows on the failure path
    if (version.usesVarintFraming()) {
        m_isVarint = true;
        m_server.m_src->useVarintFraming();
        dest.useVarintFraming();
    }
    m_isSecondGeneration = version.majorVersion > 1 || (version.majorVersion == 1 && version.minorVersion >= 4);
    return kZOK;
}

ZResult TLPServerHandshake::handleIntentLocked(const uint8_t* body, uint64_t length) {
    ZByteBuffer in(body, length);
    std::vector<uint8_t> intent;
    Z_RETURN_IF_FAILED(TLPRecordCoding::readData(in, intent));
    if (!intent.empty())
        m_intent = intent[0];
    if (m_intent == kTLPIntentRemoteControl && !m_server.m_params->allowRCIntent) {
        m_server.sendErrorLocked(kZErrNoPermission, "RC intent is disabled");
        return kZOK;
    }
    if (m_intent == kTLPIntentFileTransfer && !m_server.m_params->allowFTIntent) {
        m_server.sendErrorLocked(kZErrNoPermission, "FT intent is disabled");
        return kZOK;
    }
    if (m_intentObservers.isEmpty()) {
        sendAuthMethodsLocked(kZOK, nullptr);
        return kZOK;
    }
    ZRef<TLPServer> self(&m_server);
    m_server.m_queuedCalls.addLocked([self] { self->m_handshake.m_intentObservers.fire(self.get()); });
    return kZOK;
}

void TLPServerHandshake::sendAuthMethods(ZResult result, const char* text) {
    Lock lock(m_server.m_lock);
    if (!m_server.m_isStopped)
        sendAuthMethodsLocked(result, text);
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerHandshake::sendAuthMethodsLocked(ZResult result, const char* text) {
    if (result.failed()) {
        m_server.sendErrorLocked(result.code(), text);
        return;
    }
    m_allowedMethods = m_server.m_params->authMethods;
    auto remove = [this](int32_t method) {
        m_allowedMethods.erase(std::remove(m_allowedMethods.begin(), m_allowedMethods.end(), method),
                               m_allowedMethods.end());
    };
    auto contains = [this](int32_t method) {
        return std::find(m_allowedMethods.begin(), m_allowedMethods.end(), method) != m_allowedMethods.end();
    };
    if (!m_isVarint) {
        m_server.logViewer(kTag, &m_server, kZLogDebug, "Old client, removing session token auth");
        remove(kTLPAuthMethodSessionToken);
    }
    if (m_intent == kTLPIntentFileTransfer && contains(kTLPAuthMethodAskToShare)) {
        remove(kTLPAuthMethodAskToShare);
        remove(kTLPAuthMethodAskToObserve);
        m_allowedMethods.push_back(kTLPAuthMethodAskForFileTransfer);
    }
    m_hasSentMethods = true;
    TLPAuthMethodsRecord record;
    for (int32_t method : m_allowedMethods)
        record.methods.push_back(static_cast<uint8_t>(method));
    (void)m_server.m_dest->sendMessage(kTLPChannelZeroAuthMethods, &record);  // a failed send shows on the failure path
}

ZResult TLPServerHandshake::refuseMethodLocked() {
    m_server.logViewer(kTag, &m_server, kZLogDebug, "wrong auth requested");
    m_server.sendErrorLocked(TLPServer::kErrWrongAuthMethod, "Wrong auth method");
    return kZErrFail;
}

ZResult TLPServerHandshake::handleAuthRequestLocked(const uint8_t* body, uint64_t length) {
    if (length < 1)
        return ZCheckResult(kZErrInsufficientData);
    const int32_t method = body[0];
    // A request before the methods were offered has nothing to match.
    if (!m_hasSentMethods ||
        std::find(m_allowedMethods.begin(), m_allowedMethods.end(), method) == m_allowedMethods.end())
        return refuseMethodLocked();
    // Each challenge costs a modular exponentiation: a few per connection.
    if (++m_authRequests > TLPServer::kMaxAuthRequests) {
        m_server.logViewer(kTag, &m_server, kZLogDebug, "too many auth requests");
        return kZErrFail;
    }
    m_requestedMethod = method;
    m_server.logViewer(kTag, &m_server, kZLogDebug, "client request %d auth", method);
    TLPDHChallengeRecord challenge;
    if (method == kTLPAuthMethodPassword) {
        m_dhAuth = TLPServerAuthDH::create();
        Z_RETURN_IF_FAILED(m_dhAuth->makeChallenge(challenge));
        (void)m_server.m_dest->sendMessage(kTLPChannelZeroDHChallenge,
                                           &challenge);  // a failed send shows on the failure path
        return kZOK;
    }
    const bool usesDH2 = m_isSecondGeneration
                             ? !(method == 1 || method == 7 || method > kTLPAuthMethodHighest)
                             : (method == kTLPAuthMethodAccessCode || method == kTLPAuthMethodSystemLogin ||
                                method == kTLPAuthMethodSessionToken);
    if (usesDH2) {
        m_dh2Auth = TLPServerAuthDH2::create();
        Z_RETURN_IF_FAILED(m_dh2Auth->makeChallenge(challenge));
        (void)m_server.m_dest->sendMessage(kTLPChannelZeroDHChallenge,
                                           &challenge);  // a failed send shows on the failure path
        return kZOK;
    }
    if (m_isSecondGeneration)
        return refuseMethodLocked();
    // Older clients: methods without key agreement hand over at once.
    const bool isOpen =
        std::find(m_allowedMethods.begin(), m_allowedMethods.end(), kTLPAuthMethodNone) != m_allowedMethods.end();
    if (!isOpen && !TLPAuthMethodAsksUser(method))
        return refuseMethodLocked();
    m_isAuthAttempted = true;
    ZRef<TLPServerAuthCredentials> credentials = TLPServerAuthCredentials::create(method, m_intent);
    if (TLPAuthMethodAsksUser(method))
        credentials->info = m_server.m_params->authInfo;
    handOverLocked(std::move(credentials));
    return kZOK;
}

ZResult TLPServerHandshake::handleDHResponseLocked(bool isSecondGeneration, const uint8_t* body, uint64_t length) {
    m_isAuthAttempted = true;
    m_server.logViewer(kTag, &m_server, kZLogDebug, "got client DH challenge v2 %d", isSecondGeneration ? 1 : 0);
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
        m_server.logViewer(kTag, &m_server, kZLogDebug, "response failed with %d", read.code());
    ZRef<TLPServerAuthCredentials> credentials = TLPServerAuthCredentials::create(m_requestedMethod, m_intent);
    const int32_t method = m_requestedMethod;
    if (method == kTLPAuthMethodPassword || method == kTLPAuthMethodAccessCode || method == kTLPAuthMethodSystemLogin) {
        credentials->userName = textOf(user.get());
        credentials->password = textOf(secret.get());
    } else if (method == kTLPAuthMethodSessionToken) {
        credentials->token = secret;
    } else if (TLPAuthMethodAsksUser(method)) {
        credentials->info = m_server.m_params->authInfo;
    }
    handOverLocked(std::move(credentials));
    return kZOK;
}

void TLPServerHandshake::handOverLocked(ZRef<TLPServerAuthCredentials> credentials) {
    m_pendingCredentials = credentials;
    ZRef<TLPServer> self(&m_server);
    m_server.m_queuedCalls.addLocked(
        [self, credentials] { self->m_handshake.m_authRequestObservers.fire(self.get(), credentials); });
}

void TLPServerHandshake::askForUserAgentLocked() {
    ZRef<TLPServer> self(&m_server);
    ZRef<TLPServerAuthCredentials> credentials = m_pendingCredentials;
    m_server.m_queuedCalls.addLocked(
        [self, credentials] { self->m_handshake.m_userAgentObservers.fire(self.get(), credentials); });
}

void TLPServerHandshake::handleUserAuthResponse(ZResult result, bool needUserAgent) {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped)
        return;
    if (m_isBehindService) {
        (void)m_server.m_dest->sendAuthResult(result.code());  // a failed send shows on the failure path
        return;
    }
    // One verdict per attempt, and only for credentials that were handed over.
    if (!m_pendingCredentials || m_hasSentAuthResult || m_isAskPending) {
        m_server.logViewer(kTag, &m_server, kZLogDebug, "auth response without pending credentials ignored");
        return;
    }
    if (result.code() == TLPServer::kAskUser) {
        m_server.logViewer(kTag, &m_server, kZLogDebug, "starting user agent (for ask auth)");
        m_isAskPending = TLPAuthMethodAsksUser(m_pendingCredentials->method);
        askForUserAgentLocked();
        m_server.m_queuedCalls.runUnlocking(lock);
        return;
    }
    m_needsUserAgent = needUserAgent;
    sendAuthResultLocked(result);
}

void TLPServerHandshake::completeAskAuth(ZResult answer) {
    Lock lock(m_server.m_lock);
    if (m_server.m_isStopped)
        return;
    if (m_isAskPending && !m_hasSentAuthResult) {
        m_isAskPending = false;
        sendAuthResultLocked(answer);
    }
    // A channel open that waited for the user agent goes on to it now. The
    // proxy routes the channel before the viewer's link is read again, so
    // that what the viewer sent on it meanwhile reaches the agent.
    TLPTransportSrc* source = m_server.m_src.get();
    if (source && source->isPaused()) {
        if (m_server.m_channels.m_pendingChannel >= 0)
            m_server.m_userProxy.connectProxyLocked();
        source->resume();
    }
    m_server.m_queuedCalls.runUnlocking(lock);
}

void TLPServerHandshake::sendAuthResultLocked(ZResult result) {
    m_server.logViewer(kTag, &m_server, kZLogDebug, "sending auth result to remote: %d", result.code());
    m_hasSentAuthResult = true;
    TLPAuthResultRecord record;
    record.result = result.code();
    if (result.code() == 0) {
        m_isAuthenticated = true;
        m_authTime = m_server.m_clock->nowMicroseconds();
        record.hasToken = true;
        // The viewer needs the token before encryption can start.
        std::memcpy(record.token, m_sessionToken, sizeof record.token);
        m_server.m_src->setLimits(TLPTransportSrc::kDefaultMaxRecordLength, TLPTransportSrc::kDefaultMaxPacketPayload,
                                  TLPTransportSrc::kDefaultMaxChannelZeroBuffer);
    }
    (void)m_server.m_dest->sendMessage(kTLPChannelZeroAuthResult, &record);  // a failed send shows on the failure path
}

ZResult TLPServerHandshake::handleStartEncryptionLocked(bool isMultichannel, const uint8_t* body, uint64_t length) {
    if (length < 1)
        return ZCheckResult(kZErrIncomplete);
    const int32_t type = body[0];
    m_server.logViewer(kTag, &m_server, kZLogDebug, "Got client start encryption %d", type);
    ZRef<ZData> key = m_server.m_params->presetSessionKey;
    if (!key && m_dh2Auth) {
        // Only a response that decoded whole leaves a key.
        key = m_dh2Auth->sessionKey();
        m_server.logViewer(kTag, &m_server, kZLogDebug, key ? "reusing auth key" : "no auth key");
    } else if (!key) {
        m_server.logViewer(kTag, &m_server, kZLogDebug, "no auth key");
    }
    // Once on, encryption stays as it is.
    const bool isSwitching = key && type == 1 && !m_isEncrypted;
    TLPTransportDest& dest = *m_server.m_dest;
    // A reliable-UDP socket encrypts its own payloads: reading switches
    // before the status leaves, writing once the status is out.
    ZRef<MMultichannelDest> destination = isMultichannel && isSwitching ? dest.multichannelDest() : nullptr;
    ZRef<ZSocketZUDP> socket(ZConformsTo<ZSocketZUDP>(destination.get()));
    if (socket)
        socket->enableReadEncryption(key.get());
    TLPEncryptionStatusRecord status;
    status.status = isSwitching ? 0 : -1;
    (void)dest.sendMessage(
        isMultichannel ? kTLPChannelZeroEncryptionStatusMultichannel : kTLPChannelZeroEncryptionStatus,
        &status);  // a failed send shows on the failure path
    if (!isSwitching)
        return kZOK;
    if (socket) {
        m_isEncrypted = true;
        // The wait for the status to drain runs with the lock released,
        // before the reader takes the next record.
        ZRef<TLPServer> self(&m_server);
        m_server.m_queuedCalls.addLocked([self, socket, key] {
            socket->waitForPendingWrites();
            Lock lock(self->m_lock);
            if (self->m_isStopped)
                return;
            ZLog(kTag, self.get(), kZLogDebug, "Data flushed");
            socket->enableWriteEncryption(key.get());
        });
        return kZOK;
    }
    // Bytes the reader took past this record are the first encrypted ones.
    ZRef<ZCryptInputStream> input = ZCryptInputStream::streamWithStream(m_server.inputAfterThisRecordLocked().get());
    ZRef<ZCryptOutputStream> output = ZCryptOutputStream::streamWithStream(m_server.m_output.get());
    if (!input || !output)
        return ZCheckResult(kZErrFail);
    Z_RETURN_IF_FAILED(input->setKey(key.get()));
    Z_RETURN_IF_FAILED(output->setKey(key.get()));
    m_server.m_input = input;
    m_server.m_output = output;
    // The status above leaves in plain before the destination moves on; in
    // multichannel mode our writer moves once its queue for the old stream
    // has drained.
    Z_RETURN_IF_FAILED(m_server.attachOutputLocked());
    // Called on the reader thread between records: the next byte read is
    // the first encrypted one.
    m_server.m_src->replaceTransportStreams(m_server.m_input.get());
    m_isEncrypted = true;
    return kZOK;
}

void TLPServerHandshake::authRequestFromService(uint32_t method, ZDictionary* info) {
    Lock lock(m_server.m_lock);
    // Only the agent's own server takes requests from the service.
    if (!m_isBehindService || m_server.m_isStopped)
        return;
    ZRef<TLPServerAuthCredentials> credentials =
        TLPServerAuthCredentials::create(static_cast<int32_t>(method), m_intent);
    credentials->info.reset(info);
    handOverLocked(std::move(credentials));
    m_server.m_queuedCalls.runUnlocking(lock);
}
