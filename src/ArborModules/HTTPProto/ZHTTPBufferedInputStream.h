// ZHTTPBufferedInputStream: the input side of one HTTP client connection. It
// reads a response head in blocks and keeps whatever arrived after the head,
// so that the body is read from those bytes first; a decoder that read past
// the end of a body can hand its extra bytes back with unread, and they are
// the next bytes read. The connection manager keeps this stream, not the raw
// one, so nothing that arrived is lost between exchanges.
//
// Threads: read, readHead and unread belong to one reader at a time; cancel
// and the getters may come from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"

class ZHTTPMessage;

class ZHTTPBufferedInputStream : public ZInputStream, public MStreamSocketInfo {
    Z_DECLARE_CLASS();

public:
    // Bytes asked of the wrapped stream per read while a head is read.
    static constexpr uint64_t kHeadReadSize = 16384;

    // A new stream over the given one; null for a null stream.
    static ZRef<ZHTTPBufferedInputStream> initWithStream(ZInputStream* stream);

    // "ZHTTPBufferedInputStream", the input stream's answers, and
    // "MStreamSocketInfo" when the wrapped stream offers it.
    void* conformsTo(ZClassName name) override;

    // Blocking: feeds the parser until its head is complete, waiting up to
    // the time-out for each block. Bytes after the head stay buffered. kZOK;
    // kZErrEOF when the stream ended first; the wait's kZErrTimeout; the
    // parser's or the stream's failure; kZErrCancelled.
    ZResult readHead(ZHTTPMessage* parser);
    // Puts the bytes in front of everything still unread.
    void unread(const void* bytes, uint64_t length);
    uint64_t bufferedByteCount();

    // Buffered bytes first (without reading the wrapped stream in the same
    // call), then the wrapped stream's.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    using ZInputStream::waitForData;
    // kZOK at once with buffered bytes, else the wrapped stream's wait.
    ZResult waitForData(double seconds) override;
    // Also sets the wrapped stream's.
    void setTimeout(double seconds) override;
    ZRef<MRunLoopSource> socketInfo() override;
    // Cancels this stream, then the wrapped one.
    void cancel() override;
    // MStreamSocketInfo: the wrapped stream's socket.
    ZRef<ZSocket> socket() override;
    ZRef<ZInputStream> underlyingStream() const { return m_stream; }

protected:
    explicit ZHTTPBufferedInputStream(ZInputStream* stream);
    ~ZHTTPBufferedInputStream() override;

private:
    const ZRef<ZInputStream> m_stream;  // the wrapped stream
    std::vector<uint8_t> m_buffer;      // unread bytes from m_offset on; guarded by m_lock
    size_t m_offset = 0;
};
