// ZStreamingBuffer: a read-ahead input stream. A reader thread of its own
// pulls from the source input stream, in pieces of up to 8192 bytes, into a
// ring; reads take from the ring and never touch the source.
//
// When the source ends or fails, the thread stops; reads still get what the
// ring holds, then the source's answer (kZErrEOF at its end, or its failure).
// Cancelling stops the thread and cancels the source; destroying the buffer
// stops the thread without cancelling the source.
//
// Seeking is passed to the source's MStreamSeeking (kZErrFail when it has
// none); the bytes read ahead are then dropped, and the position answered is
// that of the next byte a read delivers. Once the source has ended the reader
// thread is gone, so a seek then brings no more bytes.
//
// Threads: every operation may be called from any thread; one reader at a
// time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ArborFoundation/Common/ZRingBuffer.h"
#include "ArborFoundation/Streams/ZInputStream.h"

class ZThread;

class ZStreamingBuffer : public ZInputStream, public MStreamSeeking {
    Z_DECLARE_CLASS();

public:
    // A running buffer reading ahead from the source (retained) into a ring
    // of the capacity rounded up to a power of two of at least 8. kZOK,
    // kZErrInvalidArguments for a null source, or the failure to make the
    // ring or start the thread; out is written on success only.
    static ZResult initWithStream(ZInputStream* source, uint64_t capacity, ZRef<ZStreamingBuffer>& out);

    // "ZStreamingBuffer", the ZInputStream answers, then "MStreamSeeking".
    void* conformsTo(ZClassName name) override;

    using ZInputStream::waitForData;
    // Waits up to the time-out (0 polls) for bytes in the ring. kZOK when there
    // are; kZErrCancelled once cancelled; the source's answer once the thread
    // has stopped and the ring is empty; else kZErrEmpty.
    ZResult waitForData(double seconds) override;
    // Copies up to length bytes from the ring. kZOK with the count; with an
    // empty ring kZErrEmpty, or the source's answer once the thread has
    // stopped. At most once a second it logs the ring's fill and the rate at
    // which the source delivers.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;

    // MCancellable: cancels the stream and the source and waits for the
    // reader thread to end.
    void cancel() override;

    // MStreamSeeking, through the source.
    ZResult seek(uint64_t position) override;
    uint64_t position() override;
    uint64_t seekToEnd() override;

    // The ring's free bytes as a percentage of its capacity.
    double freePercentage();

protected:
    ZStreamingBuffer();
    ~ZStreamingBuffer() override;

private:
    // The reader thread's body.
    void readAhead();
    // Marks the thread stopped with the answer readers get once the ring is
    // empty, and wakes everyone.
    void stopLocked(ZResult result);
    // Stops the thread and waits for it to end.
    void stopAndJoin(bool cancelSource);
    // The source's seeking interface with the lock held, or null.
    MStreamSeeking* sourceSeekingLocked();

    // Serialises the source's reads with seeks, so that no byte read from
    // before a seek reaches the ring after it. Taken before m_lock.
    std::mutex m_sourceLock;

    // All guarded by m_lock.
    std::condition_variable_any m_dataChanged;   // bytes added, or stopped; readers wait
    std::condition_variable_any m_spaceChanged;  // bytes taken, ring reset, or stopped; the reader thread waits
    ZRef<ZInputStream> m_source;
    ZRingBuffer m_ring;
    bool m_isStopped = false;          // the reader thread ends, or has ended
    bool m_hasFailed = false;          // the source ended or failed
    ZResult m_stopResult = kZErrEOF;   // what reads answer once stopped and empty
    uint64_t m_seekCount = 0;          // seeks so far; bytes read before one are dropped
    uint64_t m_piecePending = 0;       // bytes the reader thread has read and not yet put into the ring
    ZRef<ZThread> m_readerThread;      // null once joined
    // Statistics for the status line, since its last report.
    double m_lastReportTime = 0;       // monotonic seconds
    uint64_t m_bytesSinceReport = 0;
    double m_readTimeSinceReport = 0;  // seconds spent in source reads
};
