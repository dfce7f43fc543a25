// ZInputStream: the base of every stream that is read from.
//
// A concrete stream provides two primitives, read (never blocks) and
// waitForData with a time-out, and socketInfo when a run loop can wait on a
// descriptor for it. The base builds on them what behaves the same for every
// stream: the blocking loops readFully and readToEnd, run-loop scheduling,
// the poll-source answer and asynchronous reads.
//
// Threads: read, readFully and readToEnd belong to one reader at a time;
// cancel, setTimeout, the getters and the asynchronous operations may come
// from any thread. Asynchronous completions run on the given run loop's
// thread, never with the stream's lock held.
//
// Subclasses that override waitForData(double) add
// `using ZInputStream::waitForData;` so that the stored-time-out form stays
// visible through their own type.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZStream.h"

class ZMutableData;
class ZRunLoop;
class ZSelector;

class ZInputStream : public ZStream, public MRunLoopSourcePoll, public MInputStreamAsyncRead {
    Z_DECLARE_CLASS();

public:
    // "ZInputStream" and "ZStream" with the object, the ZObject answers, then
    // "MCancellable", "MRunLoopSource" and "MRunLoopSourcePoll" (one view),
    // "MInputStreamAsyncRead".
    void* conformsTo(ZClassName name) override;

    // Seconds that waitForData() and the blocking reads wait (60 at creation).
    virtual void setTimeout(double seconds);
    // waitForData with the stored time-out; the lock is not held while waiting.
    virtual ZResult waitForData();
    // Waits up to the time-out (seconds; 0 polls) until a read would deliver
    // something. kZOK: data can be read; kZErrEmpty: the time ran out;
    // kZErrEOF: the end has been reached; other negative codes: failure.
    virtual ZResult waitForData(double seconds) = 0;
    // Never blocks. Copies at most length bytes to buffer and sets bytesRead
    // to how many. kZOK on success; kZErrEmpty when nothing is there yet;
    // kZErrEOF at the end (bytesRead may be left alone); other negative
    // codes: failure.
    virtual ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) = 0;
    // Blocks until length bytes have arrived. kZOK with all of them; kZErrEOF
    // when the stream ended first; kZErrTimeout when a wait ran out after the
    // time-out had passed since the start; kZErrCancelled when the stream was
    // cancelled meanwhile; or the stream's failure. The count of bytes copied
    // goes to *bytesRead (may be null), except after cancellation, which
    // leaves it unwritten. A read that answers success without bytes counts
    // as "nothing yet" and is waited for.
    virtual ZResult readFully(void* buffer, uint64_t length, uint64_t* bytesRead);
    // Everything up to the end of the stream; null when the stream fails, is
    // cancelled, or stays silent for longer than the time-out.
    virtual ZRef<ZMutableData> readToEnd();
    // Registers the stream with the run loop for readable events; the handler
    // is performed with (source, event mask) on the loop's thread. The source
    // is socketInfo's answer, or, when it has none, the stream itself as a
    // poll source (the loop then asks pollEvents every pass). A registration
    // made before is removed first. The loop's answer.
    virtual ZResult scheduleInRunLoop(ZRunLoop* runLoop, ZRef<ZSelector> handler, const char* tag);
    // Removes the registration; kZOK also when there was none.
    virtual ZResult unscheduleFromRunLoop(ZRunLoop* runLoop);
    // The source a run loop waits on for this stream, or null (the base).
    virtual ZRef<MRunLoopSource> socketInfo();

    // MCancellable: sets the cancelled flag, for good. A blocking read sees it
    // when its wait returns; concrete streams may end the wait early.
    void cancel() override;

    // MRunLoopSourcePoll: for kZRunLoopEventRead, waitForData(0) as an event
    // mask (readable, nothing, end, or error for a failure); without it,
    // kZRunLoopEventError.
    uint32_t pollEvents(uint32_t events) override;

    // MInputStreamAsyncRead (see MStreamInterfaces.h). A read with nothing
    // there yet registers the stream with the loop as scheduleInRunLoop does
    // (taking the place of a registration made with it) and removes that
    // registration when it completes or is cancelled. Bytes read go to the
    // buffer from the loop's thread.
    ZResult readAsyncWithCallback(ZRunLoop* runLoop, void* buffer, uint64_t length,
                                  ZRef<ZSelector> completion) override;
    ZResult readSomeAsyncWithCallback(ZRunLoop* runLoop, void* buffer, uint64_t length, uint64_t* bytesRead,
                                      ZRef<ZSelector> completion) override;
    void cancelAsyncRead() override;

    // The bytes delivered so far, as counted by the concrete stream.
    uint64_t byteCount();
    bool isCancelled();
    double timeout();

protected:
    ZInputStream();
    // Drops a pending asynchronous read without performing it, and removes a
    // registration still held with a run loop.
    ~ZInputStream() override;

    using Lock = std::unique_lock<std::recursive_mutex>;

    // Concrete streams count what they deliver, under m_lock.
    void addToByteCountLocked(uint64_t count) { m_byteCount += count; }

    std::recursive_mutex m_lock;  // the stream's one lock; guards the fields below and those of subclasses
    bool m_isCancelled = false;   // set by cancel, never cleared
    double m_timeout = 60.0;      // seconds
    uint64_t m_byteCount = 0;     // bytes delivered, advanced by concrete streams

private:
    // waitForData() after a read that delivered nothing, unlocked. A stream
    // whose wait and read disagree (isSpurious: the last wait promised data
    // and the read found none) or whose wait gives up at once is paused
    // briefly, so that it is not asked again in a tight loop.
    ZResult waitAfterEmptyRead(bool isSpurious);
    ZResult scheduleLocked(ZRunLoop* runLoop, ZRef<ZSelector> handler, const char* tag);
    ZResult unscheduleLocked(ZRunLoop* runLoop);
    bool isScheduledLocked() const { return m_scheduledRunLoop.get() != nullptr; }
    // Schedules the asynchronous read's event handler on its run loop.
    ZResult scheduleAsyncReadLocked();
    // One read of the pending asynchronous read. When it is over, the
    // completion moves to *completion (to be performed unlocked) with its
    // result in *result.
    void readStepLocked(ZRef<ZSelector>* completion, ZResult* result);
    // Selectors performed on the loop's thread.
    void performReadStep();
    void handleEvent(MRunLoopSource* source, uint32_t events);
    void readAllStep(ZResult result);

    // The registration with a run loop (guarded by m_lock): the loop, and the
    // source registered, which is either m_scheduledSource or, when that is
    // null, this stream itself as a poll source (not retained, so that the
    // stream does not keep itself alive).
    ZRef<ZRunLoop> m_scheduledRunLoop;
    ZRef<MRunLoopSource> m_scheduledSource;
    bool m_isScheduledForAsyncRead = false;  // the registration is the asynchronous read's

    // The pending asynchronous read (guarded by m_lock); no completion: idle.
    ZRef<ZSelector> m_asyncCompletion;
    ZRef<ZRunLoop> m_asyncRunLoop;
    uint8_t* m_asyncBuffer = nullptr;
    uint64_t m_asyncLength = 0;
    uint64_t* m_asyncBytesRead = nullptr;  // may be null

    // The pending read of a whole length (guarded by m_lock), made of
    // asynchronous reads of what is there.
    ZRef<ZSelector> m_readAllCompletion;
    ZRef<ZRunLoop> m_readAllRunLoop;
    uint8_t* m_readAllBuffer = nullptr;  // where the next step reads to
    uint64_t m_readAllRemaining = 0;
    uint64_t m_readAllStepCount = 0;     // the count of the current step
};
