#include "ArborModules/ZUDP/ZUDPReceiver.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogPeer.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborModules/ZUDP/MZUDPReceiverTarget.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"
#include "ArborModules/ZUDP/ZUDPSender.h"

Z_DEFINE_CLASS_NAME(MZUDPReceiverTarget);
Z_DEFINE_CLASS_NAME(ZUDPReceiver);

namespace {

const char kTag[] = "ZUDPReceiver";
const char kThreadName[] = "ZUDPReceiver";

// The thread waits for datagrams in slices of this many seconds, so that a
// cancelled thread ends soon even when nothing wakes its wait.
constexpr double kWaitSliceSeconds = 1.0;
// Datagrams taken from the socket in one read when several wait.
constexpr size_t kBatchSize = 16;

// Answers of a datagram read or wait that do not stop the receiver: nothing
// there, or an ICMP report about an earlier datagram (Linux reports a port
// unreachable as a refused connection where Windows says reset).
bool isTransient(ZResult result) {
    return result == kZErrEmpty || result == kZErrResetByPeer || result == kZErrConnectionRefused;
}

}  // namespace

// What the receiver thread works on. The thread keeps it alive (a registered
// thread holds its body's target) but never the receiver, so the receiver
// can go while the thread still runs; the receiver stops it on its way out.
class ZUDPReceiver::Loop : public ZObject {
    Z_DECLARE_CLASS();

public:
    explicit Loop(ZServerSocket* socket) : m_socket(socket) {
        for (size_t i = 0; i < kBatchSize; ++i) {
            m_batch[i].buffer = m_datagrams[i];
            m_batch[i].capacity = sizeof(m_datagrams[i]);
        }
        m_batchTargets.reserve(kBatchSize);
    }

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<Loop*>(this);
        return ZObject::conformsTo(name);
    }

    ZResult start() {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (m_thread)
            return kZOK;
        if (m_isStopped.load())
            return kZErrCancelled;
        ZRef<ZThread> thread;
        ZResult result = ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &Loop::run), kThreadName,
                                                  /*registered=*/true);
        if (result.failed())
            return result;
        m_thread = thread;
        result = thread->start();
        if (result.failed())
            m_thread = nullptr;
        return result;
    }

    void setListener(MZUDPReceiverTarget* listener) {
        ZRef<MZUDPReceiverTarget> old;  // released after the lock is left
        Lock lock(m_lock);
        old = std::exchange(m_listener, ZRef<MZUDPReceiverTarget>(listener));
    }

    void addTarget(MZUDPReceiverTarget* target, ZSocketEndpoint* peer) {
        if (!target || !peer)
            return;
        ZRef<ZSocketEndpoint> oldPeer;  // released after the lock is left
        Lock lock(m_lock);
        for (size_t i = 0; i < m_targets.size(); ++i) {
            if (m_targets[i].get() == target) {
                oldPeer = std::exchange(m_peers[i], ZRef<ZSocketEndpoint>(peer));
                return;
            }
        }
        m_targets.emplace_back(target);
        m_peers.emplace_back(peer);
    }

    void removeTarget(MZUDPReceiverTarget* target) {
        ZRef<MZUDPReceiverTarget> removed;  // released after the lock is left
        ZRef<ZSocketEndpoint> removedPeer;
        Lock lock(m_lock);
        for (size_t i = 0; i < m_targets.size(); ++i) {
            if (m_targets[i].get() == target) {
                removed = std::move(m_targets[i]);
                removedPeer = std::move(m_peers[i]);
                m_targets.erase(m_targets.begin() + static_cast<std::ptrdiff_t>(i));
                m_peers.erase(m_peers.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }

    void fail(ZResult code) {
        // A copy, told without the lock: a target may remove itself meanwhile.
        std::vector<ZRef<MZUDPReceiverTarget>> targets;
        {
            Lock lock(m_lock);
            targets = m_targets;
        }
        for (const ZRef<MZUDPReceiverTarget>& target : targets)
            target->receiverFailed(code);
    }

    ZRef<ZThread> thread() {
        std::lock_guard<std::mutex> guard(m_threadLock);
        return m_thread;
    }

    // The receiver is going: closing the socket wakes the wait, cancelling
    // ends the loop. Waits for the thread unless this is that thread (the
    // last reference to the receiver went in a handler): it then returns from
    // the handler and ends by itself.
    void stop() {
        m_isStopped.store(true);
        ZRef<ZThread> thread;
        {
            std::lock_guard<std::mutex> guard(m_threadLock);
            thread = std::move(m_thread);
        }
        m_socket->close();
        if (thread) {
            thread->cancel();
            if (thread != ZThread::currentThread())
                (void)thread->join();  // nothing more to do if the join fails
        }
        std::vector<ZRef<MZUDPReceiverTarget>> targets;
        std::vector<ZRef<ZSocketEndpoint>> peers;
        ZRef<MZUDPReceiverTarget> listener;
        Lock lock(m_lock);
        targets.swap(m_targets);
        peers.swap(m_peers);
        listener = std::move(m_listener);
        // The references go as the locals do, after the lock.
    }

private:
    using Lock = std::unique_lock<std::mutex>;

    bool shouldRun() const { return !m_isStopped.load() && !ZThread::isCurrentThreadCancelled(); }

    // The thread body.
    void run() {
        ZResult failure = kZOK;
        while (shouldRun() && failure.ok()) {
            ZResult waited = m_socket->pollReadWithTimeout(kWaitSliceSeconds);
            if (!shouldRun())
                break;
            if (waited.failed()) {
                if (!isTransient(waited)) {
                    ZLog(kTag, this, kZLogDebug, "ZUDPReceiver error %d", waited.code());
                    failure = waited;
                }
                continue;
            }
            failure = readAvailable();
        }
        if (failure.failed() && shouldRun())
            fail(failure);
    }

    // Reads and dispatches datagrams, a batch at a time, until none is left:
    // kZOK, or the read error that stops the receiver.
    ZResult readAvailable() {
        while (shouldRun()) {
            size_t received = 0;
            ZResult result = m_socket->receiveBatch(m_batch, kBatchSize, received);
            if (isTransient(result))
                return kZOK;
            if (result.failed()) {
                ZLog(kTag, this, kZLogDebug, "ZUDPReceiver error %d", result.code());
                return result;
            }
            {
                // The acknowledgements the datagrams and the batch's end cause
                // leave together.
                ZUDPSender::AckBatch acks;
                for (size_t i = 0; i < received && shouldRun(); ++i)
                    dispatchDatagram(m_batch[i]);
                endBatch();
            }
            // A batch that was not filled took all there was.
            if (received < kBatchSize)
                return kZOK;
        }
        return kZOK;
    }

    // Parses one datagram and hands it to its target, found and retained
    // under the lock and called without it.
    void dispatchDatagram(const ZSocket::Datagram& datagram) {
        if (ZUDPPacket::parse(m_packet, static_cast<const uint8_t*>(datagram.buffer),
                              static_cast<uint32_t>(datagram.length), kZUDPPayloadCapacity)
                .failed()) {
            // Anyone can send datagrams: what they cost the log is limited by
            // their source.
            ZLogPeer(ZLogPeerName(datagram.sender.get()).c_str(), kTag, this, kZLogDebug,
                     "depacketize failed, ignoring packet: type %d, %u bytes",
                     datagram.length > 0 ? static_cast<int32_t>(static_cast<const uint8_t*>(datagram.buffer)[0]) : -1,
                     static_cast<unsigned>(datagram.length));
            return;
        }
        ZSocketEndpoint* source = datagram.sender.get();
        ZRef<MZUDPReceiverTarget> target;
        {
            Lock lock(m_lock);
            if (!shouldRun())
                return;
            target = targetLocked(source);
        }
        if (!target) {
            ZLogPeer(ZLogPeerName(source).c_str(), kTag, this, kZLogDebug, "no target for packet of type %d, ignoring",
                     static_cast<int32_t>(m_packet.type));
            return;
        }
        dispatch(target.get(), source);
        if (m_packet.isSequenced() || m_packet.type == kZUDPShiftSequence)
            noteBatchTarget(std::move(target));
    }

    // Remembers a target that got a data or shift-sequence packet in the
    // batch being dispatched (held until the batch ends).
    void noteBatchTarget(ZRef<MZUDPReceiverTarget> target) {
        for (const ZRef<MZUDPReceiverTarget>& known : m_batchTargets) {
            if (known.get() == target.get())
                return;
        }
        m_batchTargets.push_back(std::move(target));
    }

    // Tells the batch's targets that it is over, then lets them go.
    void endBatch() {
        for (const ZRef<MZUDPReceiverTarget>& target : m_batchTargets)
            target->receiveBatchEnded();
        m_batchTargets.clear();
    }

    // The target registered for the source, else the listener, else null.
    ZRef<MZUDPReceiverTarget> targetLocked(ZSocketEndpoint* source) {
        for (size_t i = 0; i < m_peers.size(); ++i) {
            if (source && ZObjectsEqual(m_peers[i].get(), source))
                return m_targets[i];
        }
        return m_listener;
    }

    // Hands the packet to the target's handler for its type. The caller
    // holds a reference to the target across the call, and not the lock.
    void dispatch(MZUDPReceiverTarget* target, ZSocketEndpoint* source) {
        switch (m_packet.type) {
            case kZUDPConnectRequest:
                target->handleConnectRequest(m_packet, source);
                break;
            case kZUDPConnectAccepted:
                target->handleConnectAccepted(m_packet);
                break;
            case kZUDPConnectRejected:
                target->handleConnectRejected(m_packet);
                break;
            case kZUDPAck:
                target->handleAck(m_packet);
                break;
            case kZUDPDisconnect:
                target->handleDisconnect(m_packet);
                break;
            case kZUDPShiftSequence:
                target->handleShiftSequence(m_packet);
                break;
            case kZUDPData:
            case kZUDPMessageFirst:
            case kZUDPMessageMiddle:
            case kZUDPMessageLast:
            case kZUDPMessageWhole:
                target->handleData(m_packet);
                break;
            default:
                ZLogPeer(ZLogPeerName(source).c_str(), kTag, this, kZLogDebug, "unknown packet of type %d, ignoring",
                         static_cast<int32_t>(m_packet.type));
                break;
        }
    }

    const ZRef<ZServerSocket> m_socket;  // set at creation, never changed

    std::atomic<bool> m_isStopped{false};  // the receiver is gone

    // Guards the targets and the listener; held only to change or look them
    // up, never while calling a target.
    std::mutex m_lock;
    std::vector<ZRef<MZUDPReceiverTarget>> m_targets;
    std::vector<ZRef<ZSocketEndpoint>> m_peers;  // parallel to m_targets
    ZRef<MZUDPReceiverTarget> m_listener;

    std::mutex m_threadLock;  // guards m_thread; never held while dispatching
    ZRef<ZThread> m_thread;

    // The receiver thread's own: the batch read into m_datagrams, and the
    // packet parsed from one of them.
    uint8_t m_datagrams[kBatchSize][kZUDPReadBufferSize] = {};
    ZSocket::Datagram m_batch[kBatchSize];
    ZUDPPacket m_packet;
    // Targets that got data or a shift sequence in the batch being
    // dispatched, each once, retained until the batch ends.
    std::vector<ZRef<MZUDPReceiverTarget>> m_batchTargets;
};

Z_DEFINE_CLASS_NAME(ZUDPReceiver::Loop);

ZUDPReceiver::~ZUDPReceiver() {
    if (m_loop)
        m_loop->stop();
}

ZRef<ZUDPReceiver> ZUDPReceiver::create(ZServerSocket* udpSocket, uint32_t datagramSize) {
    if (!udpSocket)
        return nullptr;
    ZRef<ZUDPReceiver> receiver(new ZUDPReceiver);
    // Reads take up to 2048 bytes whatever the datagram size, so that the
    // larger encrypted message datagrams (1383 bytes) get through.
    receiver->m_loop = ZRef<Loop>(new Loop(udpSocket));
    return receiver;
}

void* ZUDPReceiver::conformsTo(ZClassName name) { return ZConformsToChain<ZUDPReceiver, ZObject>(this, name); }

ZResult ZUDPReceiver::start() { return m_loop->start(); }

void ZUDPReceiver::setListener(MZUDPReceiverTarget* listener) { m_loop->setListener(listener); }

void ZUDPReceiver::addTarget(MZUDPReceiverTarget* target, ZSocketEndpoint* peer) { m_loop->addTarget(target, peer); }

void ZUDPReceiver::removeTarget(MZUDPReceiverTarget* target) { m_loop->removeTarget(target); }

void ZUDPReceiver::fail(ZResult code) { m_loop->fail(code); }

ZRef<ZThread> ZUDPReceiver::thread() { return m_loop->thread(); }
