// ZIOStream: an input stream and an output stream driven by a run loop, with
// two requests: read exactly n bytes and then call back, and write these bytes
// and then call back.
//
// Reads: readBytes adds n to the bytes wanted and replaces the completion (so
// a request made before the previous one finished merges with it, and only
// the latest completion is performed). Without a progress callback the
// completion gets all the bytes in one data object; with one, each chunk goes
// to the progress callback as it arrives and the completion only marks the
// end. Completions: (stream, data or null, result); progress: (stream, data,
// 0). The data handed over is the stream's own buffer, which the next
// readBytes empties: use it before asking for more. A whole-buffer read takes
// the bytes already there inside readBytes, but its completion still comes
// through the loop, never inside readBytes. A request merged into a pending
// one keeps the bytes that one gathered.
//
// Read-ahead (off unless turned on): a read asks the input for at least a
// chunk, and bytes beyond the request are kept, in order, for the next ones,
// so that a short header and the body behind it take one read. At most a
// chunk is held ahead; bytesRead counts only the bytes handed out.
//
// Writes: writeBytes hands the bytes to the output's asynchronous write (a
// socket output stream copies them and keeps only its latest completion).
// The completion is performed with (stream, result). A write without a
// completion that a socket output stream takes whole at once, with nothing
// waiting before it, is done inside writeBytes: nothing of it goes through
// the loop.
//
// Threads: none of it is locked; use it on the run loop's thread, where every
// callback arrives. Completions run with the stream retained for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Data/ZByteSlice.h"

class MOutputStreamAsyncWrite;
class MRunLoopSource;
class ZData;
class ZInputStream;
class ZMutableData;
class ZOutputStream;
class ZRunLoop;
class ZSelector;
class ZSocket;
class ZSocketOutputStream;

class ZIOStream : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZIOStream";
    // The read buffer's initial capacity, and the most one read step asks
    // the input for beyond what the buffer already holds.
    static constexpr uint64_t kReadChunk = 32768;

    // A stream over the input and the output (retained; either may be null
    // and the stream then used one way only). tag: a literal naming the
    // input's run-loop registration ("ZIOStream" when null). Null for a null
    // run loop.
    static ZRef<ZIOStream> create(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, const char* tag);
    // The same over a socket's input and output streams.
    static ZRef<ZIOStream> streamWithSocket(ZRunLoop* runLoop, ZSocket* socket, const char* tag);

    void* conformsTo(ZClassName name) override;

    // Turns read-ahead on or off (see the class comment). Bytes already held
    // ahead are still delivered first.
    void setReadsAhead(bool readsAhead) { m_readsAhead = readsAhead; }
    // Asks for count more bytes; see the class comment. progress may be null.
    void readBytes(uint64_t count, ZRef<ZSelector> completion, ZRef<ZSelector> progress);
    // Hands the bytes to the output's asynchronous write and answers its
    // immediate result: 0 accepted (the completion follows), negative refused
    // (the completion is not performed). kZErrNotImplemented when the output
    // has no asynchronous write.
    ZResult writeBytes(const void* bytes, uint64_t length, ZRef<ZSelector> completion);
    // The same for bytes laid out in slices, which the peer receives end to
    // end as if written at once. A socket output stream sends them with one
    // gathered call and copies only what the socket does not take; another
    // output gets them joined into one run. The slices need to live only
    // through the call.
    ZResult writeSlices(const ZByteSlice* slices, size_t sliceCount, ZRef<ZSelector> completion);
    // Stops reading and writing: the input is unscheduled, a pending
    // asynchronous write is cancelled, and the completions are dropped
    // unperformed. The two streams stay open; the stream can be used again.
    void close();

    // Takes count bytes held ahead in place, without a copy: their address,
    // valid until the next readBytes, setReadsAhead or close; null (nothing
    // taken) unless that many are held and no read is pending. For a reader
    // inside a completion that uses them at once (a frame's body behind its
    // length field); they count as read. keeper (may be null) gets the
    // buffer they lie in: while someone retains it they stay valid and
    // unchanged, as the stream then reads ahead into a new buffer. So a
    // reader may keep parts of them, at the cost of the whole buffer (at
    // most kReadChunk bytes) staying in memory as long.
    const uint8_t* takeHeldBytes(size_t count, ZRef<ZObject>* keeper = nullptr);

    // Bytes still wanted by the current read.
    uint64_t pendingReadCount() const { return m_wanted; }
    // The bytes read from the input and handed out (those held ahead are
    // not yet), and the output's byte total (0 without the stream).
    uint64_t bytesRead() const;
    uint64_t bytesWritten() const;
    // The socket of the input when it is a socket input stream, else null.
    ZRef<ZSocket> socketInfo() const;

    ZInputStream* inputStream() const { return m_input.get(); }
    ZOutputStream* outputStream() const { return m_output.get(); }
    ZRunLoop* runLoop() const { return m_runLoop.get(); }
    const char* tag() const { return m_tag; }

protected:
    ZIOStream(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, const char* tag);
    // Closes the stream and releases both streams.
    ~ZIOStream() override;

private:
    // Queues deferredRead, which completes the request from the loop.
    void queueDeferredRead();
    // Performed by the run loop: the queued read, and the input's events.
    void deferredRead();
    void handleReadEvent(MRunLoopSource* source, uint32_t events);
    // The output's completion of writeBytes.
    void writeDidFinish(ZResult result);

    // Reads while bytes are wanted and the input has them. kZOK when it
    // stopped for want of data or because nothing more is wanted; the
    // input's failure otherwise. *madeProgress tells whether bytes arrived.
    ZResult readStep(bool* madeProgress);
    // After a read step: completes the request when it failed or is done,
    // else keeps waiting for read events.
    void finishReadStep(ZResult result);
    // Takes the completion (and the progress callback) and performs it.
    void complete(ZData* data, ZResult result);
    void scheduleInput();
    void unscheduleInput();

    const ZRef<ZRunLoop> m_runLoop;
    const ZRef<ZInputStream> m_input;              // may be null
    const ZRef<ZOutputStream> m_output;            // may be null
    MOutputStreamAsyncWrite* const m_asyncWriter;  // m_output's, or null
    ZSocketOutputStream* const m_socketOutput;     // m_output as a socket output stream, or null
    const char* const m_tag;

    ZRef<ZSelector> m_readCompletion;   // the pending read's; null when idle
    ZRef<ZSelector> m_readProgress;     // may be null
    ZRef<ZSelector> m_writeCompletion;  // the pending write's
    ZRef<ZSelector> m_readHandler;      // made once, on first use
    ZRef<ZSelector> m_deferredRead;     // made once, on first use
    ZRef<ZSelector> m_writeCallback;    // made once, on first use
    uint64_t m_wanted = 0;              // bytes still wanted
    ZRef<ZMutableData> m_buffer;        // made by the first read, then reused
    bool m_isReadScheduled = false;     // the input is registered with the loop
    // False after a read that drained the input, until a read event: the
    // next request then waits for the loop instead of asking the input.
    bool m_mayHaveData = true;
    bool m_readsAhead = false;
    ZResult m_inlineFailure = kZOK;     // of a read inside readBytes, for the deferred completion
    // Bytes read ahead: those from m_lookAheadOffset to m_lookAheadEnd.
    // Replaced rather than written over while takeHeldBytes's keepers hold it.
    ZRef<ZMutableData> m_lookAhead;
    size_t m_lookAheadOffset = 0;
    size_t m_lookAheadEnd = 0;
    bool m_isWriting = false;           // a write is with the output
};
