// ZUDPSender: the sending half of a reliable UDP connection. Its thread
// ("ZUDPSender") turns the bytes of the channel streams and queued messages
// into sequenced packets, keeps them until the peer acknowledges them,
// measures the round-trip time, detects losses, retransmits, paces itself
// with the congestion controller, sends connect requests, keep-alives,
// acknowledgements and shift-sequence packets, and reports a dead
// connection to its failure observers.
//
// Acknowledgements from the peer are untrusted: a range or a count that does
// not fit the in-flight queue is logged and the acknowledgement ignored; the
// queue is never searched beyond its length.
//
// Time: every time stamp and deadline comes from the clock given at
// creation. The thread's waits on its wake event are real waits (1 ms while
// sending, 100 ms when idle), so a test clock that jumps ahead is acted on
// within one cycle.
//
// Parking: a sender with nothing to send, nothing in flight, no connect
// request and no delayed acknowledgement gives up its thread after an idle
// wait and is watched by the shared ZUDPSenderTimer, which starts the thread
// again when work is signalled or a timer (keep-alive) falls due. start
// parks at once when there is nothing to do, so a silent connection never
// costs a thread of its own.
//
// Acknowledgements from the peer: handleAck processes one at once when the
// lock is free; when the sender's thread holds it, the acknowledgement waits
// in a short inbox that the next holder of the lock processes first, so the
// receiving thread never queues behind the sending one. Every operation that
// reads the sender's state processes the inbox first.
//
// Acknowledgements to the peer: queueAck likewise never waits for a busy
// lock. The receiving thread (for arrivals) and the reading thread (for
// window updates) both hand acknowledgements over; the one that finds the
// lock taken leaves its acknowledgement in a second short inbox, and the
// holder handles it, in the order given, before it lets the lock go (or the
// caller does, should the lock have been let go meanwhile). It is handled
// exactly as if the call had waited for the lock.
//
// Threads: every operation takes the sender's lock and may be called from
// any thread. The lock order is socket, then sender, then channel stream.
// Failure observers are called on the sender's thread without the sender's
// lock and without a reference to their target (the owner stops the sender
// before it goes); an observer may call stop. Whoever calls stop must not
// hold a lock that a failure observer takes, since stop waits for the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"

class ZAESCryptorCBC;
class ZCondition;
class ZData;
class ZSelector;
class ZServerSocket;
class ZSocketEndpoint;
class ZThread;
class ZUDPCC;
class ZUDPClock;
class ZUDPDestStream;
class ZUDPWake;

class ZUDPSender : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr uint32_t kDatagramsPerCycle = 4;
    // Cycles whose quota went out whole and after which the allowance lets
    // more go run back to back within one wake, their datagrams written in
    // one system call; at most this many.
    static constexpr uint32_t kCyclesPerSend = 8;
    static constexpr uint32_t kDatagramsPerSend = kDatagramsPerCycle * kCyclesPerSend;
    static constexpr uint16_t kRecoveryLossLimit = 5;   // fewer newly lost packets than this start recovery
    static constexpr double kConnectInterval = 0.5;     // seconds between connect requests
    static constexpr uint32_t kConnectAttempts = 6;     // requests before failing with -107
    static constexpr double kKeepAliveInterval = 30.0;  // seconds
    static constexpr uint32_t kKeepAliveMisses = 3;     // a keep-alive deadline with more misses fails
    static constexpr double kAckDelay = 0.05;           // seconds an acknowledgement may wait
    static constexpr double kMinRetransmissionInterval = 1.0;
    static constexpr double kMaxRetransmissionInterval = 30.0;  // reaching it fails the connection
    // Packets the in-flight queue may hold; keeps every sequence number in
    // flight within half the 16-bit circle.
    static constexpr size_t kMaxQueuedPackets = 16384;
    // Acknowledgements that may wait for the lock; a further one waits for
    // the lock itself.
    static constexpr size_t kMaxWaitingAcks = 256;

    // A new sender, not started, for the peer over the UDP socket (both
    // retained). datagramSize: 1372 on every connection; peerReceiveSpace: the
    // peer's free receive space until its first acknowledgement tells better.
    // clock: where times come from (null: the system clock). Null when an
    // argument is missing or memory is short.
    static ZRef<ZUDPSender> create(ZServerSocket* udpSocket, ZSocketEndpoint* peer, uint32_t datagramSize,
                                   uint32_t peerReceiveSpace, ZUDPClock* clock = nullptr);

    void* conformsTo(ZClassName name) override;

    // For the receiving thread, around the handling of one batch of
    // datagrams read together: the acknowledgements that the handling sends
    // on this thread are written to the socket together, in order, once the
    // batch is handled (per sender, one batch send), so the peer is woken
    // once for them, not once each. They are recorded as sent when made; one
    // that the socket then cannot take (full) becomes the pending
    // acknowledgement, as a direct send's would. Scopes do not nest.
    struct AckBatchState;  // the acknowledgements of a thread's open batch
    class AckBatch {
    public:
        AckBatch();
        ~AckBatch();
        AckBatch(const AckBatch&) = delete;
        AckBatch& operator=(const AckBatch&) = delete;

    private:
        bool m_isActive = false;  // false when memory was short or a scope is open already
    };

    // Starts the thread once; later calls answer kZOK. kZErrCancelled after
    // stop; the thread's start failure as is.
    ZResult start();
    // Logs "stopping sender", cancels the thread, wakes it, cancels every
    // channel stream (blocked writers return), waits for the thread outside
    // the lock (not when called on the thread itself) and logs "stopped
    // sender". Later calls do nothing more.
    void stop();

    // Prepares a connect request carrying receiveSpace, due at once; the
    // thread sends one every 0.5 s, six in all, then fails with -107.
    void startConnect(uint32_t receiveSpace);
    // Drops the pending connect request (the peer accepted).
    void stopConnecting();
    // Sets the controller's slow-start threshold from the peer's receive space.
    void setThreshold(int64_t peerReceiveSpace);

    // The stream of the channel, made on first use bound to writeCondition
    // with a ring of capacity bytes. Null for a channel above 255, after stop,
    // or when memory is short.
    ZRef<ZUDPDestStream> streamForChannel(uint32_t channel, ZCondition* writeCondition,
                                          uint64_t capacity = kZUDPStreamCapacity);

    // Cuts the message into fragments and queues them (duration plays no
    // part). kZOK (an empty message queues nothing); kZErrBufferFull when the
    // fragments would overfill the in-flight queue (nothing queued);
    // kZErrFail when memory is short.
    ZResult queueMessage(uint32_t channel, const void* bytes, uint64_t length, uint32_t duration);

    // Sends an acknowledgement the receive side has filled (cumulative
    // sequence, echoed id, free space, ranges), now or, when the rules allow,
    // up to 50 ms later. Fills in the arrival and acknowledgement times.
    // immediate: never delay (keep-alives); windowUpdate: the
    // acknowledgement only announces freed space (no packet arrived).
    // order: when the receive side was read, counting up from 1 (0: no
    // order); the caller hands acknowledgements over without its own lock,
    // so one read earlier may come after a later one: it is not sent, since
    // the later one already tells more (an arrival still counts, and an
    // immediate one sends a delayed later one at once). kZOK.
    ZResult queueAck(ZUDPPacket& ack, bool immediate, bool windowUpdate, uint64_t order = 0);

    // Processes an acknowledgement from the peer (type 4).
    void handleAck(const ZUDPPacket& ack);

    // Switches payload encryption on with the first 16 bytes of the key, or
    // off for null. kZOK; kZErrInvalidArguments for a key shorter than 16
    // bytes, kZErrFail when the cryptor cannot be made (nothing changed).
    ZResult setEncryptionKey(ZData* key);

    // Blocks until every channel stream is empty and the in-flight queue is
    // empty, looking every 10 ms; returns early once the thread is cancelled
    // or has ended.
    void waitUntilDrained();

    // {smoothed RTT in microseconds, window / smoothed RTT in bytes per
    // second, bytes buffered in all streams, monotonic microseconds}.
    ZNetworkRateInfo networkRateInfo();
    // Stream bytes taken from the channel streams so far.
    uint64_t bytesTaken();

    // Performed, on failure, with one integer: the code (-107 connect
    // attempts ran out, -2 the peer went silent, or a write's code).
    void addFailureObserver(ZRef<ZSelector> observer);

    // For the shared timer: starts the thread again when the parked sender
    // was signalled (isPoked) or one of its timers is due.
    void resumeIfDue(bool isPoked);
    // Whether the sender has given up its thread while idle.
    bool isParked();

    // Read-only state, for the socket's rate info and for tests.
    int64_t bytesInFlight();
    size_t queuedPacketCount();  // packets in the in-flight queue, sent or not
    size_t inFlightCount();      // packets with the in-flight flag
    int64_t congestionWindow();
    int64_t slowStartThreshold();
    int64_t peerFreeSpace();
    double smoothedRTT();  // seconds; 0 until the first sample
    double rttVariation();
    double rto();
    double retransmissionInterval();
    bool isInRecovery();
    uint16_t recoveryPoint();
    uint16_t nextSequence();
    uint16_t nextTransmissionId();
    uint32_t maxSegmentSize();  // 1366, or 1357 while encrypting
    uint32_t fragmentSize();    // 1365, or 1360 while encrypting
    bool isConnecting();
    uint32_t connectAttempts();
    bool isAckPending();
    uint32_t keepAliveMisses();

protected:
    ZUDPSender();
    ~ZUDPSender() override;

private:
    // The sender's lock held for a scope. Letting it go sends the
    // acknowledgements that other threads left for the holder meanwhile.
    class Lock {
    public:
        explicit Lock(ZUDPSender& sender) : m_sender(&sender) { lock(); }
        Lock(ZUDPSender& sender, std::try_to_lock_t) : m_sender(&sender) { (void)tryLock(); }
        Lock(Lock&& other) noexcept : m_sender(other.m_sender), m_owns(other.m_owns) { other.m_owns = false; }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (m_owns)
                unlock();
        }
        void lock();
        bool tryLock();
        void unlock();
        bool ownsLock() const { return m_owns; }

    private:
        ZUDPSender* m_sender;
        bool m_owns = false;
    };

    // Acknowledgements handed over while the lock was taken, in order. The
    // records are reused: a slot is written over, never made anew.
    struct AckInbox {
        struct Entry {
            ZUDPPacket ack;
            bool immediate = false;
            bool windowUpdate = false;
            uint64_t order = 0;
        };
        std::mutex lock;              // guards the fields below; taken without or inside the sender's lock
        std::vector<Entry> slots;     // the first count are waiting
        size_t count = 0;
        std::vector<Entry> spare;     // the batch being handled by the lock's holder
        std::atomic<bool> hasEntries{false};  // count > 0
        std::atomic<uint32_t> handOver{0};    // the word fence() orders on in ThreadSanitizer builds

        // Adds one; false when kMaxWaitingAcks wait already.
        bool put(const ZUDPPacket& ack, bool immediate, bool windowUpdate, uint64_t order);
        // Moves the waiting entries to spare for handling; their number.
        size_t takeAll();
        // Orders this thread's last store (an entry put, or the sender's
        // lock let go) before its next load of the other side's.
        void fence();
    };

    void timerThread();
    // Tells the observers (not under the lock) unless stopped.
    void notifyFailure(ZResult code);
    // Starts a new thread; oldThread: the one it replaces, to be joined
    // outside the lock.
    ZResult startThreadLocked(ZRef<ZThread>& oldThread);
    // Gives up the thread when idle; true when parked (the thread ends).
    bool parkIfIdleLocked();
    bool isIdleLocked();
    bool isDueLocked(double now);

    // The lock, with the acknowledgements that waited for it processed.
    Lock lockAndDrain();
    // Processes the acknowledgements from the peer and sends those to the
    // peer that waited for the lock.
    void drainWaitingAcksLocked();
    void sendOutgoingAcksLocked();
    void queueAckLocked(ZUDPPacket& ack, bool immediate, bool windowUpdate, uint64_t order);
    void handleAckLocked(const ZUDPPacket& ack);

    void restartTimersLocked(double now);
    // Whether the window and the peer's free space let one more packet go
    // beyond those in flight and planned bytes about to go.
    bool hasAllowanceLocked(int64_t planned = 0);
    // The window pass: sends what the allowance lets, four datagrams a
    // cycle, in up to kCyclesPerSend back-to-back cycles while each one's
    // quota went out whole; sent: their number.
    ZResult sendWindowLocked(double now, uint32_t& sent);
    // Borrowed: the packet belongs to the in-flight queue.
    ZUDPPacket* takeNewDataLocked(double now);
    ZUDPPacket* takeFromStreamLocked(ZUDPDestStream* stream, double now);
    uint32_t maxSegmentSizeLocked() const;
    uint32_t fragmentSizeLocked() const;
    uint64_t bufferedStreamBytesLocked();
    // Whether a queued packet waits to be sent or a stream holds bytes (and
    // the queue has room for them).
    bool hasUnsentDataLocked();
    bool isThreadGoneLocked();
    ZResult transmitLocked(ZUDPPacket* packet, double now);
    ZResult sendFastRetransmitLocked(ZUDPPacket* packet, double now);
    ZResult sendKeepAliveLocked(double now, bool& failed);
    ZResult sendAckLocked(ZUDPPacket& ack, double now);
    // Adds the serialised acknowledgement to the thread's open batch; false
    // when there is none or it is full (the caller sends it itself).
    bool addToAckBatchLocked(const ZUDPPacket& ack);
    // Writes acknowledgements of this sender from a batch, in order; one that
    // does not go becomes the pending acknowledgement unless one is pending.
    void writeAckBatch(AckBatchState& state, uint32_t first, uint32_t count);
    ZResult sendShiftSeqIfNeededLocked(double now);
    void markLostMessagesLocked();
    // Serialises and sends one datagram to the peer. kZErrInProgress when the
    // socket is full.
    ZResult writeDatagramLocked(const ZUDPPacket& packet);
    ZResult serializeLocked(const ZUDPPacket& packet, uint8_t* buffer, uint32_t capacity, uint32_t& length);
    // Sends the packets, in order, in one batch under consecutive
    // transmission ids; those that went out (sent, a prefix) are in flight
    // from now. kZOK when all went; else the code of the first that did not
    // (kZErrInProgress: the socket is full).
    ZResult transmitBatchLocked(ZUDPPacket* const* packets, uint32_t count, double now, uint32_t& sent);

    // Acknowledgement steps. The check runs before anything changes: a
    // rejected acknowledgement (kZErrFail, logged) leaves the queue as it was.
    // removable: packets the cumulative sequence covers.
    ZResult checkAckLocked(const ZUDPPacket& ack, size_t& removable);
    void processCumulativeLocked(const ZUDPPacket& ack, double now, double holdTime, int64_t& acknowledged);
    void processAckRangesLocked(const ZUDPPacket& ack, double now, double holdTime, int64_t& acknowledged);
    ZResult processLossLocked(const ZUDPPacket& ack, double now, bool& showsLoss, uint64_t& lostCount,
                              uint16_t& recoveryCandidate);
    void declareLostLocked(ZUDPPacket* packet, double now, bool& retransmitted, uint64_t& lostCount);
    void leaveFlightLocked(ZUDPPacket* packet);
    void updateRTTLocked(double sample);
    // The offset of a sequence number from the queue's first packet
    // (0 to 65535); names a packet when below the queue's length.
    uint32_t queueOffsetLocked(uint16_t sequence) const;

    std::unique_ptr<ZUDPPacket> newPacketLocked();
    void recyclePacketLocked(std::unique_ptr<ZUDPPacket> packet);

    std::recursive_mutex m_lock;  // guards every field below
    ZRef<ZServerSocket> m_socket;
    ZRef<ZSocketEndpoint> m_peer;
    ZRef<ZUDPClock> m_clock;
    ZRef<ZUDPCC> m_cc;
    ZRef<ZUDPWake> m_wakeEvent;  // set when work arrives; the thread waits on it
    ZRef<ZThread> m_thread;      // the latest thread; null before the first
    bool m_started = false;
    bool m_stopped = false;
    bool m_failed = false;  // the thread ended with a failure
    bool m_parked = false;  // no thread: the shared timer watches the sender
    uint32_t m_datagramSize = kZUDPDatagramSize;
    double m_creationTime = 0;  // origin of the acknowledgements' millisecond fields

    std::deque<std::unique_ptr<ZUDPPacket>> m_queue;  // sequenced packets not yet cumulatively acknowledged, in order
    std::vector<std::unique_ptr<ZUDPPacket>> m_pool;  // free records
    int64_t m_bytesInFlight = 0;
    int64_t m_peerFreeSpace = 0;
    uint16_t m_nextSequence = 1;
    uint16_t m_nextTransmissionId = 1;

    // Delayed acknowledgements.
    double m_lastAckTime = -1;  // -1: none sent yet
    uint16_t m_lastAckCumulative = 0;
    bool m_ackPending = false;
    std::unique_ptr<ZUDPPacket> m_pendingAck;
    double m_lastArrivalTime = -1;  // -1: none yet
    uint64_t m_lastAckOrder = 0;     // the newest order queueAck was given

    // Round trip and timers.
    double m_smoothedRTT = 0;
    double m_rttVariation = 0;
    double m_rto = 0;
    bool m_hasRTTSample = false;
    double m_retransmissionInterval = kMinRetransmissionInterval;
    double m_retransmissionDeadline = -1;  // -1: off
    std::unique_ptr<ZUDPPacket> m_keepAlive;
    uint32_t m_keepAliveMisses = 0;
    double m_keepAliveDeadline = -1;  // -1: off

    // From the peer's acknowledgements.
    uint16_t m_lastCumulative = 0;
    uint16_t m_lastEcho = 0;
    bool m_inRecovery = false;
    uint16_t m_recoveryPoint = 0;

    // Connecting.
    std::unique_ptr<ZUDPPacket> m_connectRequest;  // null: not connecting
    double m_nextConnectTime = 0;
    uint32_t m_connectAttempts = 0;

    std::vector<ZRef<ZUDPDestStream>> m_streams;
    size_t m_priorityPosition = 0;  // round-robin start of the high-priority pass
    size_t m_generalPosition = 0;   // round-robin start of the pass over every stream

    ZRef<ZData> m_key;
    ZRef<ZAESCryptorCBC> m_cryptor;  // null: plain

    std::vector<ZRef<ZSelector>> m_failureObservers;
    uint64_t m_bytesTaken = 0;

    uint8_t m_datagram[kZUDPReadBufferSize];  // serialisation buffer
    uint8_t m_batch[kDatagramsPerSend][kZUDPReadBufferSize];  // a window pass's datagrams

    AckInbox m_waitingAcks;   // from the peer, to be processed
    AckInbox m_outgoingAcks;  // to the peer, to be queued
};
