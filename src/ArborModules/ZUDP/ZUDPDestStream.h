// ZUDPDestStream: the output stream of one channel of a reliable UDP
// connection. The application writes bytes into its ring; the connection's
// sender takes them out, a packet at a time, and sends them. A writer blocks
// while the ring is full and resumes as the sender takes bytes.
//
// Threads: write, flush and the getters from any thread (one writer at a
// time); take from the sender, which may hold its own lock (order: sender,
// then stream). The stream's lock guards the ring and the wake event; it is
// released while a writer waits. The priority is read without it: the sender
// asks every stream for it before each packet.
#pragma once

#include <atomic>
#include <cstdint>

#include "ArborFoundation/Common/ZRingBuffer.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZCondition;
class ZUDPWake;

class ZUDPDestStream : public ZOutputStream,
                       public MOutputStreamBufferInfo,
                       public MOutputStreamFlush,
                       public MStreamPriority,
                       public MOutputStreamWriteIfRoom {
    Z_DECLARE_CLASS();

public:
    static constexpr int32_t kDefaultPriority = 5;

    // A new stream for the channel (0 to 255) with a ring of exactly capacity
    // bytes and priority 5. wakeEvent: set whenever bytes are added (the
    // sender's; may be null). writeCondition: waited on by a blocked writer
    // and signalled when bytes are taken or the stream is cancelled (the
    // socket's; null: the stream makes one of its own). Null for a channel
    // above 255, a zero capacity or when memory is short.
    static ZRef<ZUDPDestStream> create(uint32_t channel, ZUDPWake* wakeEvent, ZCondition* writeCondition,
                                       uint64_t capacity);

    // "ZUDPDestStream", the ZOutputStream answers ("ZOutputStream", "ZStream",
    // "MObject", "MCancellable"), then "MOutputStreamBufferInfo",
    // "MOutputStreamFlush" and "MStreamPriority".
    void* conformsTo(ZClassName name) override;

    // Copies every byte into the ring, waiting on the write condition in
    // slices of 1 s while the ring is full, and sets the wake event after each
    // piece. kZOK once every byte is in the ring; kZErrCancelled when the
    // stream was cancelled before that (the rest is dropped).
    ZResult write(const void* bytes, uint64_t length) override;
    // MOutputStreamWriteIfRoom: every byte into the ring when all fit its
    // free space now, else none and kZErrBufferFull; never waits.
    // kZErrCancelled once the stream was cancelled.
    ZResult writeIfRoom(const void* bytes, uint64_t length) override;

    // MOutputStreamFlush: waits, looking every 10 ms, until the sender has
    // taken every buffered byte. kZOK; kZErrCancelled when the stream was
    // cancelled with bytes left.
    ZResult flush() override;

    // MCancellable: detaches the wake event, marks the stream cancelled for
    // good and signals the write condition, so a blocked writer returns.
    void cancel() override;

    // MOutputStreamBufferInfo: the bytes in the ring.
    uint64_t bufferedBytes() override;

    // MStreamPriority: streams of priority 9 and above are served before
    // every other stream.
    void setPriority(int32_t priority) override;
    int32_t priority() override;

    uint32_t channel() const { return m_channel; }
    uint64_t capacity();
    // kZOK when the ring has free space, kZErrInProgress when it is full.
    ZResult hasRoom();

    // Sender side: moves up to maximum bytes out of the ring into buffer and
    // answers their number. Signals the write condition when the free space
    // rises to the low-water mark (a quarter of the ring) from below it, so a
    // blocked writer wakes once per quarter ring rather than per packet.
    uint64_t take(void* buffer, uint64_t maximum);
    // The free space at which take signals a blocked writer.
    uint64_t lowWaterMark();

protected:
    ZUDPDestStream() = default;
    ~ZUDPDestStream() override;

private:
    uint64_t lowWaterMarkLocked();

    uint32_t m_channel = 0;                 // fixed at creation
    ZRingBuffer m_ring;                     // guarded by m_lock; never grown
    std::atomic<int32_t> m_priority{kDefaultPriority};
    ZRef<ZUDPWake> m_wakeEvent;             // guarded by m_lock; null once cancelled
    ZRef<ZCondition> m_writeCondition;      // fixed at creation
};
