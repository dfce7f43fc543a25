// ZHTTPChunkedOutputStream: writes an HTTP/1.1 body in the chunked transfer
// coding over another output stream. Each write of n > 0 bytes becomes one
// chunk (n in hexadecimal, CR LF, the bytes, CR LF) handed to the wrapped
// stream in a single write, so that a wrapped stream that cannot take bytes
// now (kZErrEmpty, nothing taken) leaves the coding intact for a retry.
// finish writes the last chunk; the body then ends and later writes answer
// kZErrEOF.
//
// Threads: write, finish and writeAsync belong to one writer at a time;
// cancel may come from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZRunLoop;
class ZSelector;

class ZHTTPChunkedOutputStream : public ZOutputStream, public MOutputStreamAsyncWrite {
    Z_DECLARE_CLASS();

public:
    // A new stream over the given one; null for a null stream.
    static ZRef<ZHTTPChunkedOutputStream> initWithStream(ZOutputStream* stream);

    // "ZHTTPChunkedOutputStream", the output stream's answers, and
    // "MOutputStreamAsyncWrite" when the wrapped stream offers it.
    void* conformsTo(ZClassName name) override;

    // One chunk with the bytes; nothing for length 0 (an empty chunk would
    // end the body). The wrapped stream's answer; kZErrEOF after finish,
    // kZErrCancelled after cancel.
    ZResult write(const void* bytes, uint64_t length) override;
    // Writes the last chunk ("0", CR LF, CR LF) once; kZOK when it was
    // already written.
    ZResult finish();
    bool isFinished();

    // MOutputStreamAsyncWrite: the chunk goes through the wrapped stream's
    // asynchronous write (kZErrNotImplemented when it has none).
    ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion) override;
    void cancelAsyncWrite() override;

    // Cancels this stream, then the wrapped one.
    void cancel() override;

    // The chunk framing of the bytes, for writers that send it themselves.
    static ZResult encodeChunk(const void* bytes, uint64_t length, std::string& out);

protected:
    explicit ZHTTPChunkedOutputStream(ZOutputStream* stream);
    ~ZHTTPChunkedOutputStream() override;

private:
    ZRef<ZOutputStream> m_stream;  // the wrapped stream
    bool m_isFinished = false;     // guarded by m_lock
};
