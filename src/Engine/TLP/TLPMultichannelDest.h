// TLPMultichannelDest: the output stream of one channel of a
// TLPMultichannelWriter. Producers write into a data ring of 131,072 bytes
// and block while it is full; the writer's thread takes the bytes out and
// sends them as data packets. Bytes that are already whole packets
// (writePreFramed) go into a second ring that grows, and leave ahead of the
// channel's data.
//
// Threads: write and writePreFramed may come from any producer thread (one
// at a time per channel); cancel, priority and the counts from any thread.
// The ZOutputStream lock guards the rings, the priority and the owner link;
// the writer takes it after its own lock, never the other way round.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "ArborFoundation/Common/ZRingBuffer.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class TLPMultichannelWriter;
class ZCondition;

class TLPMultichannelDest : public ZOutputStream,
                            public MOutputStreamBufferInfo,
                            public MStreamPriority,
                            public MOutputStreamWriteIfRoom {
    Z_DECLARE_CLASS();

public:
    static constexpr uint64_t kCapacity = 131072;
    static constexpr int32_t kDefaultPriority = 5;
    // Channels above this priority are urgent: served before the others.
    static constexpr int32_t kUrgentAbove = 8;

    // A channel output of the writer (not retained; cleared by cancel) that
    // signals wake whenever it holds new bytes. Null when memory is short.
    static ZRef<TLPMultichannelDest> create(int64_t channel, TLPMultichannelWriter* owner, ZCondition* wake);

    void* conformsTo(ZClassName name) override;

    // Copies every byte into the data ring, waiting while it is full (looking
    // again at least every second). kZOK once all are in; kZErrCancelled when
    // the output is or gets cancelled, whatever was copied.
    ZResult write(const void* bytes, uint64_t length) override;
    // MOutputStreamWriteIfRoom: every byte into the data ring when all fit
    // its free space now, else none and kZErrBufferFull; never waits.
    // kZErrCancelled once the output was cancelled.
    ZResult writeIfRoom(const void* bytes, uint64_t length) override;
    // Appends whole encoded packets that leave as they are, ahead of the
    // channel's data; never blocks. kZErrCancelled after cancel.
    virtual ZResult writePreFramed(const void* bytes, uint64_t length);
    // Sets the cancelled flag, forgets the owner and wakes a blocked write.
    void cancel() override;
    // MOutputStreamBufferInfo: the bytes of both rings.
    uint64_t bufferedBytes() override;
    // MStreamPriority.
    void setPriority(int32_t priority) override;
    int32_t priority() override;

    int64_t channel() const { return m_channel; }
    // The writer serving this output, or null after cancel. The writer is
    // cancelled before it goes, which clears this link.
    ZRef<TLPMultichannelWriter> owner();
    // Monotonic microseconds of the last write that stored bytes.
    int64_t lastWriteTime();

    // For the writer, with its lock held: moves up to max bytes of the data
    // ring (or of the pre-framed ring) to destination and answers the count;
    // taking data wakes a producer waiting for space.
    uint64_t takeData(uint8_t* destination, uint64_t max);
    uint64_t takePreFramed(uint8_t* destination, uint64_t max);
    uint64_t dataCount();
    uint64_t preFramedCount();

protected:
    TLPMultichannelDest();
    ~TLPMultichannelDest() override;

private:
    int64_t m_channel = 0;
    TLPMultichannelWriter* m_owner = nullptr;  // not retained; null after cancel
    ZRef<ZCondition> m_wake;                   // the writer's wake-up, shared by its channels
    ZRingBuffer m_data;                        // fixed capacity, never grown
    ZRingBuffer m_preFramed;                   // grows as needed
    std::condition_variable_any m_spaceChanged;  // data taken out, or cancelled
    int32_t m_priority = kDefaultPriority;
    int64_t m_lastWriteTime = 0;
};
