// ZHTTPChunkedInputStream: decodes an HTTP/1.1 body in the chunked transfer
// coding read from a source stream. Chunk sizes are 1 to 16 hexadecimal
// digits, optionally followed by an extension (after a space, a tab or ";")
// up to the CR; every line ends with CR LF; the body ends with a chunk of
// size 0 followed by CR LF (no trailer fields). Anything else fails with
// kZErrFail, and a source that ends before the last chunk fails with
// kZErrIncomplete, so a cut body never passes for a whole one.
//
// The source is read in blocks; chunk data goes straight to the caller's
// buffer. Bytes read past the end of the body are handed back to a
// ZHTTPBufferedInputStream source (unread), so a kept connection loses
// nothing; with another source they are dropped and hasExtraBytes says so.
//
// Threads: read belongs to one reader at a time; cancel and the getters may
// come from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Streams/ZInputStream.h"

class ZHTTPChunkedInputStream : public ZInputStream {
    Z_DECLARE_CLASS();

public:
    // Bytes asked of the source per read outside chunk data.
    static constexpr uint64_t kBlockSize = 4096;
    // The most hexadecimal digits a chunk size may have.
    static constexpr uint32_t kMaxSizeDigits = 16;

    static ZRef<ZHTTPChunkedInputStream> init();
    // "ZHTTPChunkedInputStream", then the input stream's answers.
    void* conformsTo(ZClassName name) override;

    // Replaces the source and starts decoding a new body.
    void setSource(ZInputStream* source);
    // The last chunk and its CR LF have been read.
    bool hasEnded();
    // Bytes past the end of the body were read and could not be handed back.
    bool hasExtraBytes();

    // Never blocks. kZOK with the data bytes decoded (bytesRead, possibly
    // none while only framing arrived); kZErrEmpty when the source has
    // nothing yet and nothing was decoded; kZErrEOF after the end;
    // kZErrFail for a malformed body; kZErrIncomplete when the source ended
    // first; the source's failures.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    using ZInputStream::waitForData;
    // kZOK at once after the end or with undecoded bytes at hand, else the
    // source's wait (without this stream's lock held).
    ZResult waitForData(double seconds) override;
    ZRef<MRunLoopSource> socketInfo() override;
    // Cancels this stream, then the source.
    void cancel() override;

protected:
    ZHTTPChunkedInputStream();
    ~ZHTTPChunkedInputStream() override;

private:
    enum State : int32_t {
        kSize = 0,       // size digits
        kExtension = 1,  // after the size, up to the CR
        kSizeLF = 2,     // the LF of the size line
        kData = 3,       // chunk data
        kDataCR = 4,     // the CR after the data (or after the last chunk's line)
        kDataLF = 5,     // its LF
    };
    // One framing byte. kZOK, or kZErrFail for a byte the coding forbids.
    ZResult consumeFramingByteLocked(uint8_t byte);
    // Hands the unread bytes back to the source, or notes them.
    void returnExtraBytesLocked();

    // All guarded by m_lock.
    ZRef<ZInputStream> m_source;
    State m_state = kSize;
    uint64_t m_sizeValue = 0;     // the size digits read so far
    uint32_t m_sizeDigits = 0;
    uint64_t m_chunkLeft = 0;     // data bytes left in the current chunk
    bool m_isLastChunk = false;
    bool m_hasEnded = false;
    bool m_hasExtraBytes = false;
    ZResult m_failure = kZOK;        // a malformed body, answered by every later read
    std::vector<uint8_t> m_pending;  // read from the source, not decoded yet, from m_pendingOffset on
    size_t m_pendingOffset = 0;
};
