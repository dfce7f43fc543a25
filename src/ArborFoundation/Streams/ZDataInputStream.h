// ZDataInputStream: an input stream over bytes in memory, either those of a
// ZData (kept retained) or a caller's buffer (neither copied nor retained; it
// must outlive the stream). Its data is always there: waitForData answers 0
// at once, and the first read at the end answers kZErrEOF and marks the
// stream ended. It can seek.
//
// Any thread; one reader at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Streams/ZInputStream.h"

class ZData;

class ZDataInputStream : public ZInputStream, public MStreamSeeking {
    Z_DECLARE_CLASS();

public:
    // A stream reading the data's bytes from position 0; a null data gives a
    // stream without bytes, whose reads fail with kZErrFail.
    static ZRef<ZDataInputStream> streamWithData(ZData* data);
    // A stream over the caller's bytes, which must outlive it.
    static ZRef<ZDataInputStream> streamWithBytes(const void* bytes, uint64_t length);

    // "ZDataInputStream", the ZInputStream answers, then "MStreamSeeking".
    void* conformsTo(ZClassName name) override;

    // Attaches the data (retained; the previous one released), reads from
    // position 0 and clears the end mark.
    void setData(ZData* data);
    // The same with the caller's bytes; any data kept is released.
    void setBytes(const void* bytes, uint64_t length);

    using ZInputStream::waitForData;
    // kZOK at once, whatever the time-out.
    ZResult waitForData(double seconds) override;
    // kZErrFail without bytes; kZErrEOF once ended (bytesRead untouched);
    // else copies what is left up to length. At the end it marks the stream
    // ended and answers kZErrEOF with 0 bytes.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;

    // MStreamSeeking. A position up to the length is allowed; past it
    // kZErrInvalidArguments. A seek also clears the end mark, so that the
    // bytes after the new position can be read again.
    ZResult seek(uint64_t position) override;
    uint64_t position() override;
    uint64_t seekToEnd() override;

protected:
    ZDataInputStream() = default;
    ~ZDataInputStream() override;

private:
    // All guarded by m_lock.
    ZRef<ZData> m_data;              // the data whose bytes are read, or null
    const uint8_t* m_bytes = nullptr;  // null: no bytes attached
    uint64_t m_length = 0;
    uint64_t m_position = 0;
    bool m_isAtEnd = false;          // a read has answered the end
};
