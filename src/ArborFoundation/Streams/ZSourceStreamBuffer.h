// ZSourceStreamBuffer: a read-ahead input stream without a thread. Whenever
// it is asked (waitForData, read) it first refills its ring from the source,
// and it serves reads only once the ring holds a minimum number of bytes
// (1 at creation), so that a consumer gets its data in pieces of at least
// that size.
//
// Once the source has ended or failed, the minimum no longer applies: reads
// get what the ring still holds, then the source's answer.
//
// Threads: one reader at a time; cancel from any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Common/ZRingBuffer.h"
#include "ArborFoundation/Streams/ZInputStream.h"

class ZSourceStreamBuffer : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    // A buffer in front of the source (retained) with a ring of the capacity
    // rounded up to a power of two of at least 8; null for a null source or
    // when memory is short.
    static ZRef<ZSourceStreamBuffer> initWithStream(ZInputStream* source, uint64_t capacity);

    void* conformsTo(ZClassName name) override;

    // The bytes the ring must hold before reads are served; at least 1 and at
    // most the ring's capacity (a larger minimum could never be reached).
    void setMinimumFill(uint64_t bytes);

    using ZInputStream::waitForData;
    // Fills the ring; when it holds fewer than the minimum, waits on the
    // source (unlocked) and answers kZErrCancelled once cancelled, else the
    // source's answer.
    ZResult waitForData(double seconds) override;
    // Fills the ring; once it holds the minimum, copies up to length bytes.
    // kZErrEmpty while the minimum has not been reached.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;

protected:
    ZSourceStreamBuffer() = default;
    ~ZSourceStreamBuffer() override;

private:
    // Reads from the source into the free part of the ring until it holds the
    // minimum or the source has nothing now. Records the source's end or
    // failure and answers it.
    ZResult fillLocked();
    // True when reads may be served from the ring now.
    bool isServableLocked() const;

    // All guarded by m_lock.
    ZRef<ZInputStream> m_source;
    ZRingBuffer m_ring;
    uint64_t m_minimumFill = 1;
    ZResult m_sourceResult = kZOK;  // the source's end or failure, once seen
};
