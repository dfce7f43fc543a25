// TLPPrereadInputStream: bytes that a reader took from a stream ahead of
// need, put back in front of that stream. Reads deliver the saved bytes
// first, then whatever the stream delivers. The receiving half hands them
// over when a new stream (a decrypting one) takes over the link mid-read.
//
// Threads: one reader at a time; cancel and the waits from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Streams/ZInputStream.h"

class TLPPrereadInputStream : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    // The saved bytes, then the stream (retained). Null for a null stream.
    static ZRef<TLPPrereadInputStream> create(std::vector<uint8_t> saved, ZInputStream* stream);
    void* conformsTo(ZClassName name) override;

    using ZInputStream::waitForData;
    // kZOK at once while saved bytes remain; else the stream's wait.
    ZResult waitForData(double seconds) override;
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    ZRef<MRunLoopSource> socketInfo() override;
    // Cancels the stream too.
    void cancel() override;

protected:
    TLPPrereadInputStream(std::vector<uint8_t> saved, ZInputStream* stream);
    ~TLPPrereadInputStream() override;

private:
    const ZRef<ZInputStream> m_stream;
    std::mutex m_savedLock;       // guards m_saved, m_savedOffset
    std::vector<uint8_t> m_saved;  // bytes delivered before the stream's
    uint64_t m_savedOffset = 0;    // how many of them were delivered
};
