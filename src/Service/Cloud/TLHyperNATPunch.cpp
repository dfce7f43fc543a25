#include "Service/Cloud/TLHyperNATPunch.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Messaging/ZIOUDPStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

Z_DEFINE_CLASS_NAME(TLHyperNATPunch);

namespace {

constexpr const char* kTag = TLHyperNATPunch::kLogTag;
constexpr char kPayload = '1';

}  // namespace

ZRef<TLHyperNATPunch> TLHyperNATPunch::create(ZSocketAddress* targetAddress, int32_t firstPort, int32_t portCount,
                                              ZServerSocket* udpSocket, int32_t ttl) {
    if (!targetAddress || !udpSocket || firstPort < 1 || portCount < 0 || portCount > 65536 - firstPort)
        return nullptr;
    ZRef<TLHyperNATPunch> punch(new TLHyperNATPunch);
    punch->m_endpoint = ZSocketEndpoint::endpointWithAddress(targetAddress, 0);
    if (!punch->m_endpoint)
        return nullptr;
    punch->m_firstPort = firstPort;
    punch->m_endPort = firstPort + portCount;
    punch->m_udpSocket.reset(udpSocket);
    punch->m_ttl = ttl;
    punch->m_nextPort = firstPort;
    return punch;
}

TLHyperNATPunch::~TLHyperNATPunch() { stop(); }

void* TLHyperNATPunch::conformsTo(ZClassName name) { return ZConformsToChain<TLHyperNATPunch, ZObject>(this, name); }

void TLHyperNATPunch::start(ZRunLoop* runLoop) {
    if (m_isStarted || !runLoop)
        return;
    m_isStarted = true;
    ZLog(kTag, this, kZLogDebug, "starting local NAT punch");
    int32_t original = 0;
    m_hasOriginalTTL = m_udpSocket->ttl(original).ok() && original > 0;
    if (m_hasOriginalTTL)
        m_originalTTL = original;
    else
        ZLog(kTag, this, kZLogDebug, "Failed to obtain original TTL value");
    m_udpStream = ZIOUDPStream::streamWithSocket(m_udpSocket.get());
    if (!m_udpStream) {
        finish();
        return;
    }
    // Only sends: the peer-to-peer exchange reads the same socket.
    m_udpStream->setRunLoop(runLoop);
    m_runLoop.reset(runLoop);
    m_nextPort = m_firstPort;
    walk();
}

void TLHyperNATPunch::punch(ZResult) {
    // A waiting send completed, whatever its result: on with the next port.
    walk();
}

void TLHyperNATPunch::nextPass() { walk(); }

void TLHyperNATPunch::walk() {
    ZRef<TLHyperNATPunch> protect(this);
    if (m_isFinished)
        return;
    if (m_udpSocket->setTTL(m_ttl).failed())
        ZLog(kTag, this, kZLogDebug, "Failed to set UDP TTL to %d", m_ttl);
    int32_t sentThisPass = 0;
    while (!m_isFinished && m_nextPort < m_endPort) {
        if (sentThisPass == kPortsPerPass) {
            // The loop's other work goes first; the datagrams it sends in
            // the meantime leave with the socket's own time-to-live. A zero
            // delay waits for the loop's next pass over its sources.
            restoreTTL();
            if (m_runLoop->performSelectorAfterDelay(ZSelector::createWithMethod(this, &TLHyperNATPunch::nextPass), 0)
                    .failed()) {
                ZLog(kTag, this, kZLogDebug, "cannot schedule the next pass, terminating");
                finish();
            }
            return;
        }
        m_endpoint->setPort(m_nextPort);
        const ZResult sent = m_udpStream->writeAsync(&kPayload, 1, m_endpoint.get(),
                                                     ZSelector::createWithMethod(this, &TLHyperNATPunch::punch));
        ++m_nextPort;
        ++sentThisPass;
        if (sent.code() == kZErrInProgress)
            return;  // the waiting datagram leaves with the walk's time-to-live
        if (sent.failed()) {
            ZLog(kTag, this, kZLogDebug, "err %d, terminating", sent.code());
            finish();
            return;
        }
    }
    if (!m_isFinished) {
        ZLog(kTag, this, kZLogDebug, "finished local NAT punch");
        finish();
    }
}

void TLHyperNATPunch::stop() {
    if (m_isStarted && !m_isFinished)
        finish();
}

void TLHyperNATPunch::finish() {
    m_isFinished = true;
    m_runLoop = nullptr;
    if (m_udpStream)
        m_udpStream->stopWriting();
    restoreTTL();
}

void TLHyperNATPunch::restoreTTL() {
    if (m_hasOriginalTTL && m_udpSocket->setTTL(m_originalTTL).failed())
        ZLog(kTag, this, kZLogInfo, "Failed to set UDP TTL back to %d", m_originalTTL);
}
