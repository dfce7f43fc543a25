#include "ArborModules/ZUDP/ZUDPSender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "ArborFoundation/Core/ZSanitizer.h"
#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborModules/ZUDP/ZUDPCC.h"
#include "ArborModules/ZUDP/ZUDPClock.h"
#include "ArborModules/ZUDP/ZUDPDestStream.h"
#include "ArborModules/ZUDP/ZUDPSenderTimer.h"
#include "ArborModules/ZUDP/ZUDPWake.h"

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
    // A stream may outlive its sender: it must not signal a wake nobody
    // watches any more.
    for (auto& stream : m_streams)
        stream->cancel();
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
    sender->m_wakeEvent = ZUDPWake::create(sender.get());
    sender->m_cc = ZUDPCC::create();
    sender->m_pendingAck = std::make_unique<ZUDPPacket>();
    sender->m_keepAlive = std::make_unique<ZUDPPacket>();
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

void* ZUDPSender::conformsTo(ZClassName name) { return ZConformsToChain<ZUDPSender, ZObject>(this, name); }

ZResult ZUDPSender::start() {
    Lock lock(*this);
    if (m_stopped)
        return kZErrCancelled;
    if (m_started)
        return kZOK;
    // The timers count from the start, not from whenever the thread first runs.
    restartTimersLocked(m_clock->now());
    // Nothing to do yet (a child whose peer has not sent anything): no thread
    // until there is.
    m_started = true;
    if (isIdleLocked() && parkIfIdleLocked())
        return kZOK;
    ZRef<ZThread> none;
    ZResult result = startThreadLocked(none);
    if (result.failed())
        m_started = false;
    return result;
}

ZResult ZUDPSender::startThreadLocked(ZRef<ZThread>& oldThread) {
    ZRef<ZThread> thread;
    // Registered: the thread keeps the sender alive until its body returns,
    // so a failure observer on the thread may drop the last other reference.
    ZResult result = ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZUDPSender::timerThread),
                                              "ZUDPSender", /*registered=*/true);
    if (result.failed())
        return result;
    result = thread->start();
    if (result.failed())
        return result;
    oldThread = std::move(m_thread);
    m_thread = std::move(thread);
    return kZOK;
}

bool ZUDPSender::isIdleLocked() {
    return !m_connectRequest && m_queue.empty() && !m_ackPending && !m_waitingAcks.hasEntries.load() &&
           !m_outgoingAcks.hasEntries.load() &&
           bufferedStreamBytesLocked() == 0;
}

bool ZUDPSender::isDueLocked(double now) {
    return (m_keepAliveDeadline >= 0 && now >= m_keepAliveDeadline) ||
           (m_retransmissionDeadline >= 0 && now >= m_retransmissionDeadline);
}

bool ZUDPSender::parkIfIdleLocked() {
    if (m_stopped || !isIdleLocked())
        return false;
    // Watched before the mark: a signal that sees the mark finds the entry.
    if (ZUDPSenderTimer::shared().add(this).failed())
        return false;
    if (!m_wakeEvent->park()) {
        ZUDPSenderTimer::shared().remove(this);
        return false;
    }
    m_parked = true;
    return true;
}

void ZUDPSender::resumeIfDue(bool isPoked) {
    ZRef<ZThread> oldThread;
    {
        Lock lock(*this);
        if (!m_parked || m_stopped)
            return;
        if (!isPoked && !m_wakeEvent->isSignalled() && !isDueLocked(m_clock->now()))
            return;
        ZResult result = startThreadLocked(oldThread);
        if (result.failed()) {
            ZLog(kLogTag, this, kZLogDebug, "resume failed %d", result.code());
            return;  // still parked: the next look tries again
        }
        m_parked = false;
        m_wakeEvent->unpark();
        ZUDPSenderTimer::shared().remove(this);
    }
    // The thread that parked has left its loop; it ends without the lock.
    if (oldThread)
        (void)oldThread->join();  // nothing to do about a failed join of a finished thread
}

bool ZUDPSender::isParked() {
    Lock lock = lockAndDrain();
    return m_parked;
}

void ZUDPSender::stop() {
    ZRef<ZThread> thread;
    bool isFirst = false;
    {
        Lock lock(*this);
        isFirst = !m_stopped;
        if (isFirst) {
            ZLog(kLogTag, this, kZLogDebug, "stopping sender");
            m_stopped = true;
            if (m_parked) {
                m_parked = false;
                ZUDPSenderTimer::shared().remove(this);
            }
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
        (void)thread->join();  // a join fails only for a thread never started; it is over either way
    if (isFirst)
        ZLog(kLogTag, this, kZLogDebug, "stopped sender");
}

void ZUDPSender::addFailureObserver(ZRef<ZSelector> observer) {
    if (!observer)
        return;
    Lock lock(*this);
    m_failureObservers.push_back(std::move(observer));
}

void ZUDPSender::notifyFailure(ZResult code) {
    std::vector<ZRef<ZSelector>> observers;
    {
        Lock lock(*this);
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
        Lock lock(*this);
        for (;;) {
            // Reset before the cycle's work: work that arrives during the
            // cycle sets the event again and is not slept through.
            m_wakeEvent->reset();
            if (ZThread::isCurrentThreadCancelled())
                break;
            drainWaitingAcksLocked();
            const double now = m_clock->now();

            // Connect requests, 0.5 s apart.
            if (m_connectRequest && now >= m_nextConnectTime) {
                if (m_connectAttempts >= kConnectAttempts) {
                    ZLog(kLogTag, this, kZLogDebug, "max connect attempts, failing");
                    failure = kZErrHostDown;
                    break;
                }
                m_connectRequest->transmissionId = m_nextTransmissionId++;
                ZResult result = writeDatagramLocked(*m_connectRequest);
                if (result.code() == kZErrInProgress)
                    ZLog(kLogTag, this, kZLogDebug, "connect write in progress");
                else if (result.failed())
                    ZLog(kLogTag, this, kZLogDebug, "connect write fail, EPIC");
                ++m_connectAttempts;
                m_nextConnectTime = now + kConnectInterval;
            }

            // A delayed acknowledgement whose time has come.
            if (m_ackPending && m_lastAckTime >= 0 && now - m_lastAckTime > kAckDelay)
                (void)sendAckLocked(*m_pendingAck, now);  // a failed send stays pending for the next cycle

            // Retransmission timer.
            if (m_retransmissionDeadline >= 0 && now >= m_retransmissionDeadline) {
                if (m_retransmissionInterval >= kMaxRetransmissionInterval) {
                    ZLog(kLogTag, this, kZLogDebug, "fail timer fail, EPIC FAIL");
                    failure = kZErrTimeout;
                    break;
                }
                m_cc->resetWindow();
                ZUDPPacket* first = nullptr;
                for (auto& packet : m_queue) {
                    if (packet->type == kZUDPData && !packet->acknowledged) {
                        first = packet.get();
                        break;
                    }
                }
                if (first) {
                    ZResult result = sendFastRetransmitLocked(first, now);
                    if (result.failed()) {
                        ZLog(kLogTag, this, kZLogDebug, "sendWindow failure %d", result.code());
                        failure = result;
                        break;
                    }
                }
                markLostMessagesLocked();
                (void)sendShiftSeqIfNeededLocked(now);  // tried again at the next expiry or loss
                m_retransmissionInterval *= 2;
                m_retransmissionDeadline = now + m_retransmissionInterval;
            }

            // Keep-alive while nothing is in flight.
            if (m_keepAliveDeadline >= 0 && now >= m_keepAliveDeadline) {
                if (m_keepAliveMisses > kKeepAliveMisses) {
                    ZLog(kLogTag, this, kZLogDebug, "keep alive fail, EPIC FAIL");
                    failure = kZErrTimeout;
                    break;
                }
                ++m_keepAliveMisses;
                bool failed = false;
                (void)sendKeepAliveLocked(now, failed);  // a failure that matters sets failed
                if (failed) {
                    failure = kZErrTimeout;
                    break;
                }
                m_keepAliveDeadline = now + kKeepAliveInterval;
            }

            uint32_t sent = 0;
            ZResult result = sendWindowLocked(now, sent);
            if (result.failed()) {
                ZLog(kLogTag, this, kZLogDebug, "sendWindow failure %d", result.code());
                failure = result;
                break;
            }
            if (sent > 0)
                restartTimersLocked(now);
            // The last cycle's quota went out and the allowance lets more go:
            // the work that set the wake event is still there, so the event
            // stays set and the next cycle starts at once.
            if (sent == kDatagramsPerSend && hasAllowanceLocked() && hasUnsentDataLocked())
                m_wakeEvent->signal();

            double wait = sent > 0 ? kBusyWait : kIdleWait;
            if (m_ackPending && m_lastAckTime >= 0) {
                // Wake when the pending acknowledgement is due, not up to an
                // idle cycle later.
                wait = std::min(wait, std::max(kBusyWait, m_lastAckTime + kAckDelay - now + kBusyWait));
            }
            lock.unlock();
            const bool isSignalled = m_wakeEvent->wait(wait);
            lock.lock();
            // A whole idle wait without work: give the thread up until the
            // next work or timer.
            if (!isSignalled && sent == 0 && parkIfIdleLocked())
                break;
        }
        if (failure.failed())
            m_failed = true;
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

bool ZUDPSender::hasAllowanceLocked(int64_t planned) {
    // The congestion window is tested before each datagram, so bytes in
    // flight pass it by at most one packet. The peer's free space is not
    // passed: a packet goes only when a whole segment still fits, except for
    // the one packet that probes a closed window when nothing is in flight.
    const int64_t inFlight = m_bytesInFlight + planned;
    if (inFlight >= m_cc->window())
        return false;
    return inFlight == 0 || inFlight + maxSegmentSizeLocked() <= m_peerFreeSpace;
}

ZResult ZUDPSender::sendWindowLocked(double now, uint32_t& sent) {
    sent = 0;
    // The cycle's datagrams are chosen first, as if each went out before the
    // next was tested against the allowance, then sent in one batch. A cycle
    // that chose its whole quota is followed at once by the next, as the
    // thread's own signal would start it, up to kCyclesPerSend cycles; their
    // datagrams share the one batch, so a wake costs one system call rather
    // than one per cycle.
    ZUDPPacket* batch[kDatagramsPerSend];
    uint32_t count = 0;
    int64_t planned = 0;
    // Packets waiting to be sent again, or never sent, first.
    for (size_t i = 0; i < m_queue.size() && count < kDatagramsPerSend && hasAllowanceLocked(planned); ++i) {
        ZUDPPacket* packet = m_queue[i].get();
        if (packet->acknowledged || packet->inFlight)
            continue;
        if (packet->isMessage() && packet->lossCount > 0)
            continue;  // lost messages are not sent again
        batch[count++] = packet;
        planned += packet->payloadLength;
    }
    // Then new stream bytes.
    while (count < kDatagramsPerSend && hasAllowanceLocked(planned)) {
        ZUDPPacket* packet = takeNewDataLocked(now);
        if (!packet)
            break;
        batch[count++] = packet;
        planned += packet->payloadLength;
    }
    if (count == 0)
        return kZOK;
    ZResult result = transmitBatchLocked(batch, count, now, sent);
    // A full socket keeps the rest unsent (new data waits in the queue) for
    // a later cycle.
    if (result.failed() && result.code() != kZErrInProgress) {
        ZLog(kLogTag, this, kZLogDebug, "write packet fail %d", result.code());
        return result;
    }
    return kZOK;
}

ZResult ZUDPSender::transmitBatchLocked(ZUDPPacket* const* packets, uint32_t count, double now, uint32_t& sent) {
    sent = 0;
    ZSocket::DatagramSlice slices[kDatagramsPerSend];
    uint32_t ready = 0;
    ZResult result = kZOK;
    // Consecutive transmission ids, taken for good only by the datagrams
    // that went out.
    for (; ready < count && ready < kDatagramsPerSend; ++ready) {
        ZUDPPacket* packet = packets[ready];
        const uint16_t previousId = packet->transmissionId;
        packet->transmissionId = static_cast<uint16_t>(m_nextTransmissionId + ready);
        uint32_t length = 0;
        result = serializeLocked(*packet, m_batch[ready], sizeof(m_batch[ready]), length);
        packet->transmissionId = previousId;
        if (result.failed())
            break;
        slices[ready] = {m_batch[ready], length};
    }
    uint32_t written = 0;
    if (ready > 0) {
        ZResult sendResult = m_socket->sendBatchTo(slices, ready, m_peer.get(), written);
        if (sendResult.code() == kZErrBufferFull)
            sendResult = kZErrInProgress;
        if (sendResult.failed() && sendResult.code() != kZErrInProgress)
            ZLog(kLogTag, this, kZLogDebug, "failed write UDP %d sz %d target %N", sendResult.code(),
                 static_cast<int>(slices[written].length), m_peer.get());
        if (sendResult.failed())
            result = sendResult;
    }
    for (uint32_t i = 0; i < written; ++i) {
        ZUDPPacket* packet = packets[i];
        packet->transmissionId = m_nextTransmissionId++;
        packet->lastTransmissionTime = now;
        if (!packet->inFlight) {
            packet->inFlight = true;
            m_bytesInFlight += packet->payloadLength;
        }
    }
    sent = written;
    return result;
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
    // take answers 0 for an empty stream: one look under the stream's lock
    // rather than two.
    std::unique_ptr<ZUDPPacket> packet = newPacketLocked();
    if (!packet)
        return nullptr;
    const uint64_t taken = stream->take(packet->payload, maxSegmentSizeLocked());
    if (taken == 0) {
        recyclePacketLocked(std::move(packet));
        return nullptr;
    }
    packet->type = kZUDPData;
    packet->sequence = m_nextSequence++;
    packet->channel = static_cast<uint16_t>(stream->channel());
    packet->transmissionId = 0;
    packet->payloadLength = static_cast<uint32_t>(taken);
    packet->queueingTime = now;
    m_bytesTaken += taken;
    m_queue.push_back(std::move(packet));
    return m_queue.back().get();
}

// ---------------------------------------------------------------- sending

ZResult ZUDPSender::serializeLocked(const ZUDPPacket& packet, uint8_t* buffer, uint32_t capacity,
                                    uint32_t& length) {
    ZResult result = m_cryptor ? ZUDPPacket::writeEncrypted(packet, buffer, capacity, length, m_cryptor.get())
                               : ZUDPPacket::writePlain(packet, buffer, capacity, length);
    if (result.failed())
        ZLog(kLogTag, this, kZLogDebug, "packetize %d error %d", packet.type, result.code());
    return result;
}

ZResult ZUDPSender::writeDatagramLocked(const ZUDPPacket& packet) {
    uint32_t length = 0;
    ZResult result = serializeLocked(packet, m_datagram, sizeof(m_datagram), length);
    if (result.failed())
        return result;
    result = m_socket->sendTo(m_datagram, length, 0, m_peer.get());
    if (result.code() == kZErrBufferFull || result.code() == kZErrInProgress)
        return kZErrInProgress;
    if (result.failed())
        ZLog(kLogTag, this, kZLogDebug, "failed write UDP %d sz %d target %N", result.code(), length, m_peer.get());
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

ZResult ZUDPSender::sendFastRetransmitLocked(ZUDPPacket* packet, double now) {
    ZResult result = transmitLocked(packet, now);
    if (result.ok())
        return kZOK;
    // Out of flight, the next window pass sends it.
    leaveFlightLocked(packet);
    if (result.code() == kZErrInProgress) {
        ZLog(kLogTag, this, kZLogDebug, "can't send FR now, postponing");
        return kZOK;
    }
    ZLog(kLogTag, this, kZLogDebug, "send FR failed %d", result.code());
    return result;
}

ZResult ZUDPSender::sendKeepAliveLocked(double now, bool& failed) {
    failed = false;
    m_keepAlive->transmissionId = m_nextTransmissionId;
    ZResult result = writeDatagramLocked(*m_keepAlive);
    if (result.code() == kZErrInProgress) {
        ZLog(kLogTag, this, kZLogDebug, "keep alive can't write, in progress");
        return result;
    }
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "keep alive send fail, EPIC FAIL");
        failed = true;
        return result;
    }
    ++m_nextTransmissionId;
    m_keepAliveDeadline = now + kKeepAliveInterval;
    return kZOK;
}

ZResult ZUDPSender::sendAckLocked(ZUDPPacket& ack, double now) {
    ack.setAckTime(now - m_creationTime);
    ZResult result = addToAckBatchLocked(ack) ? ZResult(kZOK) : writeDatagramLocked(ack);
    if (result.ok()) {
        m_ackPending = false;
        m_lastAckCumulative = static_cast<uint16_t>(ack.cumulativeSequence);
        m_lastAckTime = now;
    } else if (result.code() == kZErrInProgress) {
        ZLog(kLogTag, this, kZLogDebug, "in progress on ack");
    }
    return result;
}

// ---------------------------------------------------------------- acknowledgement batches

struct ZUDPSender::AckBatchState {
    static constexpr uint32_t kCapacity = 16;
    struct Entry {
        ZRef<ZUDPSender> sender;
        ZUDPPacket ack;  // as sent: the pending one should the write fail
        uint32_t length = 0;
        uint8_t datagram[kZUDPReadBufferSize];
    };
    bool isOpen = false;
    uint32_t count = 0;
    Entry entries[kCapacity];
};

namespace {

// One per thread that opened a batch, made at its first batch and kept: a
// receiving thread opens one for every read.
thread_local std::unique_ptr<ZUDPSender::AckBatchState> t_ackBatch;

}  // namespace

ZUDPSender::AckBatch::AckBatch() {
    if (!t_ackBatch)
        t_ackBatch.reset(new (std::nothrow) AckBatchState);
    if (!t_ackBatch || t_ackBatch->isOpen)
        return;  // without a batch every acknowledgement goes at once
    t_ackBatch->isOpen = true;
    m_isActive = true;
}

ZUDPSender::AckBatch::~AckBatch() {
    if (!m_isActive)
        return;
    AckBatchState& state = *t_ackBatch;
    // Closed first: whatever the writes below cause goes out directly.
    state.isOpen = false;
    uint32_t first = 0;
    while (first < state.count) {
        uint32_t end = first + 1;
        while (end < state.count && state.entries[end].sender == state.entries[first].sender)
            ++end;
        state.entries[first].sender->writeAckBatch(state, first, end - first);
        first = end;
    }
    for (uint32_t i = 0; i < state.count; ++i)
        state.entries[i].sender = nullptr;
    state.count = 0;
}

bool ZUDPSender::addToAckBatchLocked(const ZUDPPacket& ack) {
    AckBatchState* state = t_ackBatch.get();
    if (!state || !state->isOpen || state->count >= AckBatchState::kCapacity)
        return false;
    AckBatchState::Entry& entry = state->entries[state->count];
    // Serialised straight into the batch; a failure is logged and the
    // direct write fails the same way.
    if (serializeLocked(ack, entry.datagram, sizeof(entry.datagram), entry.length).failed())
        return false;
    entry.ack.copyFrom(ack);
    entry.sender.reset(this);
    ++state->count;
    return true;
}

void ZUDPSender::writeAckBatch(AckBatchState& state, uint32_t first, uint32_t count) {
    Lock lock(*this);
    // Nothing goes out after stop.
    if (m_stopped)
        return;
    ZSocket::DatagramSlice slices[AckBatchState::kCapacity];
    for (uint32_t i = 0; i < count; ++i)
        slices[i] = {state.entries[first + i].datagram, state.entries[first + i].length};
    uint32_t written = 0;
    ZResult result = m_socket->sendBatchTo(slices, count, m_peer.get(), written);
    if (written >= count)
        return;
    if (result.code() == kZErrBufferFull || result.code() == kZErrInProgress || result.ok()) {
        ZLog(kLogTag, this, kZLogDebug, "can't send ack now, in progress, pending");
    } else {
        ZLog(kLogTag, this, kZLogDebug, "failed write UDP %d sz %d target %N", result.code(),
             static_cast<int>(slices[written].length), m_peer.get());
    }
    // The latest of them tells all the others did: it waits for the thread,
    // unless one made since waits already.
    if (!m_ackPending) {
        m_pendingAck->copyFrom(state.entries[first + count - 1].ack);
        m_ackPending = true;
        if (m_parked)
            m_wakeEvent->signal();
    }
}

ZResult ZUDPSender::sendShiftSeqIfNeededLocked(double now) {
    uint16_t target = m_lastCumulative;
    bool isSkipping = false;
    for (auto& packet : m_queue) {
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
    ZLog(kLogTag, this, kZLogDebug, "sending shiftseq %d", target);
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
    for (auto& packet : m_queue) {
        if (packet->isMessage() && packet->inFlight) {
            ++packet->lossCount;
            leaveFlightLocked(packet.get());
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
    Lock lock(*this);
    if (!m_connectRequest) {
        m_connectRequest = std::make_unique<ZUDPPacket>();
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
    Lock lock(*this);
    m_connectRequest.reset();
}

void ZUDPSender::setThreshold(int64_t peerReceiveSpace) {
    Lock lock(*this);
    m_cc->setThresholdFromWindow(peerReceiveSpace);
}

// ---------------------------------------------------------------- streams and messages

ZRef<ZUDPDestStream> ZUDPSender::streamForChannel(uint32_t channel, ZCondition* writeCondition, uint64_t capacity) {
    Lock lock(*this);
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
    Lock lock(*this);
    const uint64_t fragment = fragmentSizeLocked();
    const uint64_t count = (length + fragment - 1) / fragment;
    if (count > kMaxQueuedPackets - std::min(m_queue.size(), kMaxQueuedPackets)) {
        ZLog(kLogTag, this, kZLogDebug, "message of %llu bytes does not fit the queue, dropping", length);
        return kZErrBufferFull;
    }
    std::vector<std::unique_ptr<ZUDPPacket>> fragments;
    fragments.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        std::unique_ptr<ZUDPPacket> packet = newPacketLocked();
        if (!packet) {
            for (auto& made : fragments)
                recyclePacketLocked(std::move(made));
            return kZErrFail;
        }
        fragments.push_back(std::move(packet));
    }
    const double now = m_clock->now();
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    for (uint64_t i = 0; i < count; ++i) {
        std::unique_ptr<ZUDPPacket>& packet = fragments[i];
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
        m_queue.push_back(std::move(packet));
    }
    m_wakeEvent->signal();
    return kZOK;
}

// ---------------------------------------------------------------- acknowledgements we send

ZResult ZUDPSender::queueAck(ZUDPPacket& ack, bool immediate, bool windowUpdate, uint64_t order) {
    Lock lock(*this, std::try_to_lock);
    if (!lock.ownsLock()) {
        // Another thread holds the lock (often the other of the two threads
        // that hand acknowledgements over): it sends this one as it lets go.
        if (m_outgoingAcks.put(ack, immediate, windowUpdate, order)) {
            // Pairs with the fence in Lock::unlock.
            m_outgoingAcks.fence();
            if (lock.tryLock())
                sendOutgoingAcksLocked();
            return kZOK;
        }
        lock.lock();
    }
    // Those left earlier go first.
    sendOutgoingAcksLocked();
    queueAckLocked(ack, immediate, windowUpdate, order);
    return kZOK;
}

void ZUDPSender::queueAckLocked(ZUDPPacket& ack, bool immediate, bool windowUpdate, uint64_t order) {
    // Handed over without the socket's lock, an acknowledgement may come
    // after the connection ended: nothing goes out after stop.
    if (m_stopped)
        return;
    const double now = m_clock->now();
    if (!windowUpdate)
        m_lastArrivalTime = now;
    if (order != 0) {
        if (order < m_lastAckOrder) {
            // Overtaken by a later reading of the receive side: that one (or
            // the delayed one it left) goes out instead, with this arrival.
            if (m_ackPending) {
                m_pendingAck->setArrivalTime(m_lastArrivalTime >= 0 ? m_lastArrivalTime - m_creationTime : 0);
                if (immediate && sendAckLocked(*m_pendingAck, now).code() == kZErrInProgress && m_parked)
                    m_wakeEvent->signal();  // stays pending: the thread sends it
            }
            return;
        }
        m_lastAckOrder = order;
    }
    ack.type = kZUDPAck;
    ack.setArrivalTime(m_lastArrivalTime >= 0 ? m_lastArrivalTime - m_creationTime : 0);
    const uint16_t advance = static_cast<uint16_t>(static_cast<uint16_t>(ack.cumulativeSequence) - m_lastAckCumulative);
    const bool canDelay = !immediate && m_lastAckTime >= 0 && now - m_lastAckTime <= kAckDelay && advance <= 2 &&
                          (ack.payloadLength == 0 || windowUpdate);
    if (canDelay) {
        m_pendingAck->copyFrom(ack);
        m_ackPending = true;
        // A parked sender needs its thread to send it when it is due.
        if (m_parked)
            m_wakeEvent->signal();
        return;
    }
    ZResult result = sendAckLocked(ack, now);
    if (result.code() == kZErrInProgress) {
        ZLog(kLogTag, this, kZLogDebug, "can't send ack now, in progress, pending");
        m_pendingAck->copyFrom(ack);
        m_ackPending = true;
        if (m_parked)
            m_wakeEvent->signal();
    }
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
        ZLog(kLogTag, this, kZLogDebug, "uneven indexes, broken packet, failing");
        return kZErrFail;
    }
    const size_t remaining = m_queue.size() - removable;
    if (remaining == 0) {
        ZLog(kLogTag, this, kZLogDebug, "queue empty, failing");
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
            ZLog(kLogTag, this, kZLogDebug, "bad ack packet index, failing");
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
        std::unique_ptr<ZUDPPacket> packet = std::move(m_queue.front());
        m_queue.pop_front();
        // A packet acknowledged through a range was counted, and timed, then.
        if (packet->inFlight && !packet->acknowledged)
            acknowledged += packet->payloadLength;
        leaveFlightLocked(packet.get());
        if (!packet->acknowledged && packet->transmissionId == echo && packet->lastTransmissionTime > 0)
            sample = now - packet->lastTransmissionTime - holdTime;
        recyclePacketLocked(std::move(packet));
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
            ZUDPPacket* packet = m_queue[offset].get();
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
        // A packet that could not go now is out of flight and goes with the
        // next window pass; a hard failure shows there too.
        (void)sendFastRetransmitLocked(packet, now);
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
            ZLog(kLogTag, this, kZLogDebug, "queue empty on loss, failing");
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
                ZLog(kLogTag, this, kZLogDebug, "bad loss packet index, dropping");
                return kZErrFail;
            }
            for (uint32_t offset = gapStart; offset < first; ++offset) {
                ZUDPPacket* packet = m_queue[offset].get();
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
    for (auto& packet : m_queue) {
        if (!packet->inFlight || !ZUDPIsBefore(packet->transmissionId, echo))
            continue;
        declareLostLocked(packet.get(), now, retransmitted, lostCount);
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
    Lock lock(*this, std::try_to_lock);
    if (!lock.ownsLock()) {
        // The thread is sending: leave the acknowledgement for it rather than
        // wait behind it.
        if (m_waitingAcks.put(ack, false, false, 0)) {
            m_wakeEvent->signal();
            return;
        }
        lock.lock();
    }
    drainWaitingAcksLocked();
    handleAckLocked(ack);
}

ZUDPSender::Lock ZUDPSender::lockAndDrain() {
    Lock lock(*this);
    drainWaitingAcksLocked();
    return lock;
}

void ZUDPSender::drainWaitingAcksLocked() {
    sendOutgoingAcksLocked();
    if (!m_waitingAcks.hasEntries.load(std::memory_order_acquire))
        return;
    const size_t count = m_waitingAcks.takeAll();
    for (size_t i = 0; i < count; ++i)
        handleAckLocked(m_waitingAcks.spare[i].ack);
}

void ZUDPSender::sendOutgoingAcksLocked() {
    if (!m_outgoingAcks.hasEntries.load(std::memory_order_acquire))
        return;
    const size_t count = m_outgoingAcks.takeAll();
    for (size_t i = 0; i < count; ++i) {
        AckInbox::Entry& entry = m_outgoingAcks.spare[i];
        queueAckLocked(entry.ack, entry.immediate, entry.windowUpdate, entry.order);
    }
}

bool ZUDPSender::AckInbox::put(const ZUDPPacket& ack, bool immediate, bool windowUpdate, uint64_t order) {
    std::lock_guard<std::mutex> guard(lock);
    if (count >= kMaxWaitingAcks)
        return false;
    if (count == slots.size())
        slots.emplace_back();
    Entry& entry = slots[count];
    entry.ack.copyFrom(ack);
    entry.immediate = immediate;
    entry.windowUpdate = windowUpdate;
    entry.order = order;
    ++count;
    hasEntries.store(true, std::memory_order_release);
    return true;
}

size_t ZUDPSender::AckInbox::takeAll() {
    std::lock_guard<std::mutex> guard(lock);
    // The handled batch's records come back as free slots.
    slots.swap(spare);
    const size_t taken = count;
    count = 0;
    hasEntries.store(false, std::memory_order_release);
    return taken;
}

// A full fence does it. ThreadSanitizer neither models fences nor builds
// them without a warning, so its builds have both sides change one shared
// word instead: such changes are ordered one after the other, and the later
// one sees all the earlier one's thread did before it, the same guarantee,
// in a form the sanitizer follows.
void ZUDPSender::AckInbox::fence() {
#if defined(Z_SANITIZE_THREAD)
    handOver.fetch_add(1, std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

void ZUDPSender::Lock::lock() {
    m_sender->m_lock.lock();
    m_owns = true;
}

bool ZUDPSender::Lock::tryLock() {
    m_owns = m_sender->m_lock.try_lock();
    return m_owns;
}

void ZUDPSender::Lock::unlock() {
    m_owns = false;
    for (;;) {
        m_sender->m_lock.unlock();
        // Pairs with the fence in queueAck: either this thread sees the
        // acknowledgement left while it held the lock, or the thread that
        // left it finds the lock free and sends it itself.
        m_sender->m_outgoingAcks.fence();
        if (!m_sender->m_outgoingAcks.hasEntries.load(std::memory_order_relaxed))
            return;
        if (!m_sender->m_lock.try_lock())
            return;  // the new holder sends them as it lets go
        m_sender->sendOutgoingAcksLocked();
    }
}

void ZUDPSender::handleAckLocked(const ZUDPPacket& ack) {
    const double now = m_clock->now();
    const uint16_t echo = static_cast<uint16_t>(ack.echoedTransmissionId);
    if (ZUDPIsBefore(echo, m_lastEcho)) {
        ZLog(kLogTag, this, kZLogDebug, "dropping unordered loss %d, cum ts %d", echo, m_lastEcho);
        return;
    }
    size_t removable = 0;
    if (checkAckLocked(ack, removable).failed()) {
        ZLog(kLogTag, this, kZLogDebug, "bad ack packet, skipping");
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
        ZLog(kLogTag, this, kZLogDebug, "bad ack packet, skipping");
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
        if (lostCount < kRecoveryLossLimit) {
            m_inRecovery = true;
            m_recoveryPoint = candidate;
        }
        m_cc->onLoss(static_cast<int64_t>(lostCount));
    }
    if (showsLoss)
        (void)sendShiftSeqIfNeededLocked(now);  // a shift that cannot go now goes with the next loss or timer
    restartTimersLocked(now);
    m_wakeEvent->signal();
}

// ---------------------------------------------------------------- encryption, draining, info

ZResult ZUDPSender::setEncryptionKey(ZData* key) {
    Lock lock = lockAndDrain();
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
    // A parked sender has no running thread but is not gone: its thread
    // comes back with work.
    return !m_started || m_stopped || m_failed || (m_thread && m_thread->isCancelled());
}

bool ZUDPSender::hasUnsentDataLocked() {
    for (auto& packet : m_queue) {
        if (!packet->acknowledged && !packet->inFlight && !(packet->isMessage() && packet->lossCount > 0))
            return true;
    }
    if (m_queue.size() >= kMaxQueuedPackets)
        return false;
    for (auto& stream : m_streams) {
        if (stream->bufferedBytes() > 0)
            return true;
    }
    return false;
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
            Lock lock = lockAndDrain();
            if (isThreadGoneLocked() || bufferedStreamBytesLocked() == 0)
                break;
        }
        ZThread::sleep(kDrainPoll);
    }
    for (;;) {
        {
            Lock lock = lockAndDrain();
            if (isThreadGoneLocked() || m_queue.empty())
                return;
        }
        ZThread::sleep(kDrainPoll);
    }
}

ZNetworkRateInfo ZUDPSender::networkRateInfo() {
    Lock lock = lockAndDrain();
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
    Lock lock = lockAndDrain();
    return m_bytesTaken;
}

// ---------------------------------------------------------------- packet records

std::unique_ptr<ZUDPPacket> ZUDPSender::newPacketLocked() {
    std::unique_ptr<ZUDPPacket> packet;
    if (!m_pool.empty()) {
        packet = std::move(m_pool.back());
        m_pool.pop_back();
    } else {
        packet = std::make_unique<ZUDPPacket>();
    }
    packet->reset();
    return packet;
}

void ZUDPSender::recyclePacketLocked(std::unique_ptr<ZUDPPacket> packet) {
    // Beyond the pool's bound the record is freed as it goes out of scope.
    if (m_pool.size() < kMaxPooledPackets)
        m_pool.push_back(std::move(packet));
}

// ---------------------------------------------------------------- read-only state

int64_t ZUDPSender::bytesInFlight() {
    Lock lock = lockAndDrain();
    return m_bytesInFlight;
}

size_t ZUDPSender::queuedPacketCount() {
    Lock lock = lockAndDrain();
    return m_queue.size();
}

size_t ZUDPSender::inFlightCount() {
    Lock lock = lockAndDrain();
    size_t count = 0;
    for (auto& packet : m_queue)
        count += packet->inFlight ? 1 : 0;
    return count;
}

int64_t ZUDPSender::congestionWindow() {
    Lock lock = lockAndDrain();
    return m_cc->window();
}

int64_t ZUDPSender::slowStartThreshold() {
    Lock lock = lockAndDrain();
    return m_cc->slowStartThreshold();
}

int64_t ZUDPSender::peerFreeSpace() {
    Lock lock = lockAndDrain();
    return m_peerFreeSpace;
}

double ZUDPSender::smoothedRTT() {
    Lock lock = lockAndDrain();
    return m_smoothedRTT;
}

double ZUDPSender::rttVariation() {
    Lock lock = lockAndDrain();
    return m_rttVariation;
}

double ZUDPSender::rto() {
    Lock lock = lockAndDrain();
    return m_rto;
}

double ZUDPSender::retransmissionInterval() {
    Lock lock = lockAndDrain();
    return m_retransmissionInterval;
}

bool ZUDPSender::isInRecovery() {
    Lock lock = lockAndDrain();
    return m_inRecovery;
}

uint16_t ZUDPSender::recoveryPoint() {
    Lock lock = lockAndDrain();
    return m_recoveryPoint;
}

uint16_t ZUDPSender::nextSequence() {
    Lock lock = lockAndDrain();
    return m_nextSequence;
}

uint16_t ZUDPSender::nextTransmissionId() {
    Lock lock = lockAndDrain();
    return m_nextTransmissionId;
}

uint32_t ZUDPSender::maxSegmentSize() {
    Lock lock = lockAndDrain();
    return maxSegmentSizeLocked();
}

uint32_t ZUDPSender::fragmentSize() {
    Lock lock = lockAndDrain();
    return fragmentSizeLocked();
}

bool ZUDPSender::isConnecting() {
    Lock lock = lockAndDrain();
    return m_connectRequest != nullptr;
}

uint32_t ZUDPSender::connectAttempts() {
    Lock lock = lockAndDrain();
    return m_connectAttempts;
}

bool ZUDPSender::isAckPending() {
    Lock lock = lockAndDrain();
    return m_ackPending;
}

uint32_t ZUDPSender::keepAliveMisses() {
    Lock lock = lockAndDrain();
    return m_keepAliveMisses;
}
