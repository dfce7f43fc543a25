#include "ArborModules/ZUDP/ZSocketZUDP.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogPeer.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZCondition.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "ArborModules/ZUDP/ZUDPClock.h"
#include "ArborModules/ZUDP/ZUDPDestStream.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"
#include "ArborModules/ZUDP/ZUDPReceiver.h"
#include "ArborModules/ZUDP/ZUDPRecvQueue.h"
#include "ArborModules/ZUDP/ZUDPSender.h"

Z_DEFINE_CLASS_NAME(ZSocketZUDP);

namespace {

constexpr const char* kLogTag = "ZSocketZUDP";

// The UDP socket's send buffer: room for a few cycles of datagrams.
constexpr int32_t kSendBufferSize = 65536;
// How long the UDP socket outlives a close that sent a disconnect.
constexpr double kDisconnectLinger = 1.0;
// Blocking polls look at the thread's cancellation at least this often.
constexpr double kWaitSlice = 1.0;

using SteadyClock = std::chrono::steady_clock;

double steadyNow() { return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count(); }

// The endpoint's text for log lines; kept alive by the holder.
struct EndpointText {
    explicit EndpointText(ZSocketEndpoint* endpoint) : text(endpoint ? endpoint->description() : nullptr) {}
    const char* c_str() const { return text ? text->UTF8String() : "(none)"; }
    ZRef<ZString> text;
};

// An endpoint of our own: the receiver reuses the one it reads into.
ZRef<ZSocketEndpoint> copyEndpoint(ZSocketEndpoint* endpoint) {
    if (!endpoint)
        return nullptr;
    ZRef<ZObject> copy = endpoint->copy();
    return ZRef<ZSocketEndpoint>(ZConformsTo<ZSocketEndpoint>(copy));
}

}  // namespace

// MARK: Creation

ZSocketZUDP::ZSocketZUDP() = default;

ZSocketZUDP::~ZSocketZUDP() {
    // The sender's failure observer points at this socket without a
    // reference: the sender thread must be gone before the memory is.
    if (m_sender)
        m_sender->stop();
}

ZRef<ZSocketZUDP> ZSocketZUDP::socketWithFamily(int32_t family) {
    ZRef<ZServerSocket> udpSocket = ZSocket::udpSocketForFamily(family);
    if (!udpSocket)
        return nullptr;
    return socketWithUDPSocket(udpSocket.get());
}

ZRef<ZSocketZUDP> ZSocketZUDP::socketBoundToEndpoint(ZSocketEndpoint* endpoint) {
    ZRef<ZServerSocket> udpSocket = ZSocket::udpSocketBoundToEndpoint(endpoint);
    if (!udpSocket)
        return nullptr;
    return socketWithUDPSocket(udpSocket.get());
}

ZRef<ZSocketZUDP> ZSocketZUDP::socketWithUDPSocket(ZServerSocket* udpSocket) {
    if (!udpSocket)
        return nullptr;
    ZRef<ZSocketZUDP> socket(new ZSocketZUDP);
    if (socket->initWithUDPSocket(udpSocket).failed())
        return nullptr;
    return socket;
}

ZResult ZSocketZUDP::initWithUDPSocket(ZServerSocket* udpSocket) {
    m_udpSocket.reset(udpSocket);
    m_clock = ZUDPClock::systemClock();
    m_readEvent = ZWaitHandle::create();
    m_writeCondition = ZCondition::create();
    m_recvQueue = ZUDPRecvQueue::create();
    if (!m_readEvent || !m_writeCondition || !m_recvQueue)
        return kZErrFail;
    if (m_recvQueue->init(kZUDPDatagramSize, kZUDPReceiveCapacity).failed())
        return kZErrFail;
    // A system that rounds the size answers -1; the size is set all the same.
    (void)m_udpSocket->setSendBufferSize(kSendBufferSize);
    // The peer may have a whole receive space in flight: a smaller kernel
    // buffer drops datagrams the receive queue has room for, and every drop
    // halves the peer's window. Capped by the system's maximum; a failure
    // leaves the default.
    (void)m_udpSocket->setReceiveBufferSize(static_cast<int32_t>(kZUDPReceiveCapacity));
    return kZOK;
}

void* ZSocketZUDP::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketZUDP, ZServerSocket,
                            MRunLoopSourcePoll, MMultichannelSource, MMultichannelDest, MNetworkRateInfo>(this, name);
}

ZRef<ZString> ZSocketZUDP::description() const { return ZString::stringWithUTF8String("ZSocketZUDP"); }

void ZSocketZUDP::setClock(ZUDPClock* clock) {
    Lock lock(m_lock);
    if (m_state != kStateNew) {
        ZLog(kLogTag, this, kZLogDebug, "clock change in state %d ignored", m_state);
        return;
    }
    m_clock = clock ? ZRef<ZUDPClock>(clock) : ZUDPClock::systemClock();
}

ZResult ZSocketZUDP::startSenderLocked(ZSocketEndpoint* peer, uint32_t peerReceiveSpace) {
    m_sender = ZUDPSender::create(m_udpSocket.get(), peer, kZUDPDatagramSize, peerReceiveSpace, m_clock.get());
    if (!m_sender)
        return kZErrFail;
    m_sender->addFailureObserver(ZSelector::createWithMethod(this, &ZSocketZUDP::senderFailed));
    m_defaultStream = m_sender->streamForChannel(0, m_writeCondition.get());
    if (!m_defaultStream)
        return kZErrFail;
    return m_sender->start();
}

// MARK: Connecting and listening

ZResult ZSocketZUDP::connect(ZSocketEndpoint* endpoint) {
    if (!endpoint)
        return kZErrInvalidArguments;
    ZRef<ZUDPReceiver> receiver;
    ZRef<ZUDPSender> sender;
    {
        Lock lock(m_lock);
        if (m_state != kStateNew || m_isClosing)
            return kZErrFail;
        m_state = kStateConnecting;
        m_peer = copyEndpoint(endpoint);
        if (!m_peer || startSenderLocked(m_peer.get(), kZUDPReceiveCapacity).failed()) {
            ZLog(kLogTag, this, kZLogDebug, "cannot start sender");
            m_state = kStateFailed;
            m_storedError = kZErrFail;
            sender = std::move(m_sender);
        } else {
            m_receiver = ZUDPReceiver::create(m_udpSocket.get(), kZUDPDatagramSize);
            if (!m_receiver) {
                m_state = kStateFailed;
                m_storedError = kZErrFail;
                sender = std::move(m_sender);
            } else {
                m_receiver->addTarget(this, m_peer.get());
                receiver = m_receiver;
                sender = m_sender;
            }
        }
    }
    if (!receiver) {
        if (sender)
            sender->stop();
        return kZErrFail;
    }
    if (receiver->start().failed()) {
        ZLog(kLogTag, this, kZLogDebug, "cannot start receiver");
        fail(kZErrFail);
        return kZErrFail;
    }
    sender->startConnect(m_recvQueue->freeSpace());
    return kZErrInProgress;
}

ZResult ZSocketZUDP::listen(int32_t backlog) {
    (void)backlog;
    ZRef<ZUDPReceiver> receiver;
    {
        Lock lock(m_lock);
        if (m_state != kStateNew || m_isClosing)
            return kZErrFail;
        receiver = ZUDPReceiver::create(m_udpSocket.get(), kZUDPDatagramSize);
        if (!receiver)
            return kZErrFail;
        m_state = kStateListening;
        (void)m_udpSocket->setUDPConnectionReset(false);  // a socket without the option keeps working
        m_receiver = receiver;
        m_receiver->setListener(this);
        m_acceptQueue.clear();
    }
    if (receiver->start().failed()) {
        ZLog(kLogTag, this, kZLogDebug, "cannot start receiver");
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZSocketZUDP::accept(ZRef<ZServerSocket>& socket) {
    Lock lock(m_lock);
    if (m_state != kStateListening || m_acceptQueue.empty())
        return kZErrFail;
    socket = std::move(m_acceptQueue.front());
    m_acceptQueue.pop_front();
    return kZOK;
}

ZRef<ZSocketZUDP> ZSocketZUDP::makeChildLocked(ZSocketEndpoint* source, uint32_t peerReceiveSpace) {
    ZRef<ZSocketZUDP> child = socketWithUDPSocket(m_udpSocket.get());
    if (!child)
        return nullptr;
    Lock childLock(child->m_lock);
    child->m_clock = m_clock;
    child->m_receiver = m_receiver;
    child->m_state = kStateConnected;
    child->m_peer.reset(source);
    if (child->startSenderLocked(source, peerReceiveSpace).failed()) {
        childLock.unlock();
        // The destructor stops what was started.
        return nullptr;
    }
    return child;
}

bool ZSocketZUDP::isOpenChild() {
    Lock lock(m_lock);
    return m_state == kStateConnected && !m_isClosing;
}

void ZSocketZUDP::setChildLimits(uint32_t maxChildren, uint32_t maxChildrenPerAddress) {
    Lock lock(m_lock);
    m_maxChildren = maxChildren;
    m_maxChildrenPerAddress = maxChildrenPerAddress;
}

bool ZSocketZUDP::admitsChildLocked(const ZUDPPacket& packet, ZSocketEndpoint* source,
                                    std::vector<ZRef<ZSocketZUDP>>& ended) {
    if (m_acceptQueue.size() >= kMaxPendingChildren) {
        EndpointText from(source);
        ZLogPeer(ZLogPeerName(source).c_str(), kLogTag, this, kZLogDebug,
                 "conn request %d from %s refused, %d children wait to be accepted",
                 static_cast<int32_t>(packet.transmissionId), from.c_str(), static_cast<int32_t>(m_acceptQueue.size()));
        return false;
    }
    uint32_t fromAddress = 0;
    for (const ZRef<ZSocketZUDP>& child : m_acceptQueue) {
        if (ZObjectsEqual(child->m_peer ? child->m_peer->address() : nullptr, source->address()))
            ++fromAddress;
    }
    if (fromAddress >= kMaxPendingChildrenPerAddress) {
        EndpointText from(source);
        ZLogPeer(ZLogPeerName(source).c_str(), kLogTag, this, kZLogDebug,
                 "conn request %d from %s refused, %d children of that address wait to be accepted",
                 static_cast<int32_t>(packet.transmissionId), from.c_str(), static_cast<int32_t>(fromAddress));
        return false;
    }
    // Children closed, disconnected or failed since the last request no
    // longer count (listener before child is the lock order).
    uint32_t open = 0;
    uint32_t openFromAddress = 0;
    for (ZRef<ZSocketZUDP>& child : m_children) {
        if (!child->isOpenChild()) {
            ended.push_back(std::move(child));
            continue;
        }
        ++open;
        if (ZObjectsEqual(child->m_peer ? child->m_peer->address() : nullptr, source->address()))
            ++openFromAddress;
    }
    std::erase_if(m_children, [](const ZRef<ZSocketZUDP>& child) { return !child; });
    if (open >= m_maxChildren) {
        EndpointText from(source);
        ZLogPeer(ZLogPeerName(source).c_str(), kLogTag, this, kZLogDebug,
                 "conn request %d from %s refused, %d connections are open",
                 static_cast<int32_t>(packet.transmissionId), from.c_str(), static_cast<int32_t>(open));
        return false;
    }
    if (openFromAddress >= m_maxChildrenPerAddress) {
        EndpointText from(source);
        ZLogPeer(ZLogPeerName(source).c_str(), kLogTag, this, kZLogDebug,
                 "conn request %d from %s refused, %d connections of that address are open",
                 static_cast<int32_t>(packet.transmissionId), from.c_str(), static_cast<int32_t>(openFromAddress));
        return false;
    }
    return true;
}

ZResult ZSocketZUDP::sendControl(uint8_t type, ZSocketEndpoint* destination) {
    ZUDPPacket packet;
    packet.type = type;
    std::memcpy(packet.magic, kZUDPMagic, sizeof(packet.magic));
    if (type == kZUDPConnectRequest || type == kZUDPConnectAccepted)
        packet.receiveSpace = kZUDPReceiveCapacity;
    uint8_t datagram[64];
    uint32_t length = 0;
    ZResult result = ZUDPPacket::writePlain(packet, datagram, sizeof(datagram), length);
    if (result.ok())
        result = m_udpSocket->sendTo(datagram, length, 0, destination);
    if (result.failed()) {
        EndpointText to(destination);
        ZLog(kLogTag, this, kZLogDebug, "failed to send packet of type %d to %s: %d", static_cast<int32_t>(type), to.c_str(),
             result.code());
    }
    return result;
}

// MARK: Packets from the receiver

void ZSocketZUDP::handleConnectRequest(ZUDPPacket& packet, ZSocketEndpoint* source) {
    if (!source)
        return;
    ZRef<ZSocketEndpoint> peer = copyEndpoint(source);
    if (!peer)
        return;
    EndpointText from(peer.get());
    ZRef<ZSocketZUDP> child;  // released after the lock is left
    std::vector<ZRef<ZSocketZUDP>> ended;
    bool answerAccept = false;
    bool answerReject = false;
    {
        Lock lock(m_lock);
        switch (m_state) {
            case kStateListening:
                ZLogPeer(ZLogPeerName(peer.get()).c_str(), kLogTag, this, kZLogDebug, "conn request %d from %s",
                         static_cast<int32_t>(packet.transmissionId), from.c_str());
                if (!admitsChildLocked(packet, peer.get(), ended)) {
                    answerReject = true;
                    break;
                }
                child = makeChildLocked(peer.get(), packet.receiveSpace);
                if (!child) {
                    ZLogPeer(ZLogPeerName(peer.get()).c_str(), kLogTag, this, kZLogDebug,
                             "cannot make a connection for %s", from.c_str());
                    answerReject = true;
                    break;
                }
                // Registered before the listener's lock is left, so that a
                // close of the listener (which closes the children in the
                // queue) finds it registered and removes it. Datagrams of
                // the peer reach the child from the next one on: this is the
                // receiver thread, which dispatches one at a time.
                if (m_receiver)
                    m_receiver->addTarget(child.get(), peer.get());
                m_acceptQueue.push_back(child);
                m_children.push_back(child);
                answerAccept = true;
                signalReadersLocked();
                break;
            case kStateConnected:
                // The peer lost our accept and asks again: it connects on the
                // accept and ignores the reject.
                ZLogPeer(ZLogPeerName(peer.get()).c_str(), kLogTag, this, kZLogDebug,
                         "conn request onto connected %d from %s", static_cast<int32_t>(packet.transmissionId),
                         from.c_str());
                answerAccept = true;
                answerReject = true;
                break;
            default:
                ZLog(kLogTag, this, kZLogDebug, "connect request in wrong %d state", m_state);
                answerReject = true;
                break;
        }
    }
    if (answerAccept)
        (void)sendControl(kZUDPConnectAccepted, peer.get());  // lost like any datagram: the peer asks again
    if (answerReject)
        (void)sendControl(kZUDPConnectRejected, peer.get());  // lost like any datagram: the peer asks again
}

void ZSocketZUDP::handleConnectAccepted(ZUDPPacket& packet) {
    Lock lock(m_lock);
    if (m_state != kStateConnecting || !m_sender) {
        ZLog(kLogTag, this, kZLogDebug, "wrong state %d for connAccepted", m_state);
        return;
    }
    m_sender->setThreshold(packet.receiveSpace);
    m_sender->stopConnecting();
    m_state = kStateConnected;
    m_writeCondition->signal();
}

void ZSocketZUDP::handleConnectRejected(ZUDPPacket& packet) {
    (void)packet;
    {
        Lock lock(m_lock);
        if (m_state != kStateConnecting)
            return;  // a connected peer ignores the reject that follows a repeated accept
    }
    fail(kZErrConnectionRefused);
}

void ZSocketZUDP::handleData(ZUDPPacket& packet) {
    ZRef<ZUDPSender> sender;
    ZUDPPacket* earlier = nullptr;  // a waiting acknowledgement to hand over first
    uint64_t earlierOrder = 0;
    ZUDPPacket* fresh = nullptr;
    bool empty = false;
    uint64_t order = 0;
    {
        Lock lock(m_lock);
        if (m_state != kStateConnected || !m_sender) {
            ZLog(kLogTag, this, kZLogDebug, "wrong state %d for data receive", m_state);
            return;
        }
        ZUDPPacket& waiting = m_ackSlots[m_batchSlot];
        fresh = &m_ackSlots[1 - m_batchSlot];
        bool readable = false;
        m_recvQueue->addPacket(packet, readable, *fresh, empty);
        // The readers' wake waits for the end of the receiver's batch
        // (receiveBatchEnded), so that a burst costs one.
        m_isBatchReadable = m_isBatchReadable || readable;
        order = ++m_ackOrder;
        // The peer drops an acknowledgement that echoes an older transmission
        // than one it has seen: a late or repeated packet's must not stand
        // in for the waiting one.
        const bool isEchoOlder =
            m_hasBatchAck && ZUDPIsBefore(static_cast<uint16_t>(fresh->echoedTransmissionId),
                                          static_cast<uint16_t>(waiting.echoedTransmissionId));
        if (!empty && fresh->payloadLength == 0 && !isEchoOlder) {
            // A plain cumulative acknowledgement answers every packet before
            // it: it waits for the end of the batch, and the batch's last
            // one is handed over alone.
            m_batchSlot = 1 - m_batchSlot;
            m_hasBatchAck = true;
            m_batchAckOrder = order;
            return;
        }
        // One that reports a gap (the peer judges losses by each of those),
        // answers an empty packet (at once) or echoes an older transmission
        // is handed over now, after the waiting one when that echoes a newer
        // transmission.
        if (isEchoOlder) {
            earlier = &waiting;
            earlierOrder = m_batchAckOrder;
        }
        m_hasBatchAck = false;
        sender = m_sender;
    }
    // Sent without the socket's lock: the send waits for the sender's lock
    // and the UDP socket, and readers and writers must not wait for those.
    // Both packets are the receiver thread's own (this is that thread).
    if (earlier)
        (void)sender->queueAck(*earlier, /*immediate=*/false, /*windowUpdate=*/false, earlierOrder);  // always kZOK
    (void)sender->queueAck(*fresh, /*immediate=*/empty, /*windowUpdate=*/false, order);  // always kZOK
}

void ZSocketZUDP::handleAck(ZUDPPacket& packet) {
    ZRef<ZUDPSender> sender;
    {
        Lock lock(m_lock);
        if (m_state != kStateConnected || !m_sender)
            return;
        sender = m_sender;
    }
    sender->handleAck(packet);
}

void ZSocketZUDP::handleDisconnect(ZUDPPacket& packet) {
    (void)packet;
    ZRef<ZUDPSender> sender;
    {
        Lock lock(m_lock);
        if (m_state == kStateListening) {
            ZLog(kLogTag, this, kZLogDebug, "wrong state %d for disconnect", m_state);
            return;
        }
        if (m_state == kStateFailed || m_state == kStateDisconnected)
            return;
        m_peerDisconnected = m_state == kStateConnected;
        m_state = kStateDisconnected;
        signalReadersLocked();
        m_writeCondition->signal();
        // Nothing sent now can reach the peer: the sender's work is over.
        sender = m_sender;
    }
    if (sender)
        sender->stop();
}

void ZSocketZUDP::handleShiftSequence(ZUDPPacket& packet) {
    ZUDPPacket ack;
    ZRef<ZUDPSender> sender;
    uint64_t order = 0;
    {
        Lock lock(m_lock);
        if (m_state != kStateConnected || !m_sender)
            return;
        bool readable = false;
        m_recvQueue->shift(packet, readable, ack);
        m_isBatchReadable = m_isBatchReadable || readable;
        // This acknowledgement covers whatever the batch gathered before.
        m_hasBatchAck = false;
        sender = m_sender;
        order = ++m_ackOrder;
    }
    (void)sender->queueAck(ack, /*immediate=*/false, /*windowUpdate=*/false, order);  // always kZOK
}

void ZSocketZUDP::receiveBatchEnded() {
    ZRef<ZUDPSender> sender;
    ZRef<ZWaitHandle> readEvent;  // signalled without the lock
    ZUDPPacket* ack = nullptr;
    uint64_t order = 0;
    {
        Lock lock(m_lock);
        if (m_isBatchReadable)
            readEvent = readerWakeLocked();
        m_isBatchReadable = false;
        if (m_hasBatchAck) {
            m_hasBatchAck = false;
            // A disconnect or failure later in the batch stopped the sender:
            // nothing goes out after that.
            if (m_state == kStateConnected && m_sender) {
                ack = &m_ackSlots[m_batchSlot];
                order = m_batchAckOrder;
                if (order != m_ackOrder) {
                    // A reader took data meanwhile and queued a newer window
                    // update: this acknowledgement is made afresh, so that it
                    // is the newest.
                    m_recvQueue->fillAck(*ack);
                    order = ++m_ackOrder;
                }
                sender = m_sender;
            }
        }
    }
    // The reader is woken once the lock is left: woken under it, the reader
    // would at once block on the lock and have to be woken a second time.
    if (readEvent)
        readEvent->signal();
    // Without the socket's lock, as in handleData.
    if (sender)
        (void)sender->queueAck(*ack, /*immediate=*/false, /*windowUpdate=*/false, order);  // always kZOK
}

ZRef<ZWaitHandle> ZSocketZUDP::readerWakeLocked() {
    // A caller may signal the event after leaving the lock: a reader that
    // resets the event before that signal lands sees one spurious wake, which
    // its wait treats as stale.
    if (m_readWaiters == 0 || m_isReadEventSet)
        return nullptr;
    m_isReadEventSet = true;
    return m_readEvent;
}

void ZSocketZUDP::signalReadersLocked() {
    // The first reader to wait resets the event before it waits, so a signal
    // while none waits would be undone unseen; one already set stays set
    // until every waiter has left. Either way the event's write is skipped:
    // a burst of datagrams costs one wake, not one per datagram.
    if (ZRef<ZWaitHandle> event = readerWakeLocked())
        event->signal();
}

void ZSocketZUDP::receiverFailed(ZResult code) {
    ZLog(kLogTag, this, kZLogDebug, "receiver failed %d", code.code());
    fail(code);
}

void ZSocketZUDP::senderFailed(ZResult code) {
    ZLog(kLogTag, this, kZLogDebug, "sender failed %d", code.code());
    fail(code);
}

void ZSocketZUDP::fail(ZResult code) {
    ZRef<ZUDPSender> sender;
    {
        Lock lock(m_lock);
        // A closed or disconnected socket stays so; the first failure stays.
        if (m_state != kStateConnecting && m_state != kStateConnected)
            return;
        m_state = kStateFailed;
        m_storedError = code == kZErrTimeout ? ZResult(kZUDPErrConnectionTimeout) : code;
        signalReadersLocked();
        m_writeCondition->signal();
        sender = m_sender;
    }
    // Without the lock: stop waits for the sender thread, whose failure
    // observer takes it.
    if (sender)
        sender->stop();
}

// MARK: Reading and writing

bool ZSocketZUDP::hasReadableLocked() { return m_recvQueue->hasReadable(); }

bool ZSocketZUDP::canWriteLocked() { return m_defaultStream && m_defaultStream->hasRoom() == kZOK; }

void ZSocketZUDP::syncBytesWrittenLocked() {
    if (!m_sender)
        return;
    uint64_t taken = m_sender->bytesTaken();
    if (taken > m_syncedBytesWritten) {
        addBytesWritten(taken - m_syncedBytesWritten);
        m_syncedBytesWritten = taken;
    }
}

ZResult ZSocketZUDP::readStream(uint32_t& channel, void* buffer, uint64_t size, uint64_t& count) {
    count = 0;
    channel = 0;
    if (!buffer && size > 0)
        return kZErrInvalidArguments;
    ZUDPPacket ack;
    ZRef<ZUDPSender> sender;
    uint64_t order = 0;
    ZResult result = kZOK;
    {
        Lock lock(m_lock);
        if (m_state == kStateFailed)
            return m_storedError;
        // After the peer's disconnect what it sent before is still read out.
        const bool draining = m_state == kStateDisconnected && m_peerDisconnected && !m_isClosing;
        if (m_state != kStateConnected && !draining)
            return kZErrFail;
        bool windowUpdate = false;
        result = m_recvQueue->readData(channel, buffer, size, count, windowUpdate, ack);
        if (result.failed())
            return result;
        if (windowUpdate && m_state == kStateConnected && m_sender) {
            sender = m_sender;
            order = ++m_ackOrder;
        }
        if (count == 0)
            result = draining ? ZResult(kZErrFail) : ZResult(kZErrEmpty);
        else
            addBytesRead(count);
    }
    // The window update leaves without the socket's lock, like every
    // acknowledgement.
    if (sender)
        (void)sender->queueAck(ack, /*immediate=*/false, /*windowUpdate=*/true, order);  // always kZOK
    return result;
}

ZResult ZSocketZUDP::read(void* buffer, uint64_t size, uint64_t& count, ZRef<ZSocketEndpoint>* fromEndpoint) {
    count = 0;
    if (fromEndpoint)
        return kZErrNotImplemented;
    uint32_t channel = 0;
    return readStream(channel, buffer, size, count);
}

ZResult ZSocketZUDP::write(const void* bytes, uint64_t length, uint64_t& count, ZSocketEndpoint* toEndpoint) {
    count = 0;
    if (toEndpoint)
        return kZErrNotImplemented;
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    ZRef<ZUDPDestStream> stream;
    {
        Lock lock(m_lock);
        if (m_state == kStateFailed)
            return m_storedError;
        if (m_state != kStateConnected || m_isClosing)
            return kZErrFail;
        if (!canWriteLocked())
            return kZErrInProgress;
        stream = m_defaultStream;
    }
    if (length == 0)
        return kZOK;
    // Blocks while the ring is full; a stopped sender cancels the stream.
    ZResult result = stream->write(bytes, length);
    Lock lock(m_lock);
    if (result.ok()) {
        count = length;
        syncBytesWrittenLocked();
        return kZOK;
    }
    return m_state == kStateFailed ? m_storedError : ZResult(kZErrFail);
}

ZResult ZSocketZUDP::pollReadWithTimeout(double seconds) {
    Lock lock(m_lock);
    if (m_isClosing)
        return kZErrCancelled;
    switch (m_state) {
        case kStateListening:
            if (!m_acceptQueue.empty())
                return kZOK;
            break;
        case kStateConnected:
            if (hasReadableLocked())
                return kZOK;
            break;
        case kStateDisconnected:
            return m_peerDisconnected && hasReadableLocked() ? ZResult(kZOK) : ZResult(kZErrEOF);
        default:
            ZLog(kLogTag, this, kZLogDebug, "pollReadWithTimeout: state %d, failing", m_state);
            return m_state == kStateFailed ? m_storedError : ZResult(kZErrFail);
    }
    if (!(seconds > 0))
        return kZErrEmpty;

    // A second reader shares the wait instead of clearing the first one's
    // signal.
    if (m_readWaiters == 0 && m_isReadEventSet) {
        m_readEvent->reset();
        m_isReadEventSet = false;
    }
    ++m_readWaiters;
    bool isCancelled = false;
    const double deadline = steadyNow() + seconds;
    for (;;) {
        const double left = deadline - steadyNow();
        if (left <= 0)
            break;
        lock.unlock();
        ZResult waited = m_readEvent->wait(std::min(left, kWaitSlice));
        lock.lock();
        if (m_isClosing)
            break;
        if (waited.ok()) {
            // A batch's end may signal bytes another read took meanwhile:
            // with nothing to read and no other waiter, the wait goes on.
            const bool isStale = m_readWaiters == 1 && m_state == kStateConnected && !hasReadableLocked();
            if (!isStale)
                break;
            m_readEvent->reset();
            m_isReadEventSet = false;
            continue;
        }
        if (ZThread::isCurrentThreadCancelled()) {
            isCancelled = true;
            break;
        }
    }
    --m_readWaiters;

    if (m_isClosing || isCancelled)
        return kZErrCancelled;
    switch (m_state) {
        case kStateFailed:
            ZLog(kLogTag, this, kZLogDebug, "pollReadWithTimeout: error state, failing");
            return m_storedError;
        case kStateListening:
            return m_acceptQueue.empty() ? ZResult(kZErrEmpty) : ZResult(kZOK);
        case kStateConnected:
            return hasReadableLocked() ? ZResult(kZOK) : ZResult(kZErrEmpty);
        case kStateDisconnected:
            return m_peerDisconnected && hasReadableLocked() ? ZResult(kZOK) : ZResult(kZErrEOF);
        default:
            return kZErrEmpty;
    }
}

ZResult ZSocketZUDP::pollWriteWithTimeout(double seconds) {
    Lock lock(m_lock);
    if (m_isClosing)
        return kZErrCancelled;
    syncBytesWrittenLocked();
    if (m_state == kStateConnected && canWriteLocked())
        return kZOK;
    if (m_state == kStateDisconnected)
        return kZErrEOF;
    if (m_state != kStateConnecting && m_state != kStateConnected) {
        ZLog(kLogTag, this, kZLogDebug, "pollWriteWithTimeout: state %d, failing", m_state);
        return kZErrFail;
    }
    const double deadline = steadyNow() + seconds;
    for (;;) {
        const double left = deadline - steadyNow();
        if (!(left > 0))
            break;
        // The condition gives the lock up while it waits; it is held once here.
        (void)m_writeCondition->wait(m_lock, std::min(left, kWaitSlice));  // the loop checks state and time itself
        if (m_isClosing || ZThread::isCurrentThreadCancelled())
            return kZErrCancelled;
        if (m_state == kStateFailed)
            return m_storedError;
        if (m_state == kStateDisconnected)
            return kZErrEOF;
        if (m_state == kStateConnected && canWriteLocked())
            return kZOK;
    }
    return kZErrInProgress;
}

ZResult ZSocketZUDP::pollConnectWithTimeout(double seconds) { return pollWriteWithTimeout(seconds); }

ZResult ZSocketZUDP::pollWithTimeout(double seconds, bool* readable, bool* writable) {
    (void)seconds;
    if (readable)
        *readable = false;
    if (writable)
        *writable = false;
    return kZErrFail;
}

uint32_t ZSocketZUDP::pollEvents(uint32_t event) {
    uint32_t ready = 0;
    if (event & kZRunLoopEventRead) {
        ZResult result = pollReadWithTimeout(0);
        if (result == kZOK)
            ready |= kZRunLoopEventRead;
        else if (result == kZErrEOF)
            ready |= kZRunLoopEventHangUp;
        else if (result != kZErrEmpty) {
            ZLog(kLogTag, this, kZLogDebug, "ZSocketZUDP::pollEvents read error %d", result.code());
            ready |= kZRunLoopEventError;
        }
    }
    if (event & kZRunLoopEventWrite) {
        ZResult result = pollWriteWithTimeout(0);
        if (result == kZOK)
            ready |= kZRunLoopEventWrite;
        else if (result == kZErrEOF)
            ready |= kZRunLoopEventHangUp;
        else if (result != kZErrInProgress) {
            ZLog(kLogTag, this, kZLogDebug, "ZSocketZUDP::pollEvents write error %d", result.code());
            ready |= kZRunLoopEventError;
        }
    }
    return ready;
}

// MARK: Channels and messages

ZResult ZSocketZUDP::readPacket(uint32_t& channel, void* buffer, uint64_t capacity, uint64_t& length) {
    return readStream(channel, buffer, capacity, length);
}

ZResult ZSocketZUDP::readMessage(uint32_t& channel, uint32_t& flags, ZRef<ZData>& data) {
    channel = 0;
    flags = 0;
    Lock lock(m_lock);
    if (m_state == kStateFailed)
        return m_storedError;
    const bool draining = m_state == kStateDisconnected && m_peerDisconnected && !m_isClosing;
    if (m_state != kStateConnected && !draining)
        return kZErrFail;
    ZRef<ZData> message;
    ZResult result = m_recvQueue->readMessage(channel, flags, message);
    if (result.failed())
        return draining ? ZResult(kZErrFail) : result;
    // The queue reuses its buffer for the next message: hand out a copy.
    ZRef<ZData> copy = ZData::dataWithBytes(message ? message->bytes() : nullptr, message ? message->length() : 0);
    if (!copy)
        return kZErrFail;
    data = std::move(copy);
    flags = 0;
    return kZOK;
}

ZRef<ZOutputStream> ZSocketZUDP::outputStreamForChannel(uint32_t channel) {
    Lock lock(m_lock);
    if (!m_sender || (m_state != kStateConnecting && m_state != kStateConnected))
        return nullptr;
    // Channel 0 signals the socket's write condition, which the write poll
    // waits on; every other stream has a condition of its own, so that their
    // writers do not share one wait.
    return m_sender->streamForChannel(channel, channel == 0 ? m_writeCondition.get() : nullptr);
}

ZResult ZSocketZUDP::sendMessage(uint32_t channel, const void* bytes, uint64_t length, uint32_t flags) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_state == kStateFailed)
        return m_storedError;
    if (!m_sender || (m_state != kStateConnecting && m_state != kStateConnected))
        return kZErrFail;
    return m_sender->queueMessage(channel, bytes, length, flags);
}

ZNetworkRateInfo ZSocketZUDP::networkRateInfo() {
    ZRef<ZUDPSender> sender;
    {
        Lock lock(m_lock);
        syncBytesWrittenLocked();
        sender = m_sender;
    }
    if (sender)
        return sender->networkRateInfo();
    ZNetworkRateInfo info;
    info.time = ZMonotonicMicroseconds();
    return info;
}

// MARK: Encryption

void ZSocketZUDP::enableReadEncryption(ZData* key) {
    ZLog(kLogTag, this, kZLogDebug, "enabling read encryption");
    Lock lock(m_lock);
    m_recvQueue->setKey(key);
}

void ZSocketZUDP::enableWriteEncryption(ZData* key) {
    ZLog(kLogTag, this, kZLogDebug, "enabling write encryption");
    Lock lock(m_lock);
    if (!m_sender)
        return;
    ZResult result = m_sender->setEncryptionKey(key);
    if (result.failed())
        ZLog(kLogTag, this, kZLogDebug, "write encryption not changed: %d", result.code());
}

void ZSocketZUDP::waitForPendingWrites() {
    ZRef<ZUDPSender> sender;
    {
        Lock lock(m_lock);
        sender = m_sender;
    }
    if (sender)
        sender->waitUntilDrained();
}

// MARK: Endpoints and the rest of the socket

ZResult ZSocketZUDP::bind(ZSocketEndpoint* endpoint) {
    (void)endpoint;
    return kZErrNotImplemented;
}

ZRef<ZSocketEndpoint> ZSocketZUDP::localEndpoint() { return m_udpSocket ? m_udpSocket->localEndpoint() : nullptr; }

ZRef<ZSocketEndpoint> ZSocketZUDP::remoteEndpoint() {
    Lock lock(m_lock);
    return m_peer;
}

ZNativeHandle ZSocketZUDP::nativeHandle() { return m_udpSocket ? m_udpSocket->nativeHandle() : kZNoNativeHandle; }

void ZSocketZUDP::close() {
    ZRef<ZUDPSender> sender;
    ZRef<ZUDPReceiver> receiver;
    ZRef<ZSocketEndpoint> peer;
    std::deque<ZRef<ZSocketZUDP>> children;
    std::vector<ZRef<ZSocketZUDP>> made;  // released after the lock is left
    int32_t oldState;
    {
        Lock lock(m_lock);
        if (m_isClosing)
            return;
        ZLog(kLogTag, this, kZLogDebug, "%p destroy begin", static_cast<void*>(this));
        m_isClosing = true;
        signalReadersLocked();
        m_writeCondition->signal();
        syncBytesWrittenLocked();
        sender = m_sender;
        receiver = m_receiver;
        peer = m_peer;
        oldState = m_state;
        m_state = kStateDisconnected;
        children.swap(m_acceptQueue);
        made.swap(m_children);
    }
    if (receiver) {
        if (oldState == kStateListening)
            receiver->setListener(nullptr);
        else
            receiver->removeTarget(this);
    }
    if (sender)
        sender->stop();
    if (oldState == kStateConnected && peer) {
        (void)sendControl(kZUDPDisconnect, peer.get());  // lost like any datagram: the peer's keep-alive ends it
        // The datagram may still be on its way out of the socket.
        ZClassFactory::shared()->releaseAfterDelay(m_udpSocket.get(), kDisconnectLinger);
    }
    // Children nobody accepted belong to nobody else.
    for (ZRef<ZSocketZUDP>& child : children)
        child->close();
    ZLog(kLogTag, this, kZLogDebug, "%p destroy finish", static_cast<void*>(this));
}

// MARK: Diagnostics

int32_t ZSocketZUDP::state() {
    Lock lock(m_lock);
    return m_state;
}

ZResult ZSocketZUDP::storedError() {
    Lock lock(m_lock);
    return m_storedError;
}

size_t ZSocketZUDP::pendingChildCount() {
    Lock lock(m_lock);
    return m_acceptQueue.size();
}

size_t ZSocketZUDP::openChildCount() {
    Lock lock(m_lock);
    size_t open = 0;
    for (const ZRef<ZSocketZUDP>& child : m_children)
        open += child->isOpenChild() ? 1 : 0;
    return open;
}

ZRef<ZUDPSender> ZSocketZUDP::sender() {
    Lock lock(m_lock);
    return m_sender;
}
