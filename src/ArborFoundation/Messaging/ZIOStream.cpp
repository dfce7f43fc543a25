#include "ArborFoundation/Messaging/ZIOStream.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

Z_DEFINE_CLASS_NAME(ZIOStream);

ZIOStream::ZIOStream(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, const char* tag)
    : m_runLoop(runLoop),
      m_input(input),
      m_output(output),
      m_asyncWriter(ZConformsTo<MOutputStreamAsyncWrite>(output)),
      m_socketOutput(ZConformsTo<ZSocketOutputStream>(output)),
      m_tag(tag ? tag : kLogTag) {}

ZIOStream::~ZIOStream() { close(); }

ZRef<ZIOStream> ZIOStream::create(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, const char* tag) {
    if (!runLoop)
        return nullptr;
    return ZRef<ZIOStream>(new ZIOStream(runLoop, input, output, tag));
}

ZRef<ZIOStream> ZIOStream::streamWithSocket(ZRunLoop* runLoop, ZSocket* socket, const char* tag) {
    if (!socket)
        return nullptr;
    ZRef<ZSocketInputStream> input = ZSocketInputStream::streamWithSocket(socket);
    ZRef<ZSocketOutputStream> output = ZSocketOutputStream::streamWithSocket(socket);
    if (!input || !output)
        return nullptr;
    return create(runLoop, input.get(), output.get(), tag);
}

void* ZIOStream::conformsTo(ZClassName name) { return ZConformsToChain<ZIOStream, ZObject>(this, name); }

// MARK: Reading

void ZIOStream::readBytes(uint64_t count, ZRef<ZSelector> completion, ZRef<ZSelector> progress) {
    // A request made while another is pending merges with it: the bytes the
    // earlier one gathered stay in the buffer, in front of the new ones.
    const bool isMerging = m_readCompletion.get() != nullptr;
    // Saturates: a sum past 2^64 cannot be read anyway.
    m_wanted = count > UINT64_MAX - m_wanted ? UINT64_MAX : m_wanted + count;
    m_readCompletion = std::move(completion);
    m_readProgress = std::move(progress);
    if (!m_buffer)
        m_buffer = ZMutableData::dataWithCapacity(kReadChunk);
    if (m_buffer && isMerging && m_readProgress && m_buffer->length() > 0) {
        // Gathered whole, now wanted in chunks: they go first, to the
        // progress callback, like bytes read ahead.
        // A new buffer: the one in place may be kept by someone.
        ZRef<ZMutableData> held = ZMutableData::dataWithBytes(m_buffer->bytes(), m_buffer->length());
        if (held && m_lookAheadOffset < m_lookAheadEnd &&
            held->appendBytes(static_cast<const uint8_t*>(m_lookAhead->bytes()) + m_lookAheadOffset,
                              m_lookAheadEnd - m_lookAheadOffset)
                .failed())
            held = nullptr;
        if (!held) {
            // Out of memory: the request fails from the loop, like a failed read.
            m_inlineFailure = kZErrFail;
            m_wanted = 0;
            queueDeferredRead();
            return;
        }
        m_lookAhead = std::move(held);
        m_lookAheadOffset = 0;
        m_lookAheadEnd = m_lookAhead->length();
        m_wanted = m_buffer->length() > UINT64_MAX - m_wanted ? UINT64_MAX : m_wanted + m_buffer->length();
    }
    if (m_buffer && (!isMerging || m_readProgress))
        (void)m_buffer->setLength(0);  // shrinking cannot fail

    if (m_wanted > 0 && m_input && m_buffer && !m_readProgress) {
        // Whole-buffer reads take what is there at once (no progress callback
        // can run inside readBytes). The input is asked only when bytes may
        // be waiting: a registration in place after a read that drained it
        // is told of new bytes by the loop.
        if (m_lookAheadOffset < m_lookAheadEnd || m_mayHaveData || !m_isReadScheduled) {
            bool madeProgress = false;
            ZResult result = readStep(&madeProgress);
            if (result.ok() && m_wanted > 0) {
                scheduleInput();
                return;
            }
            // Done or failed: the completion comes from the loop below, with
            // this failure (a second read might not see it again).
            if (result.failed())
                m_inlineFailure = result;
        } else {
            return;  // the registration in place brings the next bytes
        }
    } else if (m_wanted > 0 && m_input && m_buffer && m_lookAheadOffset >= m_lookAheadEnd &&
               m_input->waitForData(0.0).failed()) {
        // A registration still in place from the previous request stays: a
        // stream of messages does not change the loop's set for every one.
        scheduleInput();
        return;
    }
    // Served (or nothing to wait for): the completion is performed from a
    // queued selector, never inside readBytes.
    queueDeferredRead();
}

void ZIOStream::queueDeferredRead() {
    if (!m_deferredRead)
        m_deferredRead = ZSelector::createWithMethod(this, &ZIOStream::deferredRead);
    ZResult queued = m_runLoop->performSelector(m_deferredRead, /*runNowIfOnMainThread=*/false);
    // A stopped loop performs nothing any more, this completion included.
    (void)queued;
}

const uint8_t* ZIOStream::takeHeldBytes(size_t count, ZRef<ZObject>* keeper) {
    // Held bytes taken past a pending read would come out of order.
    if (m_readCompletion || m_wanted > 0 || count > m_lookAheadEnd - m_lookAheadOffset || !m_lookAhead)
        return nullptr;
    const uint8_t* held = static_cast<const uint8_t*>(m_lookAhead->bytes()) + m_lookAheadOffset;
    m_lookAheadOffset += count;
    if (keeper)
        *keeper = m_lookAhead;
    return held;
}

void ZIOStream::deferredRead() {
    if (!m_readCompletion)
        return;  // closed, or completed by a read event meanwhile
    ZRef<ZIOStream> protect(this);
    const ZResult failure = std::exchange(m_inlineFailure, ZResult(kZOK));
    if (failure.failed()) {
        finishReadStep(failure);
        return;
    }
    bool madeProgress = false;
    finishReadStep(readStep(&madeProgress));
}

void ZIOStream::handleReadEvent(MRunLoopSource*, uint32_t events) {
    ZRef<ZIOStream> protect(this);
    m_mayHaveData = true;
    if (!m_readCompletion) {
        unscheduleInput();
        return;
    }
    if (events & kZRunLoopEventError) {
        unscheduleInput();
        m_wanted = 0;
        complete(nullptr, kZErrFail);
        return;
    }
    bool madeProgress = false;
    ZResult result = readStep(&madeProgress);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "stopping reads");
    } else if ((events & kZRunLoopEventHangUp) && !madeProgress && m_wanted > 0) {
        // Hung up with nothing left to read: the bytes still wanted will
        // never come. (Bytes that arrived before the hang-up were read above.)
        result = kZErrEOF;
    }
    finishReadStep(result);
}

ZResult ZIOStream::readStep(bool* madeProgress) {
    *madeProgress = false;
    if (!m_input || !m_buffer)
        return kZErrFail;
    while (m_wanted > 0) {
        // Accumulating, the buffer grows by what is wanted, at most by a
        // chunk or by what it already holds, so memory follows the bytes that
        // really arrive rather than the count asked for. With a progress
        // callback each chunk is read into the buffer's start.
        const bool isAccumulating = !m_readProgress;
        const size_t held = isAccumulating ? m_buffer->length() : 0;
        uint64_t step = held > kReadChunk ? held : kReadChunk;
        if (step > m_wanted)
            step = m_wanted;
        // Reading ahead, a short request still asks the input for a chunk;
        // what comes beyond the request waits for the next one. The chunk
        // is read where read-ahead bytes are kept, so that they are copied
        // once, into the request that takes them.
        const bool isReadingAhead = m_readsAhead && m_lookAheadOffset >= m_lookAheadEnd && step < kReadChunk;
        if (step > SIZE_MAX - held) {
            ZLog(kLogTag, this, kZLogDebug, "ERROR %d", static_cast<int32_t>(kZErrOverflow));
            return kZErrOverflow;
        }
        if (m_buffer->setLength(held + static_cast<size_t>(step)).failed()) {
            ZLog(kLogTag, this, kZLogDebug, "ERROR %d", static_cast<int32_t>(kZErrFail));
            (void)m_buffer->setLength(held);  // shrinking cannot fail
            return kZErrFail;
        }
        uint8_t* destination = static_cast<uint8_t*>(m_buffer->mutableBytes()) + held;
        uint64_t count = 0;
        ZResult result = kZOK;
        if (isReadingAhead) {
            // Reused while nobody else keeps it (see takeHeldBytes), else
            // replaced: bytes someone keeps are never written over.
            if (!m_lookAhead || m_lookAhead->retainCount() > 1) {
                m_lookAhead = ZMutableData::dataWithCapacity(kReadChunk);
            } else {
                // Whoever kept it last is done with it: their reads come
                // before these writes.
                std::atomic_thread_fence(std::memory_order_acquire);
            }
            m_lookAheadOffset = 0;
            m_lookAheadEnd = 0;
            // Sized once: the bytes beyond the end are never read.
            if (!m_lookAhead || m_lookAhead->setLength(kReadChunk).failed()) {
                (void)m_buffer->setLength(held);  // shrinking cannot fail
                return kZErrFail;
            }
            result = m_input->read(m_lookAhead->mutableBytes(), kReadChunk, count);
            if (count > kReadChunk)
                count = kReadChunk;  // a stream never delivers more than asked
            // A short read drained the input: the next bytes announce
            // themselves through the loop.
            m_mayHaveData = result.ok() && count == kReadChunk;
            if (result.ok())
                m_lookAheadEnd = static_cast<size_t>(count);
        }
        if (result.ok() && m_lookAheadOffset < m_lookAheadEnd) {
            // Bytes read ahead come before anything the input still holds.
            const size_t available = m_lookAheadEnd - m_lookAheadOffset;
            count = step < available ? step : available;
            std::memcpy(destination, static_cast<const uint8_t*>(m_lookAhead->bytes()) + m_lookAheadOffset,
                        static_cast<size_t>(count));
            m_lookAheadOffset += static_cast<size_t>(count);
        } else if (!isReadingAhead) {
            result = m_input->read(destination, step, count);
            if (count > step)
                count = step;  // a stream never delivers more than asked
            m_mayHaveData = result.ok() && count == step;
        }
        if (result.ok() && count == 0)
            result = kZErrEmpty;  // success without bytes: wait for the next event
        if (result.failed()) {
            (void)m_buffer->setLength(held);  // shrinking cannot fail
            if (result == kZErrEmpty)
                return kZOK;
            ZLog(kLogTag, this, kZLogDebug, "ERROR %d", result.code());
            return result;
        }
        (void)m_buffer->setLength(held + static_cast<size_t>(count));  // within the length set above: cannot fail
        m_wanted -= count;
        *madeProgress = true;
        if (!isAccumulating) {
            ZRef<ZSelector> progress = m_readProgress;
            ZRef<ZMutableData> buffer = m_buffer;
            progress->perform(static_cast<MObject*>(this), static_cast<MObject*>(buffer.get()), kZOK);
            if (!m_readCompletion)
                return kZOK;  // the callback closed the stream
        }
    }
    return kZOK;
}

void ZIOStream::finishReadStep(ZResult result) {
    if (!m_readCompletion) {
        unscheduleInput();
        return;
    }
    if (result.failed()) {
        unscheduleInput();
        m_wanted = 0;
        complete(nullptr, result);
        return;
    }
    if (m_wanted > 0) {
        scheduleInput();
        return;
    }
    const bool hadProgress = m_readProgress.get() != nullptr;
    ZRef<ZMutableData> buffer = m_buffer;
    complete(hadProgress ? nullptr : buffer.get(), kZOK);
    // The registration goes unless the completion asked for more.
    if (!m_readCompletion)
        unscheduleInput();
}

void ZIOStream::complete(ZData* data, ZResult result) {
    ZRef<ZSelector> completion = std::move(m_readCompletion);
    m_readProgress = nullptr;
    if (completion)
        completion->perform(static_cast<MObject*>(this), static_cast<const MObject*>(data), result);
}

void ZIOStream::scheduleInput() {
    if (m_isReadScheduled || !m_input)
        return;
    if (!m_readHandler)
        m_readHandler = ZSelector::createEventCallback(this, &ZIOStream::handleReadEvent);
    ZResult result = m_input->scheduleInRunLoop(m_runLoop.get(), m_readHandler, m_tag);
    if (result.ok()) {
        m_isReadScheduled = true;
        return;
    }
    // No event will ever come: the request fails now.
    ZLog(kLogTag, this, kZLogDebug, "ERROR %d", result.code());
    m_wanted = 0;
    complete(nullptr, result);
}

void ZIOStream::unscheduleInput() {
    if (!m_isReadScheduled)
        return;
    m_isReadScheduled = false;
    (void)m_input->unscheduleFromRunLoop(m_runLoop.get());  // kZOK also when there was none
}

// MARK: Writing

ZResult ZIOStream::writeBytes(const void* bytes, uint64_t length, ZRef<ZSelector> completion) {
    if (length > SIZE_MAX)
        return kZErrOverflow;
    const ZByteSlice slice{bytes, static_cast<size_t>(length)};
    return writeSlices(&slice, 1, std::move(completion));
}

ZResult ZIOStream::writeSlices(const ZByteSlice* slices, size_t sliceCount, ZRef<ZSelector> completion) {
    if (!m_asyncWriter)
        return kZErrNotImplemented;
    if (!slices && sliceCount > 0)
        return kZErrInvalidArguments;
    if (!m_socketOutput && sliceCount > 1) {
        // Another output takes one run of bytes: the slices laid end to end.
        ZRef<ZMutableData> joined = ZMutableData::data();
        if (!joined)
            return kZErrFail;
        for (size_t i = 0; i < sliceCount; ++i) {
            if (!slices[i].bytes && slices[i].length > 0)
                return kZErrInvalidArguments;
            ZResult appended = joined->appendBytes(slices[i].bytes, slices[i].length);
            if (appended.failed())
                return appended;
        }
        return writeBytes(joined->bytes(), joined->length(), std::move(completion));
    }
    if (!m_writeCallback)
        m_writeCallback = ZSelector::createCompletionCallback(this, &ZIOStream::writeDidFinish);
    if (!completion && !m_isWriting && m_socketOutput) {
        // Nobody waits to hear of it: what the socket takes whole at once
        // needs nothing more; only a rest that waits makes this a write in
        // progress, whose completion then performs nothing.
        bool willComplete = false;
        ZResult result =
            m_socketOutput->writeSlicesNowOrAsync(m_runLoop.get(), slices, sliceCount, m_writeCallback, &willComplete);
        if (result != kZErrInProgress) {
            m_isWriting = willComplete;
            m_writeCompletion = nullptr;
            return result;
        }
    }
    ZRef<ZSelector> previous = std::exchange(m_writeCompletion, std::move(completion));
    const bool wasWriting = m_isWriting;
    m_isWriting = true;
    ZResult result = m_socketOutput
                         ? m_socketOutput->writeSlicesAsync(m_runLoop.get(), slices, sliceCount, m_writeCallback)
                         : m_asyncWriter->writeAsync(m_runLoop.get(), sliceCount > 0 ? slices[0].bytes : nullptr,
                                                     sliceCount > 0 ? slices[0].length : 0, m_writeCallback);
    if (result.failed()) {
        // Refused: nothing changed with the output, so an earlier write still
        // in progress keeps its completion.
        m_isWriting = wasWriting;
        m_writeCompletion = std::move(previous);
    }
    return result;
}

void ZIOStream::writeDidFinish(ZResult result) {
    ZRef<ZIOStream> protect(this);
    m_isWriting = false;
    ZRef<ZSelector> completion = std::move(m_writeCompletion);
    if (completion)
        completion->perform(static_cast<MObject*>(this), result);
}

// MARK: Closing and accessors

void ZIOStream::close() {
    unscheduleInput();
    if (m_isWriting) {
        m_isWriting = false;
        if (m_asyncWriter)
            m_asyncWriter->cancelAsyncWrite();
    }
    m_wanted = 0;
    m_inlineFailure = kZOK;
    m_readCompletion = nullptr;
    m_readProgress = nullptr;
    m_writeCompletion = nullptr;
}

uint64_t ZIOStream::bytesRead() const {
    // Bytes held ahead have left the input but not yet this stream.
    const uint64_t heldAhead = m_lookAheadEnd - m_lookAheadOffset;
    const uint64_t total = m_input ? m_input->byteCount() : 0;
    return total > heldAhead ? total - heldAhead : 0;
}

uint64_t ZIOStream::bytesWritten() const { return m_output ? m_output->byteCount() : 0; }

ZRef<ZSocket> ZIOStream::socketInfo() const {
    ZSocketInputStream* input = ZConformsTo<ZSocketInputStream>(m_input.get());
    return input ? input->socket() : nullptr;
}
