// ZGUnZipStream: an input stream that inflates what it reads from a source
// stream. The mode (ZZLibHelper.h) says whether the source carries raw
// deflate, zlib or gzip data. It decodes exactly one deflate stream: once
// that has ended, reads answer kZErrEOF and the rest of the source is left
// unread (so only the first member of a multi-member gzip file is read).
//
// A limit on the compressed bytes (reset) lets it decode a body of known
// length inside a longer stream: no more than that is taken from the source,
// and the inflater flushes once the whole body has been taken. Compressed
// data that ends before its deflate stream does, at the limit or at the end
// of the source, fails with kZErrFail (after the bytes decoded before it have
// been delivered), never passes for the end.
//
// The source is read 2048 bytes at a time; compressed bytes not yet inflated
// wait in a buffer that grows in powers of two and never shrinks.
//
// Threads: one reader at a time; every operation takes the stream's lock,
// which waitForData releases while it waits on the source.
#pragma once

#include <cstdint>

#include "ArborFoundation/Data/ZByteVector.h"
#include "ArborFoundation/Streams/ZInputStream.h"

class ZZLibHelper;

class ZGUnZipStream : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    // A stream for the mode with no source, no limit and nothing read yet;
    // null when memory is short.
    static ZRef<ZGUnZipStream> initWithStream(int32_t mode);

    // "ZGUnZipStream", then the ZInputStream answers.
    void* conformsTo(ZClassName name) override;

    // Replaces the source (retained; the previous one released). kZOK.
    ZResult setSource(ZInputStream* source);
    // Sets the compressed limit (negative: none) and forgets what was
    // consumed and anything the inflater still had to hand out. The inflate
    // state, unconsumed input and the ended mark stay.
    void reset(int64_t compressedLength);

    using ZInputStream::waitForData;
    // kZOK at once when decoded bytes, the end, or a failure are waiting to be
    // read; otherwise the source's wait (unlocked), except that the source's
    // end answers kZOK, so that the read that follows reports the stream
    // as cut short. kZErrFail without a source.
    ZResult waitForData(double seconds) override;
    // Inflates into the buffer, reading the source as needed, until the
    // buffer is full, the deflate stream ends, or the source has nothing now.
    // kZOK with the bytes made (possibly none: the source has nothing yet,
    // not kZErrEmpty); kZErrEOF once the deflate stream has ended and all of
    // it was delivered; kZErrFail when the compressed data ended early;
    // kZErrZlib for corrupt data, then for every later read; the source's
    // failures unchanged.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    // The source's.
    ZRef<MRunLoopSource> socketInfo() override;

protected:
    ZGUnZipStream();
    ~ZGUnZipStream() override;

private:
    // One inflate step from the input buffer into out (room bytes), both
    // advanced. Sets pending when the output was filled, ended at the end of
    // the deflate stream. kZOK; kZErrZlibBuffer when nothing could be done
    // with the input at hand; kZErrZlib.
    ZResult inflateStepLocked(uint8_t*& out, uint64_t& room);
    // The limit is set and all of it has been taken from the source.
    bool isLimitReachedLocked() const { return m_limit >= 0 && m_consumed >= m_limit; }

    // All guarded by m_lock.
    int32_t m_mode = 0;
    ZRef<ZInputStream> m_source;
    int64_t m_limit = -1;      // compressed bytes to take from the source; negative: no limit
    int64_t m_consumed = 0;    // compressed bytes taken so far
    ZRef<ZZLibHelper> m_zlib;
    ZByteVector m_input{kZByteVectorPowerOfTwo | kZByteVectorKeepCapacity};  // taken, not yet inflated
    bool m_isPending = false;  // the inflater may still produce output from what it was given
    bool m_hasEnded = false;   // the deflate stream has ended; final
    ZResult m_inflateFailure = kZOK;  // the inflater's failure on corrupt data; final
};
