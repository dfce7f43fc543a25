// ZDestStreamingBuffer: a write-behind output stream. Writers copy their
// bytes into a ring and return; a writer thread of its own hands the ring's
// contents, in order, to the destination output stream. A writer blocks only
// while the ring is full.
//
// The first failure of the destination stops the buffer: it is kept as the
// status and answered to every later write, flush and waitForSpace, and the
// bytes still in the ring are dropped. Cancelling stops it with
// kZErrCancelled and cancels the destination, so that a write the thread is
// blocked in returns. Destroying the buffer cancels it first.
//
// A producer that must never wait (one that holds a lock other threads need)
// uses writeIfRoom, which takes a write whole or refuses it at once.
//
// Threads: every operation may be called from any thread; several writers
// are served one after another in the order the lock admits them.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "ArborFoundation/Common/ZRingBuffer.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZThread;

// A write-behind buffer's free-space interface, for producers that want to
// know before they write whether the write would block.
class MDestStreamBuffer : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // The free space waitForSpace waits for.
    virtual void setMinimumFree(int64_t bytes) = 0;
    virtual uint64_t capacity() = 0;
    virtual uint64_t freeSpace() = 0;

protected:
    ~MDestStreamBuffer() override = default;
};

class ZDestStreamingBuffer : public ZOutputStream,
                             public MDestStreamBuffer,
                             public MOutputStreamFlush,
                             public MOutputStreamWriteIfRoom {
    Z_DECLARE_CLASS();

public:
    // A running buffer in front of the destination (retained), with a ring of
    // the capacity rounded up to a power of two of at least 8. kZOK, or
    // kZErrInvalidArguments for a null destination, or the failure to make
    // the ring or start the thread; out is written on success only.
    static ZResult initWithStream(ZOutputStream* destination, uint64_t capacity, ZRef<ZDestStreamingBuffer>& out);

    // "ZDestStreamingBuffer", the ZOutputStream answers, then
    // "MDestStreamBuffer", "MOutputStreamFlush" and "MOutputStreamWriteIfRoom".
    void* conformsTo(ZClassName name) override;

    // Copies every byte into the ring, waiting for space as the writer thread
    // frees it; never grows the ring. kZOK, or the status once it is negative.
    ZResult write(const void* bytes, uint64_t length) override;
    // MOutputStreamWriteIfRoom: every byte into the ring when all fit its
    // free space now, else none and kZErrBufferFull; never waits. The status
    // once it is negative.
    ZResult writeIfRoom(const void* bytes, uint64_t length) override;
    // Replaces the destination (retained); the writer thread's next write goes
    // there. A null destination stops the buffer with kZErrFail once there is
    // something to write.
    virtual void setDestination(ZOutputStream* destination);

    // Waits up to the time-out (seconds; 0 or less does not wait) until the
    // free space reaches the minimum set with setMinimumFree (1 at creation).
    // kZOK when it has; kZErrInProgress when the time ran out; the status when
    // the buffer has stopped (kZErrCancelled after cancel).
    ZResult waitForSpace(double seconds);
    // The ring's used bytes as a whole percentage of its capacity.
    int32_t fillPercentage();

    // MDestStreamBuffer.
    void setMinimumFree(int64_t bytes) override;
    uint64_t capacity() override;
    uint64_t freeSpace() override;

    // MOutputStreamFlush: waits until every byte written before has been
    // handed to the destination (not necessarily sent on by it). kZOK, or
    // the status when the buffer has stopped, since bytes were then dropped.
    ZResult flush() override;
    // The same, waiting at most the seconds: kZErrTimeout when bytes are
    // still in the ring then (0 or less does not wait).
    ZResult flushWithin(double seconds);

    // MCancellable: stops the buffer (status kZErrCancelled unless a failure
    // came first), cancels the destination and waits for the writer thread
    // to end. Once; later calls do nothing.
    void cancel() override;

protected:
    ZDestStreamingBuffer();
    ~ZDestStreamingBuffer() override;

private:
    // The writer thread's body.
    void writeBehind();
    // Stops the buffer and ends the writer thread; cancelDestination also
    // cancels the destination.
    void stop(bool cancelDestination);

    // All guarded by m_lock.
    std::condition_variable_any m_dataChanged;   // bytes added, or stopped; the writer thread waits
    std::condition_variable_any m_spaceChanged;  // bytes consumed, or stopped; writers and flushers wait
    ZResult m_status = kZOK;         // the first failure, or kZErrCancelled; once negative it stays
    bool m_isStopped = false;        // the writer thread ends, or has ended
    bool m_hasCancelled = false;     // cancel has run
    ZRef<ZOutputStream> m_destination;
    ZRingBuffer m_ring;              // never resized after creation
    ZRef<ZThread> m_writerThread;    // null once joined
    double m_minimumFree = 1.0;      // bytes
};
