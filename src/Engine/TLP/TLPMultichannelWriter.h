// TLPMultichannelWriter: turns one plain output stream into many channel
// streams. Each channel has a TLPMultichannelDest; the writer's thread
// "TLPMultichannelWriter" takes their bytes out in data packets of at most
// 65,536 bytes, serves urgent channels (priority above 8) first and the
// others in the order they were created, slips queued control packets in
// after every packet, samples what it sends while rate sampling is on, and
// turns the peer's acks into a round-trip time and a delivery rate.
//
// Threads: every public operation may come from any thread. m_lock guards
// everything below it; a channel's own lock is taken after it. Stream writes
// and failure listeners run with m_lock released.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Streams/MMultichannel.h"

class TLPClock;
class TLPMultichannelDest;
class ZCondition;
class ZOutputStream;
class ZSelector;
class ZThread;

class TLPMultichannelWriter : public ZObject, public MMultichannelDest, public MNetworkRateInfo {
    Z_DECLARE_CLASS();

public:
    // The sample list never holds more than this; the oldest go first.
    static constexpr size_t kMaxSamples = 16384;

    // A writer over the stream (retained), not started; the clock defaults
    // to the system clock. kZErrInvalidArguments for no stream.
    static ZResult create(ZOutputStream* stream, ZRef<TLPMultichannelWriter>& out, TLPClock* clock = nullptr);

    void* conformsTo(ZClassName name) override;

    // Starts the thread once; later calls answer kZOK.
    ZResult start();

    // MMultichannelDest: the channel's output, created on first use.
    ZRef<ZOutputStream> outputStreamForChannel(uint32_t channel) override;
    // The writer has no best-effort messages: kZErrFail.
    ZResult sendMessage(uint32_t channel, const void* bytes, uint64_t length, uint32_t flags) override;
    // MNetworkRateInfo: {rtt, rate, bytes queued in all channels, now}.
    ZNetworkRateInfo networkRateInfo() override;

    // Queues one whole encoded control packet (at most 8,192 bytes) and wakes
    // the thread. kZErrInvalidArguments for anything that is not exactly one
    // packet of that size; kZErrCancelled after cancel.
    ZResult writeRaw(const void* bytes, uint64_t length);
    // Turns sampling of sent packets on or off.
    void setRateSamples(bool isOn);
    // A received ack: the low 32 bits of the receiver's byte total, the
    // receiver's clock at its last data packet and when it made the ack.
    void handleAck(uint32_t received, uint32_t lastDataTime, uint32_t ackTime);
    // Logs "rate %d KB/s, write %d KB/s, rtt %d bp %d bf %d".
    void logRateStats();
    // Cancels every channel output and ends the thread; the stream itself is
    // left to its owner.
    void cancel();
    // Waits until every byte queued so far (control packets and channel
    // bytes) has been written, so that an owner about to cancel loses
    // nothing it sent. kZOK once written or when nothing was queued;
    // kZErrCancelled or kZErrFail when the writer was cancelled or a write
    // failed first; kZErrNotReady with bytes queued and no thread started;
    // kZErrTimeout after the seconds. Never from the writer's own thread.
    ZResult drain(double seconds);
    // Told (result code) once when a stream write fails; the thread then ends.
    void addFailureListener(ZRef<ZSelector> listener);
    // Moves writing to the stream (retained) once every byte queued before
    // this call (control packets and channel bytes) has been written to the
    // current one. Bytes queued after it go to the new stream.
    void replaceOutputStream(ZOutputStream* stream);

    // For tests and logs.
    int64_t rtt();
    int64_t rate();
    uint64_t totalSent();
    size_t sampleCount();
    // Starts the counters as if that many bytes had been sent and acked, so
    // that tests reach the 32-bit wrap without sending 4 GiB.
    void seedCountersForTesting(uint64_t totalSent);

protected:
    TLPMultichannelWriter();
    ~TLPMultichannelWriter() override;

private:
    struct Channel {
        int64_t number = 0;
        ZRef<TLPMultichannelDest> dest;
        // While a stream change waits: bytes still owed to the old stream.
        uint64_t owedData = 0;
        uint64_t owedPreFramed = 0;
    };
    struct Sample {
        uint64_t total;  // bytes sent up to and including this packet
        int32_t channel;
        int64_t time;    // our clock when the packet was written
    };
    using Lock = std::unique_lock<std::recursive_mutex>;

    void run();
    // Each answers kZOK, the write's failure, or kZErrCancelled.
    ZResult writeRawQueueLocked(Lock& lock);
    ZResult writeChannelDataLocked(Lock& lock);
    // 1 when a chunk left, 0 when the channel had nothing to send.
    ZResult writeChunkLocked(Lock& lock, size_t index);
    // Writes bytes to the current stream with the lock released.
    ZResult writeUnlocked(Lock& lock, const uint8_t* bytes, uint64_t length);
    bool hasQueuedLocked();
    void switchStreamIfDueLocked();
    void reportFailureLocked(Lock& lock, ZResult result);

    std::recursive_mutex m_lock;
    ZRef<TLPClock> m_clock;
    ZRef<ZOutputStream> m_stream;
    ZRef<ZOutputStream> m_pendingStream;  // the stream to move to, or null
    uint64_t m_owedRaw = 0;               // raw queue bytes owed to the old stream
    ZRef<ZThread> m_thread;
    ZRef<ZCondition> m_wake;              // signalled by channels, writeRaw and cancel
    ZRef<ZCondition> m_drained;           // signalled by the thread when idle, failed or ending
    bool m_isWriting = false;             // a stream write is under way (lock released)
    bool m_isCancelled = false;
    bool m_hasFailed = false;
    std::vector<Channel> m_channels;
    std::vector<uint8_t> m_rawQueue;      // whole control packets
    std::vector<uint8_t> m_rawBatch;      // the batch being written (thread only)
    std::vector<uint8_t> m_packet;        // the data packet being written (thread only)
    std::deque<Sample> m_samples;
    bool m_isSampling = false;
    uint64_t m_totalSent = 0;
    int64_t m_rtt = 0;
    int64_t m_rate = 0;
    bool m_hasRate = false;
    // The previous ack, its receive total extended to 64 bits by m_ackHigh.
    bool m_hasAck = false;
    uint32_t m_prevReceived = 0;
    uint32_t m_prevLastDataTime = 0;
    uint32_t m_prevAckTime = 0;
    uint64_t m_ackHigh = 0;
    int64_t m_lastAckClock = 0;
    // The rate log's window.
    uint64_t m_windowTotal = 0;
    int64_t m_windowStart = 0;
    ZCallbackList m_failureListeners;
};
