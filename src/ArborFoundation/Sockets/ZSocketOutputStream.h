// ZSocketOutputStream: an output stream over a connected socket (retained for
// the stream's life), with a blocking write and the asynchronous write that
// the run-loop streams use.
//
// writeAsync sends what the socket takes at once when nothing is pending,
// copies the rest onto the end of the pending data and keeps only the latest
// completion: after several writes, that one completion is performed once,
// when every byte handed over has been sent, always from the run loop and
// never inside writeAsync. Each write event sends as much as the socket
// takes. write, the blocking form, waits for the socket up to the time-out
// and is refused while asynchronous data is still pending, so that the two
// never interleave their bytes.
//
// Threads: writeAsync, cancelAsyncWrite and cancel may come from any thread;
// the completion is performed on the run loop's thread with one integer, the
// final result, without the stream's lock held.
#pragma once

#include "ArborFoundation/Data/ZByteSlice.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class MRunLoopSource;
class ZMutableData;
class ZRunLoop;
class ZSelector;
class ZSocket;

class ZSocketOutputStream : public ZOutputStream, public MOutputStreamAsyncWrite, public MStreamSocketInfo {
    Z_DECLARE_CLASS();

public:
    // The run-loop tag of the write registration.
    static constexpr const char* kRunLoopTag = "ZSocketOutputStream";

    // A stream writing to the socket (retained); null for a null socket.
    static ZRef<ZSocketOutputStream> streamWithSocket(ZSocket* socket);

    // "ZSocketOutputStream", the ZOutputStream answers, then
    // "MOutputStreamAsyncWrite" and "MStreamSocketInfo".
    void* conformsTo(ZClassName name) override;

    // Sends every byte, waiting for the socket up to the time-out each time
    // it is full (its pollWriteWithTimeout, without the stream's lock). kZOK;
    // kZErrFail without a socket; kZErrInProgress while asynchronous data is
    // pending; kZErrTimeout when the socket took nothing for the time-out
    // (bytes sent before stay sent); kZErrCancelled when the stream is or
    // gets cancelled; the socket's failure otherwise.
    ZResult write(const void* bytes, uint64_t length) override;

    // MOutputStreamAsyncWrite. kZErrInvalidArguments for a null run loop or
    // null bytes with a length; kZErrCancelled after cancel; kZOK once the
    // bytes are sent, or pending with the socket registered for write events
    // with the run loop (the loop given first, until the pending data has
    // gone); the loop's refusal when all was sent but it takes no selector
    // (the completion is then not performed). Completion results: 0 when
    // all is sent, kZErrEOF for a hang-up, kZErrFail for an error event, or
    // the socket's write failure.
    ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion) override;
    // For writers on any thread that need no word of a write that went out
    // at once. Refuses with kZErrInProgress, taking nothing, while bytes of
    // an earlier asynchronous write are pending or its completion is still
    // to come, so that whoever sends next cannot overtake them. Otherwise
    // sends what the socket takes now; when that is everything, nothing is
    // queued on the loop, the completion is dropped unperformed and
    // *willComplete is false. The rest is handed to writeAsync with the
    // completion (*willComplete true), under its rules and pending cap; its
    // refusals are answered as writeAsync answers them.
    ZResult writeNowOrAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion,
                            bool* willComplete);
    // writeAsync and writeNowOrAsync for bytes laid out in slices (null
    // bytes only for an empty slice): the peer receives them end to end, as
    // from one write of their concatenation. The socket takes what it can
    // straight from the slices with one gathered call; only the rest is
    // copied to wait, so the slices need to live only through the call.
    ZResult writeSlicesAsync(ZRunLoop* runLoop, const ZByteSlice* slices, size_t sliceCount,
                             ZRef<ZSelector> completion);
    ZResult writeSlicesNowOrAsync(ZRunLoop* runLoop, const ZByteSlice* slices, size_t sliceCount,
                                  ZRef<ZSelector> completion, bool* willComplete);
    // Removes the write registration and drops the completion unperformed.
    // Pending bytes stay and go out with the next writeAsync, so that the
    // byte stream keeps no gap.
    void cancelAsyncWrite() override;

    // MStreamSocketInfo: the socket, for the stream's whole life.
    ZRef<ZSocket> socket() override;
    // Once: marks the stream cancelled, drops the asynchronous write (its
    // registration, completion and pending bytes), then closes the socket,
    // which wakes a blocking write waiting in another thread.
    void cancel() override;
    // The socket's description.
    ZRef<ZString> description() const override;

    // Bytes handed to writeAsync that have not been sent yet.
    uint64_t pendingByteCount();
    // The most bytes writeAsync may keep waiting for the socket (0, the
    // default: no cap). A write that would take the pending bytes past it is
    // refused with kZErrBufferFull and nothing of it is kept: the owner
    // treats the peer as one that does not read and drops the connection.
    void setMaxPendingByteCount(uint64_t maxPendingByteCount);

protected:
    explicit ZSocketOutputStream(ZRef<ZSocket> socket);
    ~ZSocketOutputStream() override;

private:
    // Performed by the run loop with (source, event mask).
    void handleWriteEvent(MRunLoopSource* source, uint32_t events);
    void unregisterLocked();
    // writeAsync's work, with m_lock held.
    ZResult writeAsyncLocked(ZRunLoop* runLoop, const ZByteSlice* slices, size_t sliceCount,
                             ZRef<ZSelector> completion, ZRef<ZSelector>& replaced);
    // Keeps the slices' bytes after the first sentNow pending (within the
    // cap), registers for write events unless all went, and takes the
    // completion.
    ZResult queueRestLocked(ZRunLoop* runLoop, const ZByteSlice* slices, size_t sliceCount, uint64_t sentNow,
                            ZRef<ZSelector> completion, ZRef<ZSelector>& replaced);
    // Sends from the caller's slices while nothing is pending, until the
    // socket is full or fails; answers the bytes it took.
    uint64_t sendNowLocked(const ZByteSlice* slices, size_t sliceCount);
    // Queues finishSentWrite on the loop unless it is queued already.
    ZResult queueFinishLocked(ZRunLoop* runLoop);
    // Performed by the loop after writeAsync sent everything at once.
    void finishSentWrite();
    // Sends pending bytes until they are gone or the socket would block:
    // kZOK when all are sent, kZErrInProgress when some wait, or the failure.
    ZResult sendPendingLocked();

    // All guarded by m_lock.
    const ZRef<ZSocket> m_socket;    // never null
    ZRef<ZMutableData> m_pending;    // bytes of writeAsync not sent yet, from m_pendingOffset
    size_t m_pendingOffset = 0;
    ZRef<ZSelector> m_completion;    // the latest writeAsync's
    ZRef<ZRunLoop> m_runLoop;        // where the write registration is; null when not registered
    ZRef<ZSelector> m_finishCallback;  // finishSentWrite, made once
    bool m_isFinishQueued = false;     // m_finishCallback is queued on a loop
    uint64_t m_maxPendingByteCount = 0;  // 0: no cap
};
