// The small interfaces that several stream families share. Each is reached
// through conformsTo by its name constant (ZConformsTo<MStreamSeeking>(s)).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZRunLoop;
class ZSelector;
class ZSocket;
class ZStream;

// Asynchronous reads of an input stream, completed on a run loop's thread.
// Every input stream answers it (ZInputStream implements it once for all).
//
// A read ends with exactly one perform of its completion, with one integer,
// the final result (0, kZErrEOF or a failure), on the run loop's thread,
// unless cancelAsyncRead comes first. The buffer and the bytes-read
// destination must stay valid until then. One read may be pending per
// stream: starting another replaces the completion kept, and the earlier one
// is released without being performed.
class MInputStreamAsyncRead : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // Reads exactly length bytes (fewer only with a failure or the end).
    // kZOK when the read has started; a failure (null run loop, the loop
    // refused the work) when it could not, and then nothing is performed.
    virtual ZResult readAsyncWithCallback(ZRunLoop* runLoop, void* buffer, uint64_t length,
                                          ZRef<ZSelector> completion) = 0;
    // Reads what is there, at least one byte unless the stream ends or fails;
    // the count goes to *bytesRead (may be null) before the completion runs.
    virtual ZResult readSomeAsyncWithCallback(ZRunLoop* runLoop, void* buffer, uint64_t length,
                                              uint64_t* bytesRead, ZRef<ZSelector> completion) = 0;
    // Drops the pending read: its completion is never performed.
    virtual void cancelAsyncRead() = 0;

protected:
    ~MInputStreamAsyncRead() override = default;
};

// A stream with a position that can be moved.
class MStreamSeeking : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // kZOK, or kZErrInvalidArguments for a position past the end (the end
    // itself is allowed).
    virtual ZResult seek(uint64_t position) = 0;
    virtual uint64_t position() = 0;
    // Moves to the end and answers the length.
    virtual uint64_t seekToEnd() = 0;

protected:
    ~MStreamSeeking() override = default;
};

// An output stream that holds bytes back and can be told to hand them on.
class MOutputStreamFlush : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual ZResult flush() = 0;

protected:
    ~MOutputStreamFlush() override = default;
};

// Asynchronous writes of an output stream, completed on a run loop's thread
// with one integer, the final result. The stream copies the bytes before
// writeAsync returns, so the caller may reuse its buffer at once.
class MOutputStreamAsyncWrite : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                               ZRef<ZSelector> completion) = 0;
    // Drops the pending write: its completion is never performed.
    virtual void cancelAsyncWrite() = 0;

protected:
    ~MOutputStreamAsyncWrite() override = default;
};

// A stream that wraps another one.
class MSubstreamInfo : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // The wrapped stream, or null.
    virtual ZRef<ZStream> substream() = 0;

protected:
    ~MSubstreamInfo() override = default;
};

// A stream over a socket.
class MStreamSocketInfo : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // The stream's socket, or null.
    virtual ZRef<ZSocket> socket() = 0;

protected:
    ~MStreamSocketInfo() override = default;
};

// An output stream that holds bytes it has not written yet.
class MOutputStreamBufferInfo : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // The bytes held and not yet handed on.
    virtual uint64_t bufferedBytes() = 0;

protected:
    ~MOutputStreamBufferInfo() override = default;
};

// An output stream that holds bytes in a buffer of fixed size: a producer
// that must never wait for the consumer writes only what fits.
class MOutputStreamWriteIfRoom : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // Copies every byte when all of them fit the free space now; otherwise
    // keeps none of them and answers kZErrBufferFull. Never waits. kZOK, or
    // the failure or cancellation the stream answers its writes with.
    virtual ZResult writeIfRoom(const void* bytes, uint64_t length) = 0;

protected:
    ~MOutputStreamWriteIfRoom() override = default;
};

// An output stream whose bytes compete with other streams' for one link;
// a higher priority is served first.
class MStreamPriority : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual void setPriority(int32_t priority) = 0;
    virtual int32_t priority() = 0;

protected:
    ~MStreamPriority() override = default;
};
