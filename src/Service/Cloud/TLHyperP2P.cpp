#include "Service/Cloud/TLHyperP2P.h"

#include <algorithm>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIOUDPStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLHyperP2PDatagram.h"

Z_DEFINE_CLASS_NAME(TLHyperP2P);

namespace {

constexpr const char* kTag = TLHyperP2P::kLogTag;

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

// The object's description as UTF-8 for a log line; "(null)" for none.
struct Described {
    explicit Described(const ZObject* object) : m_text(object ? object->description() : nullptr) {}
    const char* c_str() const { return m_text && m_text->UTF8String() ? m_text->UTF8String() : "(null)"; }
    ZRef<ZString> m_text;
};

bool sameText(const ZString* a, const ZString* b) { return a && b && a->isEqual(b); }

int32_t familyOf(const ZSocketEndpoint* endpoint) {
    return endpoint && endpoint->address() ? endpoint->address()->family() : -1;
}

}  // namespace

ZRef<TLHyperP2P> TLHyperP2P::create(ZRunLoop* runLoop, const ZString* token, ZServerSocket* udpSocket,
                                    const ZString* ownMachineUID, const ZString* peerMachineUID,
                                    ZAESCryptorECB* cryptor, uint32_t blockSize) {
    if (!runLoop || !ownMachineUID)
        return nullptr;
    ZRef<TLHyperP2P> p2p(new TLHyperP2P);
    p2p->m_runLoop.reset(runLoop);
    p2p->m_token.reset(const_cast<ZString*>(token));
    p2p->m_udpSocket.reset(udpSocket);
    p2p->m_ownMachineUID.reset(const_cast<ZString*>(ownMachineUID));
    p2p->m_peerMachineUID.reset(const_cast<ZString*>(peerMachineUID));
    p2p->m_cryptor.reset(cryptor);
    p2p->m_blockSize = blockSize;
    p2p->m_random = ZRandomStream::create();
    if (!p2p->m_random)
        return nullptr;
    return p2p;
}

TLHyperP2P::~TLHyperP2P() { stop(); }

void* TLHyperP2P::conformsTo(ZClassName name) { return ZConformsToChain<TLHyperP2P, ZObject>(this, name); }

// MARK: Reading

void TLHyperP2P::startPartyWait() {
    if (m_stopped)
        return;
    if (!m_udpSocket) {
        ZLog(kTag, this, kZLogDebug, "not starting party wait, no udp");
        return;
    }
    ZLog(kTag, this, kZLogDebug, "start party wait");
    if (!m_udpStream)
        m_udpStream = ZIOUDPStream::streamWithSocket(m_udpSocket.get());
    if (m_udpStream)
        m_udpStream->readAsync(m_runLoop.get(), ZSelector::createWithMethod(this, &TLHyperP2P::didReadDatagram));
}

void TLHyperP2P::didReadDatagram(ZIOUDPStream* stream, ZSocketEndpoint* sender, ZData* datagram, ZResult result) {
    if (m_stopped || stream != m_udpStream.get())
        return;
    ZRef<TLHyperP2P> protect(this);
    ZRef<ZMutableDictionary> content;
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "datagram read error %d", result.code());
    } else if (TLHyperP2PDatagram::read(datagram ? datagram->bytes() : nullptr, datagram ? datagram->length() : 0,
                                        m_cryptor.get(), m_blockSize, content)
                   .failed()) {
        // The reason is logged by the reader.
    } else if (!sender) {
        ZLog(kTag, this, kZLogDebug, "datagram without a sender, ignoring");
    } else {
        ZRef<ZString> machine = content->stringForKey(text("machine_uid").get());
        ZRef<ZNumber> ackValue = content->objectForKeyOfClass<ZNumber>(text("is_ack").get());
        const bool isAck = ackValue && ackValue->boolValue();
        ZRef<ZObject> tokenValue = content->objectForKey(text("token").get());
        ZString* token = ZConformsTo<ZString>(tokenValue.get());
        ZLog(kTag, this, kZLogDebug, "from %s machine %s ack %d", Described(sender).c_str(),
             machine && machine->UTF8String() ? machine->UTF8String() : "(null)", isAck ? 1 : 0);
        // A "token" of another kind is no match either.
        const bool isAccepted =
            sameText(machine.get(), m_peerMachineUID.get()) && (!tokenValue || sameText(token, m_token.get()));
        if (!isAccepted) {
            ZLog(kTag, this, kZLogDebug, "wrong machine uid");
        } else {
            // The endpoint object is the stream's: keep a copy.
            ZRef<ZSocketEndpoint> from(ZConformsTo<ZSocketEndpoint>(sender->copy().get()));
            if (from && !isCandidate(from.get())) {
                ZLog(kTag, this, kZLogDebug, "This is new endpoint, not in candidates, adding");
                m_candidates.push_back(from);
                startResending();
            }
            if (from && std::none_of(m_peerEndpoints.begin(), m_peerEndpoints.end(),
                                     [&](const ZRef<ZSocketEndpoint>& e) { return e->isEqual(from.get()); }))
                m_peerEndpoints.push_back(from);
            m_peerSeen = true;
            if (isAck && from) {
                ZLog(kTag, this, kZLogDebug, "acked ep");
                removeRestartTimer();
                m_ackedEndpoint = from;
                ackObservers.fire(this, from.get());
            }
        }
    }
    // Only stop ends the reading (an observer may have called it).
    if (!m_stopped && m_udpStream)
        m_udpStream->readAsync(m_runLoop.get(), ZSelector::createWithMethod(this, &TLHyperP2P::didReadDatagram));
}

bool TLHyperP2P::isCandidate(const ZSocketEndpoint* endpoint) const {
    for (const auto& candidate : m_candidates)
        if (candidate->isEqual(endpoint))
            return true;
    return false;
}

// MARK: Sending

void TLHyperP2P::startConnectAttempts(const std::vector<ZRef<ZSocketEndpoint>>* candidates) {
    if (m_stopped)
        return;
    m_started = true;
    ZLog(kTag, this, kZLogDebug, "startConnectAttempts to:");
    if (candidates)
        for (const auto& candidate : *candidates)
            ZLog(kTag, this, kZLogDebug, "%s", Described(candidate.get()).c_str());
    else
        ZLog(kTag, this, kZLogDebug, "(null)");
    armRestartTimer();
    if (candidates)
        for (const auto& candidate : *candidates)
            if (candidate)
                m_candidates.push_back(candidate);
    startResending();
}

void TLHyperP2P::armRestartTimer() {
    removeRestartTimer();
    m_restartTimer = m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLHyperP2P::restartTimerFired),
                                         kRestartSeconds, /*repeats=*/false, "TLHyperP2P restart");
}

void TLHyperP2P::removeRestartTimer() {
    if (m_restartTimer >= 0)
        m_runLoop->removeTimer(m_restartTimer);
    m_restartTimer = -1;
}

void TLHyperP2P::startResending() {
    if (!m_started || m_stopped || m_resendTimer >= 0 || !m_udpSocket || m_candidates.empty())
        return;
    ZLog(kTag, this, kZLogDebug, "starting connect attempts");
    sendDatagram();
    m_resendTimer = m_runLoop->addTimer(ZSelector::createWithMethod(this, &TLHyperP2P::resendTimerFired),
                                        kResendSeconds, /*repeats=*/true, "TLHyperP2P resend");
}

void TLHyperP2P::resendTimerFired(ZRunLoop*, int64_t) {
    if (!m_stopped)
        sendDatagram();
}

void TLHyperP2P::sendDatagram() {
    ZRef<ZData> datagram;
    const ZResult made = TLHyperP2PDatagram::make(m_ownMachineUID.get(), m_peerSeen, m_token.get(), m_cryptor.get(),
                                                  m_blockSize, m_random.get(), datagram);
    if (made.failed()) {
        ZLog(kTag, this, kZLogDebug, "cannot make datagram: %d", made.code());
        return;
    }
    ZRef<ZSocketEndpoint> local = m_udpSocket->localEndpoint();
    for (const auto& candidate : m_candidates) {
        if (!local || familyOf(local.get()) != familyOf(candidate.get())) {
            ZLog(kTag, this, kZLogDebug, "Wrong socket address family %s", Described(candidate.get()).c_str());
            continue;
        }
        if (m_udpSocket->sendTo(datagram->bytes(), datagram->length(), 0, candidate.get()).failed())
            ZLog(kTag, this, kZLogDebug, "send datagram fail");
    }
}

// MARK: Ending

void TLHyperP2P::restartTimerFired(ZRunLoop*, int64_t) {
    m_restartTimer = -1;
    if (m_stopped)
        return;
    ZRef<TLHyperP2P> protect(this);
    stop();
    timeoutObservers.fire(this);
}

void TLHyperP2P::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    removeRestartTimer();
    if (m_resendTimer >= 0)
        m_runLoop->removeTimer(m_resendTimer);
    m_resendTimer = -1;
    if (m_udpStream)
        m_udpStream->stopReading();
    ZLog(kTag, this, kZLogDebug, "stopped P2P");
}
