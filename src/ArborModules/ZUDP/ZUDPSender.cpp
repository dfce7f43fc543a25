#include "ArborModules/ZUDP/ZUDPSender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "ArborModules/ZUDP/ZUDPCC.h"
#include "ArborModules/ZUDP/ZUDPClock.h"
#include "ArborModules/ZUDP/ZUDPDestStream.h"

Z_DEFINE_CLASS_NAME(ZUDPSender);

namespace {

constexpr const char* kLogTag = "ZUDPSender";

constexpr double kBusyWait = 0.001;   // seconds between cycles while sending
constexpr double kIdleWait = 0.1;     // seconds between cycles otherwise
constexpr double kDrainPoll = 0.01;   // seconds between looks of waitUntilDrained
constexpr int32_t kHighPriority = 8;  // streams above it are served first
constexpr size_t kMaxPooledPackets = 256;
// The largest interval the restart of the timers starts from: at least one
// doubling is left before the interval reaches the failure limit.
constexpr double kMaxRestartInterval = ZUDPSender::kMaxRetransmissionInterval / 2;

}  // namespace

// ---------------------------------------------------------------- life cycle

ZUDPSender::ZUDPSender() = default;

ZUDPSender::~ZUDPSender() {
    for (ZUDPPacket* packet : m_queue)
        delete packet;
    for (ZUDPPacket* packet : m_pool)
        delete packet;
    delete m_pendingAck;
    delete m_keepAlive;
    delete m_connectRequest;
}

ZRef<ZUDPSender> ZUDPSender::create(ZServerSocket* udpSocket, ZSocketEndpoint* peer, uint32_t datagramSize,
                                    uint32_t peerReceiveSpace, ZUDPClock* clock) {
    if (!udpSocket || !peer)
        return nullptr;
    // A data packet's payload must fit a packet record; the header needs room.
    if (datagramSize < 64 || datagramSize > kZUDPPayloadCapacity + 6)
        return nullptr;
    ZRef<ZUDPSender> sender(new ZUDPSender);
    sender->m_socket.reset(udpSocket);
    sender->m_peer.reset(peer);
    sender->m_clock = clock ? ZRef<ZUDPClock>(clock) : ZUDPClock::systemClock();
    sender->m_wakeEvent = ZWaitHandle::create();
    sender->m_cc = ZUDPCC::create();
    sender->m_pendingAck = new ZUDPPacket;
    sender->m_keepAlive = new ZUDPPacket;
    if (!sender->m_clock || !sender->m_wakeEvent || !sender->m_cc)
        return nullptr;
    sender->m_cc->init(peerReceiveSpace, datagramSize);
    sender->m_datagramSize = datagramSize;
    sender->m_peerFreeSpace = peerReceiveSpace;
    sender->m_keepAlive->reset();
    sender->m_keepAlive->type = kZUDPData;
    sender->m_creationTime = sender->m_clock->now();
    return sender;
}

void* ZUDPSender::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZUDPSender*>(this);
    return ZObject::conformsTo(name);
}

ZResult ZUDPSender::start() {
    Lock lock(m_lock);
    if (m_stopped)
        return kZErrCancelled;
    if (m_started)
        return kZOK;
    ZRef<ZThread> thread;
    // Registered: the thread keeps the sender alive until its body returns,
    // so a failure observer on the thread may drop the last other reference.
    ZResult result = ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZUDPSender::timerThread),
                                              "ZUDPSender", /*registered=*/true);
    if (result.failed())
        return result;
    m_thread = thread;
    // The timers count from the start, not from whenever the thread first runs.
    restartTimersLocked(m_clock->now());
    result = thread->start();
    if (result.failed()) {
        m_thread = nullptr;
        return result;
    }
    m_started = true;
    return kZOK;
}

void ZUDPSender::stop() {
    ZRef<ZThread> thread;
    bool isFirst = false;
    {
        Lock lock(m_lock);
        isFirst = !m_stopped;
        if (isFirst) {
            ZLog(kLogTag, this, 3, "stopping sender");
            m_stopped = true;
            if (m_thread)
                m_thread->cancel();
            m_wakeEvent->signal();
            for (auto& stream : m_streams)
                stream->cancel();
        }
        thread = m_thread;
    }
    // The thread takes the lock in every cycle: wait for it without the lock.
    // A failure observer may call stop on the thread itself, which must not
    // wait for its own end; a later stop from elsewhere does.
    if (thread && thread != ZThread::currentThread())
        (void)thread->join();  // nothing more to do if the join fails
    if (isFirst)
        ZLog(kLogTag, this, 3, "stopped sender");
}

void ZUDPSender::addFailureObserver(ZRef<ZSelector> observer) {
    if (!observer)
        return;
    Lock lock(m_lock);
    m_failureObservers.push_back(std::move(observer));
}

void ZUDPSender::notifyFailure(ZResult code) {
    std::vector<ZRef<ZSelector>> observers;
    {
        Lock lock(m_lock);
        if (ZThread::isCurrentThreadCancelled() || m_stopped)
            return;
        observers = m_failureObservers;
    }
    for (auto& observer : observers)
        observer->perform(code);
}

// ---------------------------------------------------------------- thread

void ZUDPSender::timerThread() {
    ZResult failure = kZOK;
    {
        Lock lock(m_lock);
        for (;;) {
            // Reset before the cycle's work: work that arrives during the
            // cycle sets the event again and is not slept through.
            m_wakeEvent->reset();
            if (ZThread::isCurrentThreadCancelled())
                break;
            const double now = m_clock->now();

            // Connect requests, 0.5 s apart.
            if (m_connectRequest && now >= m_nextConnectTime) {
                if (m_connectAttempts >= kConnectAttempts) {
                    ZLog(kLogTag, this, 3, "max connect attempts, failing");
                    failure = kZErrHostDown;
                    break;
                }
                m_connectRequest->transmissionId = m_nextTransmissionId++;
                ZResult result = writeDatagramLocked(*m_connectRequest);
                if (result.code() == kZErrInProgress)
                    ZLog(kLogTag, this, 3, "connect write in progress");
                else if (result.failed())
                    ZLog(kLogTag, this, 3, "connect write fail, EPIC");
                ++m_connectAttempts;
                m_nextConnectTime = now + kConnectInterval;
            }

            // A delayed acknowledgement whose time has come.
            if (m_ackPending && m_lastAckTime >= 0 && now - m_lastAckTime > kAckDelay)
                // A lost acknowledgement is repeated by the peer's retransmission.
                (void)sendAckLocked(*m_pendingAck, now);

            // Retransmission timer.
            if (m_retransmissionDeadline >= 0 && now >= m_retransmissionDeadline) {
                if (m_retransmissionInterval >= kMaxRetransmissionInterval) {
                    ZLog(kLogTag, this, 3, "fail timer fail, EPIC FAIL");
                    failure = kZErrTimeout;
                    break;
                }
                m_cc->resetWindow();
                ZUDPPacket* first = nullptr;
                for (ZUDPPacket* packet : m_queue) {
                    if (packet->type == kZUDPData && !packet->acknowledged) {
                        first = packet;
                        break;
                    }
                }
                if (first) {
                    ZResult result = sendFastRetransmitLocked(first, now);
                    if (result.failed()) {
                        ZLog(kLogTag, this, 3, "sendWindow failure %d", result.code());
                        failure = result;
                        break;
                    }
                }
                markLostMessagesLocked();
                (void)sendShiftSeqIfNeededLocked(now);  // lost like any datagram: the next timeout sends it again
                m_retransmissionInterval *= 2;
                m_retransmissionDeadline = now + m_retransmissionInterval;
            }

            // Keep-alive while nothing is in flight.
            if (m_keepAliveDeadline >= 0 && now >= m_keepAliveDeadline) {
                if (m_keepAliveMisses > kKeepAliveMisses) {
                    ZLog(kLogTag, this, 3, "keep alive fail, EPIC FAIL");
                    failure = kZErrTimeout;
                    break;
                }
                ++m_keepAliveMisses;
                bool failed = false;
                (void)sendKeepAliveLocked(now, failed);  // the outcome comes back in failed
                if (failed) {
                    failure = kZErrTimeout;
                    break;
                }
                m_keepAliveDeadline = now + kKeepAliveInterval;
            }

            uint32_t sent = 0;
            ZResult result = sendWindowLocked(now, sent);
            if (result.failed()) {
                ZLog(kLogTag, this, 3, "sendWindow failure %d", result.code());
                failure = result;
                break;
            }
            if (sent > 0)
                restartTimersLocked(now);

            double wait = sent > 0 ? kBusyWait : kIdleWait;
            if (m_ackPending && m_lastAckTime >= 0) {
                // Wake when the pending acknowledgement is due, not up to an
                // idle cycle later.
                wait = std::min(wait, std::max(kBusyWait, m_lastAckTime + kAckDelay - now + kBusyWait));
            }
            lock.unlock();
            (void)m_wakeEvent->wait(wait);  // the loop checks its deadlines itself
            lock.lock();
        }
    }
    if (failure.failed())
        notifyFailure(failure);
}

void ZUDPSender::restartTimersLocked(double now) {
    m_keepAliveDeadline = -1;
    if (!m_queue.empty()) {
        // 1 s, or twice the retransmission time-out on a slower link, so that
        // a long round trip alone does not expire the timer.
        m_retransmissionInterval = std::clamp(2 * m_rto, kMinRetransmissionInterval, kMaxRestartInterval);
        m_retransmissionDeadline = now + m_retransmissionInterval;
    } else {
        m_keepAliveMisses = 0;
        m_keepAliveDeadline = now + kKeepAliveInterval;
        m_retransmissionDeadline = -1;
    }
}

uint32_t ZUDPSender::maxSegmentSizeLocked() const { return ZUDPMaxSegmentSize(m_datagramSize, m_cryptor != nullptr); }

uint32_t ZUDPSender::fragmentSizeLocked() const { return ZUDPFragmentSize(m_datagramSize, m_cryptor != nullptr); }

bool ZUDPSender::hasAllowanceLocked() {
    // The congestion window is tested before each datagram, so bytes in
    // flight pass it by at most one packet. The peer's free space is not
    // passed: a packet goes only when a whole segment still fits, except for
    // the one packet that probes a closed window when nothing is in flight.
    if (m_bytesInFlight >= m_cc->window())
        return false;
    return m_bytesInFlight == 0 || m_bytesInFlight + maxSegmentSizeLocked() <= m_peerFreeSpace;
}

ZResult ZUDPSender::sendWindowLocked(double now, uint32_t& sent) {
    sent = 0;
    // Packets waiting to be sent again, or never sent, first.
    for (size_t i = 0; i < m_queue.size() && sent < kDatagramsPerCycle && hasAllowanceLocked(); ++i) {
        ZUDPPacket* packet = m_queue[i];
        if (packet->acknowledged || packet->inFlight)
            continue;
        if (packet->isMessage() && packet->lossCount > 0)
            continue;  // lost messages are not sent again
        ZResult result = sendPacketLocked(packet, now);
        if (result.ok())
            ++sent;
        else if (result.code() != kZErrInProgress)
            return result;
    }
    // Then new stream bytes.
    while (sent < kDatagramsPerCycle && hasAllowanceLocked()) {
        ZUDPPacket* packet = takeNewDataLocked(now);
        if (!packet)
            break;
        ZResult result = sendPacketLocked(packet, now);
        if (result.ok()) {
            ++sent;
        } else if (result.code() == kZErrInProgress) {
            // The socket is full: the packet waits in the queue, and no more
            // stream bytes are taken until it can go.
            break;
        } else {
            return result;
        }
    }
    return kZOK;
}

ZUDPPacket* ZUDPSender::takeNewDataLocked(double now) {
    if (m_queue.size() >= kMaxQueuedPackets)
        return nullptr;
    const size_t count = m_streams.size();
    if (count == 0)
        return nullptr;
    // Streams of high priority first, round robin among them.
    for (size_t k = 0; k < count; ++k) {
        const size_t index = (m_priorityPosition + k) % count;
        ZUDPDestStream* stream = m_streams[index].get();
        if (stream->priority() <= kHighPriority)
            continue;
        if (ZUDPPacket* packet = takeFromStreamLocked(stream, now)) {
            m_priorityPosition = (index + 1) % count;
            return packet;
        }
    }
    // Then every stream, round robin.
    for (size_t k = 0; k < count; ++k) {
        const size_t index = (m_generalPosition + k) % count;
        if (ZUDPPacket* packet = takeFromStreamLocked(m_streams[index].get(), now)) {
            m_generalPosition = (index + 1) % count;
            return packet;
        }
    }
    return nullptr;
}

ZUDPPacket* ZUDPSender::takeFromStreamLocked(ZUDPDestStream* stream, double now) {
    if (stream->bufferedBytes() == 0)
        return nullptr;
    ZUDPPacket* packet = newPacketLocked();
    if (!packet)
        return nullptr;
    const uint64_t taken = stream->take(packet->payload, maxSegmentSizeLocked());
    if (taken == 0) {
        recyclePacketLocked(packet);
        return nullptr;
    }
    packet->type = kZUDPData;
    packet->sequence = m_nextSequence++;
    packet->channel = static_cast<uint16_t>(stream->channel());
    packet->transmissionId = 0;
    packet->payloadLength = static_cast<uint32_t>(taken);
    packet->queueingTime = now;
    m_queue.push_back(packet);
    m_bytesTaken += taken;
    return packet;
}

// ---------------------------------------------------------------- sending

ZResult ZUDPSender::writeDatagramLocked(const ZUDPPacket& packet) {
    uint32_t length = 0;
    ZResult result =
        m_cryptor ? ZUDPPacket::writeEncrypted(packet, m_datagram, sizeof(m_datagram), length, m_cryptor.get())
                  : ZUDPPacket::writePlain(packet, m_datagram, sizeof(m_datagram), length);
    if (result.failed()) {
        ZLog(kLogTag, this, 3, "packetize %d error %d", packet.type, result.code());
        return result;
    }
    result = m_socket->sendTo(m_datagram, length, 0, m_peer.get());
    if (result.code() == kZErrBufferFull || result.code() == kZErrInProgress)
        return kZErrInProgress;
    if (result.failed())
        ZLog(kLogTag, this, 3, "failed write UDP %d sz %d target %N", result.code(), length, m_peer.get());
    return result;
}

// Writes a sequenced packet under the next transmission id; on success it is
// in flight from now. A failed write leaves the packet as it was.
ZResult ZUDPSender::transmitLocked(ZUDPPacket* packet, double now) {
    const uint16_t previousId = packet->transmissionId;
    packet->transmissionId = m_nextTransmissionId;
    ZResult result = writeDatagramLocked(*packet);
    if (result.failed()) {
        packet->transmissionId = previousId;
        return result;
    }
    packet->lastTransmissionTime = now;
    ++m_nextTransmissionId;
    if (!packet->inFlight) {
        packet->inFlight = true;
        m_bytesInFlight += packet->payloadLength;
    }
    return kZOK;
}

ZResult ZUDPSender::sendPacketLocked(ZUDPPacket* packet, double now) {
    ZResult result = transmitLocked(packet, now);
    if (result.failed() && result.code() != kZErrInProgress)
        ZLog(kLogTag, this, 3, "write packet fail %d", result.code());
    return result;
}

ZResult ZUDPSender::sendFastRetransmitLocked(ZUDPPacket* packet, double now) {
    ZResult result = transmitLocked(packet, now);
    if (result.ok())
        return kZOK;
    // Out of flight, the next window pass sends it.
    leaveFlightLocked(packet);
    if (result.code() == kZErrInProgress) {
        ZLog(kLogTag, this, 3, "can't send FR now, postponing");
        return kZOK;
    }
    ZLog(kLogTag, this, 3, "send FR failed %d", result.code());
    return result;
}

ZResult ZUDPSender::sendKeepAliveLocked(double now, bool& failed) {
    failed = false;
    m_keepAlive->transmissionId = m_nextTransmissionId;
    ZResult result = writeDatagramLocked(*m_keepAlive);
    if (result.code() == kZErrInProgress) {
        ZLog(kLogTag, this, 3, "keep alive can't write, in progress");
        return result;
    }
    if (result.failed()) {
        ZLog(kLogTag, this, 3, "keep alive send fail, EPIC FAIL");
        failed = true;
        return result;
    }
    ++m_nextTransmissionId;
    m_keepAliveDeadline = now + kKeepAliveInterval;
    return kZOK;
}

ZResult ZUDPSender::sendAckLocked(ZUDPPacket& ack, double now) {
    ack.setAckTime(now - m_creationTime);
    ZResult result = writeDatagramLocked(ack);
    if (result.ok()) {
        m_ackPending = false;
        m_lastAckCumulative = static_cast<uint16_t>(ack.cumulativeSequence);
        m_lastAckTime = now;
    } else if (result.code() == kZErrInProgress) {
        ZLog(kLogTag, this, 3, "in progress on ack");
    }
    return result;
}

ZResult ZUDPSender::sendShiftSeqIfNeededLocked(double now) {
    uint16_t target = m_lastCumulative;
    bool isSkipping = false;
    for (ZUDPPacket* packet : m_queue) {
        if (!packet->isMessage()) {
            // Stream bytes the peer has not acknowledged must still arrive:
            // the shift never passes them.
            if (!packet->acknowledged)
                break;
            continue;
        }
        if (isSkipping) {
            // The rest of a message whose earlier fragment was lost is of no
            // use to the peer: it is not sent again.
            ++packet->lossCount;
            if (packet->type == kZUDPMessageLast) {
                target = packet->sequence;
                isSkipping = false;
            }
            continue;
        }
        if (packet->lossCount == 0)
            continue;
        target = packet->sequence;
        if (packet->type == kZUDPMessageFirst || packet->type == kZUDPMessageMiddle)
            isSkipping = true;
    }
    if (!ZUDPIsAfter(target, m_lastCumulative))
        return kZOK;
    ZLog(kLogTag, this, 3, "sending shiftseq %d", target);
    ZUDPPacket shift;
    shift.reset();
    shift.type = kZUDPShiftSequence;
    shift.sequence = target;
    shift.transmissionId = m_nextTransmissionId;
    ZResult result = writeDatagramLocked(shift);
    if (result.ok())
        ++m_nextTransmissionId;
    return result;
}

void ZUDPSender::markLostMessagesLocked() {
    for (ZUDPPacket* packet : m_queue) {
        if (packet->isMessage() && packet->inFlight) {
            ++packet->lossCount;
            leaveFlightLocked(packet);
        }
    }
}

void ZUDPSender::leaveFlightLocked(ZUDPPacket* packet) {
    if (!packet->inFlight)
        return;
    packet->inFlight = false;
    m_bytesInFlight -= packet->payloadLength;
}

// ---------------------------------------------------------------- connecting

void ZUDPSender::startConnect(uint32_t receiveSpace) {
    Lock lock(m_lock);
    if (!m_connectRequest) {
        m_connectRequest = new ZUDPPacket;
    }
    m_connectRequest->reset();
    m_connectRequest->type = kZUDPConnectRequest;
    std::memcpy(m_connectRequest->magic, kZUDPMagic, sizeof(m_connectRequest->magic));
    m_connectRequest->receiveSpace = receiveSpace;
    m_connectAttempts = 0;
    m_nextConnectTime = m_clock->now();
    m_wakeEvent->signal();
}

void ZUDPSender::stopConnecting() {
    Lock lock(m_lock);
    delete m_connectRequest;
    m_connectRequest = nullptr;
}

void ZUDPSender::setThreshold(int64_t peerReceiveSpace) {
    Lock lock(m_lock);
    m_cc->setThresholdFromWindow(peerReceiveSpace);
}

// ---------------------------------------------------------------- streams and messages

ZRef<ZUDPDestStream> ZUDPSender::streamForChannel(uint32_t channel, ZCondition* writeCondition, uint64_t capacity) {
    Lock lock(m_lock);
    if (m_stopped || channel > 255)
        return nullptr;
    for (auto& stream : m_streams) {
        if (stream->channel() == channel)
            return stream;
    }
    ZRef<ZUDPDestStream> stream = ZUDPDestStream::create(channel, m_wakeEvent.get(), writeCondition, capacity);
    if (!stream)
        return nullptr;
    m_streams.push_back(stream);
    return stream;
}

ZResult ZUDPSender::queueMessage(uint32_t channel, const void* bytes, uint64_t length, uint32_t duration) {
    (void)duration;
    if (length == 0)
        return kZOK;
    if (!bytes || channel > 0xFFFF)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    const uint64_t fragment = fragmentSizeLocked();
    const uint64_t count = (length + fragment - 1) / fragment;
    if (count > kMaxQueuedPackets - std::min(m_queue.size(), kMaxQueuedPackets)) {
        ZLog(kLogTag, this, 3, "message of %llu bytes does not fit the queue, dropping", length);
        return kZErrBufferFull;
    }
    std::vector<ZUDPPacket*> fragments;
    fragments.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        ZUDPPacket* packet = newPacketLocked();
        if (!packet) {
            for (ZUDPPacket* made : fragments)
                recyclePacketLocked(made);
            return kZErrFail;
        }
        fragments.push_back(packet);
    }
    const double now = m_clock->now();
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    for (uint64_t i = 0; i < count; ++i) {
        ZUDPPacket* packet = fragments[i];
        const uint64_t size = std::min(fragment, length);
        if (count == 1)
            packet->type = kZUDPMessageWhole;
        else if (i == 0)
            packet->type = kZUDPMessageFirst;
        else if (i + 1 == count)
            packet->type = kZUDPMessageLast;
        else
            packet->type = kZUDPMessageMiddle;
        packet->sequence = m_nextSequence++;
        packet->channel = static_cast<uint16_t>(channel);
        packet->transmissionId = 0;
        packet->lossCount = 0;
        packet->queueingTime = now;
        std::memcpy(packet->payload, next, size);
        packet->payloadLength = static_cast<uint32_t>(size);
        next += size;
        length -= size;
        m_queue.push_back(packet);
    }
    m_wakeEvent->signal();
    return kZOK;
}

// ---------------------------------------------------------------- acknowledgements we send

ZResult ZUDPSender::queueAck(ZUDPPacket& ack, bool immediate, bool windowUpdate) {
    Lock lock(m_lock);
    const double now = m_clock->now();
    ack.type = kZUDPAck;
    if (!windowUpdate)
        m_lastArrivalTime = now;
    ack.setArrivalTime(m_lastArrivalTime >= 0 ? m_lastArrivalTime - m_creationTime : 0);
    const uint16_t advance = static_cast<uint16_t>(static_cast<uint16_t>(ack.cumulativeSequence) - m_lastAckCumulative);
    const bool canDelay = !immediate && m_lastAckTime >= 0 && now - m_lastAckTime <= kAckDelay && advance <= 2 &&
                          (ack.payloadLength == 0 || windowUpdate);
    if (canDelay) {
        m_pendingAck->copyFrom(ack);
        m_ackPending = true;
        return kZOK;
    }
    ZResult result = sendAckLocked(ack, now);
    if (result.code() == kZErrInProgress) {
        ZLog(kLogTag, this, 3, "can't send ack now, in progress, pending");
        m_pendingAck->copyFrom(ack);
        m_ackPending = true;
    }
    return kZOK;
}

// ---------------------------------------------------------------- acknowledgements we receive

uint32_t ZUDPSender::queueOffsetLocked(uint16_t sequence) const {
    return static_cast<uint16_t>(sequence - m_queue.front()->sequence);
}

ZResult ZUDPSender::checkAckLocked(const ZUDPPacket& ack, size_t& removable) {
    const uint16_t cumulative = static_cast<uint16_t>(ack.cumulativeSequence);
    removable = 0;
    while (removable < m_queue.size() && !ZUDPIsAfter(m_queue[removable]->sequence, cumulative))
        ++removable;
    if (ack.payloadLength == 0)
        return kZOK;
    // Whole pairs of 16-bit values only.
    if (ack.payloadLength % 4 != 0) {
        ZLog(kLogTag, this, 3, "uneven indexes, broken packet, failing");
        return kZErrFail;
    }
    const size_t remaining = m_queue.size() - removable;
    if (remaining == 0) {
        ZLog(kLogTag, this, 3, "queue empty, failing");
        return kZErrFail;
    }
    // Every range must lie within the queue as it stands once the cumulative
    // part is taken off, first before last: a reversed pair would otherwise
    // stand for a run of tens of thousands of packets.
    const uint16_t base = m_queue[removable]->sequence;
    const uint32_t values = ack.rangeValueCount();
    for (uint32_t i = 0; i + 1 < values; i += 2) {
        const uint32_t first = static_cast<uint16_t>(ack.rangeValue(i) - base);
        const uint32_t last = static_cast<uint16_t>(ack.rangeValue(i + 1) - base);
        if (first >= remaining || last >= remaining || last < first) {
            ZLog(kLogTag, this, 3, "bad ack packet index, failing");
            return kZErrFail;
        }
    }
    return kZOK;
}

void ZUDPSender::processCumulativeLocked(const ZUDPPacket& ack, double now, double holdTime,
                                         int64_t& acknowledged) {
    const uint16_t cumulative = static_cast<uint16_t>(ack.cumulativeSequence);
    const uint16_t echo = static_cast<uint16_t>(ack.echoedTransmissionId);
    m_lastCumulative = cumulative;
    m_lastEcho = echo;
    double sample = 0;
    while (!m_queue.empty() && !ZUDPIsAfter(m_queue.front()->sequence, cumulative)) {
        ZUDPPacket* packet = m_queue.front();
        m_queue.pop_front();
        // A packet acknowledged through a range was counted, and timed, then.
        if (packet->inFlight && !packet->acknowledged)
            acknowledged += packet->payloadLength;
        leaveFlightLocked(packet);
        if (!packet->acknowledged && packet->transmissionId == echo && packet->lastTransmissionTime > 0)
            sample = now - packet->lastTransmissionTime - holdTime;
        recyclePacketLocked(packet);
    }
    updateRTTLocked(sample);
}

void ZUDPSender::processAckRangesLocked(const ZUDPPacket& ack, double now, double holdTime,
                                        int64_t& acknowledged) {
    const uint32_t values = ack.rangeValueCount();
    if (values == 0 || m_queue.empty())
        return;
    const uint16_t echo = static_cast<uint16_t>(ack.echoedTransmissionId);
    ZUDPPacket* highest = nullptr;
    uint32_t highestOffset = 0;
    for (uint32_t i = 0; i + 1 < values; i += 2) {
        const uint32_t first = queueOffsetLocked(ack.rangeValue(i));
        const uint32_t last = queueOffsetLocked(ack.rangeValue(i + 1));
        // Checked: first <= last < the queue's length.
        for (uint32_t offset = first; offset <= last; ++offset) {
            ZUDPPacket* packet = m_queue[offset];
            if (packet->acknowledged)
                continue;
            packet->acknowledged = true;
            leaveFlightLocked(packet);
            acknowledged += packet->payloadLength;
            if (!highest || offset > highestOffset) {
                highest = packet;
                highestOffset = offset;
            }
        }
    }
    if (highest && highest->transmissionId == echo && highest->lastTransmissionTime > 0)
        updateRTTLocked(now - highest->lastTransmissionTime - holdTime);
}

void ZUDPSender::declareLostLocked(ZUDPPacket* packet, double now, bool& retransmitted, uint64_t& lostCount) {
    if (packet->lossCount == 0)
        ++lostCount;
    ++packet->lossCount;
    if (packet->type == kZUDPData && !retransmitted) {
        retransmitted = true;
        (void)sendFastRetransmitLocked(packet, now);  // lost like any datagram: the retransmission timer covers it
        return;
    }
    // Data goes out again with the next window pass; messages do not.
    leaveFlightLocked(packet);
}

ZResult ZUDPSender::processLossLocked(const ZUDPPacket& ack, double now, bool& showsLoss, uint64_t& lostCount,
                                      uint16_t& recoveryCandidate) {
    const uint16_t cumulative = static_cast<uint16_t>(ack.cumulativeSequence);
    const uint16_t echo = static_cast<uint16_t>(ack.echoedTransmissionId);
    showsLoss = false;
    lostCount = 0;
    recoveryCandidate = cumulative;
    bool retransmitted = false;
    const uint32_t values = ack.rangeValueCount();
    if (values > 0) {
        if (m_queue.empty()) {
            ZLog(kLogTag, this, 3, "queue empty on loss, failing");
            return kZErrFail;
        }
        // The gaps: from just after the cumulative sequence to the first
        // range, then between ranges. The cumulative part was taken off, so
        // the queue starts after it.
        uint32_t gapStart = 0;
        for (uint32_t i = 0; i + 1 < values; i += 2) {
            const uint32_t first = queueOffsetLocked(ack.rangeValue(i));
            const uint32_t last = queueOffsetLocked(ack.rangeValue(i + 1));
            if (first >= m_queue.size() || last >= m_queue.size()) {
                ZLog(kLogTag, this, 3, "bad loss packet index, dropping");
                return kZErrFail;
            }
            for (uint32_t offset = gapStart; offset < first; ++offset) {
                ZUDPPacket* packet = m_queue[offset];
                if (packet->acknowledged)
                    continue;
                showsLoss = true;
                recoveryCandidate = packet->sequence;
                if (ZUDPIsBefore(packet->transmissionId, echo))
                    declareLostLocked(packet, now, retransmitted, lostCount);
            }
            gapStart = std::max(gapStart, last + 1);
        }
    }
    // Whatever is still in flight and went out before the packet that caused
    // this acknowledgement did not arrive either.
    for (ZUDPPacket* packet : m_queue) {
        if (!packet->inFlight || !ZUDPIsBefore(packet->transmissionId, echo))
            continue;
        declareLostLocked(packet, now, retransmitted, lostCount);
        if (ZUDPIsAfter(packet->sequence, recoveryCandidate))
            recoveryCandidate = packet->sequence;
    }
    return kZOK;
}

void ZUDPSender::updateRTTLocked(double sample) {
    if (!(sample > 0))
        return;
    if (!m_hasRTTSample) {
        m_smoothedRTT = sample;
        m_rttVariation = sample / 2;
        m_hasRTTSample = true;
    } else {
        m_rttVariation = 0.75 * m_rttVariation + 0.25 * std::fabs(m_smoothedRTT - sample);
        m_smoothedRTT = 0.875 * m_smoothedRTT + 0.125 * sample;
    }
    m_rto = m_smoothedRTT + 4 * m_rttVariation;
    m_retransmissionInterval = 2 * m_rto > m_retransmissionInterval ? 2 * m_rto : kMinRetransmissionInterval;
}

void ZUDPSender::handleAck(const ZUDPPacket& ack) {
    if (ack.type != kZUDPAck)
        return;
    Lock lock(m_lock);
    const double now = m_clock->now();
    const uint16_t echo = static_cast<uint16_t>(ack.echoedTransmissionId);
    if (ZUDPIsBefore(echo, m_lastEcho)) {
        ZLog(kLogTag, this, 3, "dropping unordered loss %d, cum ts %d", echo, m_lastEcho);
        return;
    }
    size_t removable = 0;
    if (checkAckLocked(ack, removable).failed()) {
        ZLog(kLogTag, this, 3, "bad ack packet, skipping");
        return;
    }
    m_peerFreeSpace = ack.freeSpace;
    // How long the peer held the packet before acknowledging it; a peer's
    // clock that runs backwards counts as no time.
    const uint32_t held = ack.ackMilliseconds - ack.arrivalMilliseconds;
    const double holdTime = held < 0x80000000u ? held / 1000.0 : 0.0;

    int64_t acknowledged = 0;
    processCumulativeLocked(ack, now, holdTime, acknowledged);
    int64_t rangeAcknowledged = 0;
    processAckRangesLocked(ack, now, holdTime, rangeAcknowledged);
    bool showsLoss = false;
    uint64_t lostCount = 0;
    uint16_t candidate = 0;
    if (processLossLocked(ack, now, showsLoss, lostCount, candidate).failed()) {
        ZLog(kLogTag, this, 3, "bad ack packet, skipping");
        return;
    }

    const uint16_t cumulative = static_cast<uint16_t>(ack.cumulativeSequence);
    if (m_inRecovery) {
        // The window was cut for this loss already; it stays until the peer
        // has everything up to the recovery point.
        if (!ZUDPIsAfter(m_recoveryPoint, cumulative)) {
            m_inRecovery = false;
            m_cc->resetAckCounter();
        }
    } else if (!showsLoss) {
        m_cc->onAck(acknowledged + rangeAcknowledged, m_bytesInFlight, m_smoothedRTT, now);
    } else {
        if (lostCount < 5) {
            m_inRecovery = true;
            m_recoveryPoint = candidate;
        }
        m_cc->onLoss(static_cast<int64_t>(lostCount));
    }
    if (showsLoss)
        (void)sendShiftSeqIfNeededLocked(now);  // lost like any datagram: the next timeout sends it again
    restartTimersLocked(now);
    m_wakeEvent->signal();
}

// ---------------------------------------------------------------- encryption, draining, info

ZResult ZUDPSender::setEncryptionKey(ZData* key) {
    Lock lock(m_lock);
    if (!key) {
        m_key = nullptr;
        m_cryptor = nullptr;
        return kZOK;
    }
    if (key->length() < 16)
        return kZErrInvalidArguments;
    ZRef<ZAESCryptorCBC> cryptor = ZAESCryptorCBC::cryptorWithKey(key->bytes(), 128, kZUDPInitVector);
    if (!cryptor)
        return kZErrFail;
    m_key.reset(key);
    m_cryptor = cryptor;
    return kZOK;
}

bool ZUDPSender::isThreadGoneLocked() {
    return !m_thread || m_stopped || m_thread->isCancelled() || m_thread->isFinished();
}

uint64_t ZUDPSender::bufferedStreamBytesLocked() {
    uint64_t total = 0;
    for (auto& stream : m_streams)
        total += stream->bufferedBytes();
    return total;
}

void ZUDPSender::waitUntilDrained() {
    for (;;) {
        {
            Lock lock(m_lock);
            if (isThreadGoneLocked() || bufferedStreamBytesLocked() == 0)
                break;
        }
        ZThread::sleep(kDrainPoll);
    }
    for (;;) {
        {
            Lock lock(m_lock);
            if (isThreadGoneLocked() || m_queue.empty())
                return;
        }
        ZThread::sleep(kDrainPoll);
    }
}

ZNetworkRateInfo ZUDPSender::networkRateInfo() {
    Lock lock(m_lock);
    ZNetworkRateInfo info;
    if (m_hasRTTSample && m_smoothedRTT > 0) {
        info.rtt = static_cast<int64_t>(m_smoothedRTT * 1e6);
        info.rate = static_cast<int64_t>(static_cast<double>(m_cc->window()) / m_smoothedRTT);
    }
    info.pending = static_cast<int64_t>(bufferedStreamBytesLocked());
    info.time = ZMonotonicMicroseconds();
    return info;
}

uint64_t ZUDPSender::bytesTaken() {
    Lock lock(m_lock);
    return m_bytesTaken;
}

// ---------------------------------------------------------------- packet records

ZUDPPacket* ZUDPSender::newPacketLocked() {
    ZUDPPacket* packet = nullptr;
    if (!m_pool.empty()) {
        packet = m_pool.back();
        m_pool.pop_back();
    } else {
        packet = new ZUDPPacket;
    }
    packet->reset();
    return packet;
}

void ZUDPSender::recyclePacketLocked(ZUDPPacket* packet) {
    if (m_pool.size() < kMaxPooledPackets)
        m_pool.push_back(packet);
    else
        delete packet;
}

// ---------------------------------------------------------------- read-only state

int64_t ZUDPSender::bytesInFlight() {
    Lock lock(m_lock);
    return m_bytesInFlight;
}

size_t ZUDPSender::queuedPacketCount() {
    Lock lock(m_lock);
    return m_queue.size();
}

size_t ZUDPSender::inFlightCount() {
    Lock lock(m_lock);
    size_t count = 0;
    for (ZUDPPacket* packet : m_queue)
        count += packet->inFlight ? 1 : 0;
    return count;
}

int64_t ZUDPSender::congestionWindow() {
    Lock lock(m_lock);
    return m_cc->window();
}

int64_t ZUDPSender::slowStartThreshold() {
    Lock lock(m_lock);
    return m_cc->slowStartThreshold();
}

int64_t ZUDPSender::peerFreeSpace() {
    Lock lock(m_lock);
    return m_peerFreeSpace;
}

double ZUDPSender::smoothedRTT() {
    Lock lock(m_lock);
    return m_smoothedRTT;
}

double ZUDPSender::rttVariation() {
    Lock lock(m_lock);
    return m_rttVariation;
}

double ZUDPSender::rto() {
    Lock lock(m_lock);
    return m_rto;
}

double ZUDPSender::retransmissionInterval() {
    Lock lock(m_lock);
    return m_retransmissionInterval;
}

bool ZUDPSender::isInRecovery() {
    Lock lock(m_lock);
    return m_inRecovery;
}

uint16_t ZUDPSender::recoveryPoint() {
    Lock lock(m_lock);
    return m_recoveryPoint;
}

uint16_t ZUDPSender::nextSequence() {
    Lock lock(m_lock);
    return m_nextSequence;
}

uint16_t ZUDPSender::nextTransmissionId() {
    Lock lock(m_lock);
    return m_nextTransmissionId;
}

uint32_t ZUDPSender::maxSegmentSize() {
    Lock lock(m_lock);
    return maxSegmentSizeLocked();
}

uint32_t ZUDPSender::fragmentSize() {
    Lock lock(m_lock);
    return fragmentSizeLocked();
}

bool ZUDPSender::isConnecting() {
    Lock lock(m_lock);
    return m_connectRequest != nullptr;
}

uint32_t ZUDPSender::connectAttempts() {
    Lock lock(m_lock);
    return m_connectAttempts;
}

bool ZUDPSender::isAckPending() {
    Lock lock(m_lock);
    return m_ackPending;
}

uint32_t ZUDPSender::keepAliveMisses() {
    Lock lock(m_lock);
    return m_keepAliveMisses;
}
