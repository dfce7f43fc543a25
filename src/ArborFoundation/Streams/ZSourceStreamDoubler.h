// ZSourceStreamDoubler: a tee. It is read like its source and keeps a copy of
// every byte read; each ZDoublerInputStream made from it delivers the copied
// bytes a second time, to another reader, taking them from the front of the
// copy. Doubled streams made from one doubler share its copy. A copy that no
// doubled stream reads keeps every byte in memory.
//
// Threads: any; one reader per stream at a time. A doubled stream takes its
// own lock, then the doubler's.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "ArborFoundation/Streams/ZInputStream.h"

class ZMutableData;

class ZSourceStreamDoubler : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    // A doubler of the source (retained); null for a null source or when
    // memory is short.
    static ZRef<ZSourceStreamDoubler> initWithStream(ZInputStream* source);

    void* conformsTo(ZClassName name) override;

    using ZInputStream::waitForData;
    // The source's answer (the lock is not held while the source waits).
    ZResult waitForData(double seconds) override;
    // Reads from the source and appends what it delivered to the copy.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;

    // A new stream delivering the copy; null when memory is short.
    ZRef<ZInputStream> makeDoubledStream();

protected:
    ZSourceStreamDoubler();
    ~ZSourceStreamDoubler() override;

private:
    friend class ZDoublerInputStream;

    // All guarded by m_lock.
    std::condition_variable_any m_copyChanged;  // bytes appended, or the source ended; doubled streams wait
    ZRef<ZInputStream> m_source;
    ZRef<ZMutableData> m_copy;                  // the bytes not yet taken by a doubled stream
    ZResult m_sourceResult = kZOK;              // the source's end or failure, once a read answered it
    bool m_isCopyBroken = false;                // a piece could not be copied; nothing more is added
};

// The second reader of a doubler's bytes.
class ZDoublerInputStream : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    using ZInputStream::waitForData;
    // Waits up to the time-out (0 polls) for bytes in the copy. kZOK when there
    // are; once the doubler's source has ended and the copy is empty, its
    // answer; else kZErrEmpty.
    ZResult waitForData(double seconds) override;
    // Takes up to length bytes from the front of the copy. kZErrEmpty when it
    // is empty, or the source's answer once it has ended.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;

protected:
    friend class ZSourceStreamDoubler;
    explicit ZDoublerInputStream(ZSourceStreamDoubler* doubler);
    ~ZDoublerInputStream() override;

private:
    const ZRef<ZSourceStreamDoubler> m_doubler;  // kept alive by this stream
};
