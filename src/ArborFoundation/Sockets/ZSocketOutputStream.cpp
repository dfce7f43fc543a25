#include "ArborFoundation/Sockets/ZSocketOutputStream.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocketOutputStream);

// Lengths of 64 bits pass as sizes unchanged.
static_assert(sizeof(size_t) >= sizeof(uint64_t));

namespace {

bool slicesAreValid(const ZByteSlice* slices, size_t sliceCount) {
    if (!slices)
        return sliceCount == 0;
    for (size_t i = 0; i < sliceCount; ++i) {
        if (!slices[i].bytes && slices[i].length > 0)
            return false;
    }
    return true;
}

// Valid slices address memory, so their sum fits a size.
uint64_t totalLength(const ZByteSlice* slices, size_t sliceCount) {
    uint64_t total = 0;
    for (size_t i = 0; i < sliceCount; ++i)
        total += slices[i].length;
    return total;
}

// The slices that follow the first offset bytes: the rest of the one the
// offset falls into, then those not yet reached.
class SliceCursor {
public:
    SliceCursor(const ZByteSlice* slices, size_t sliceCount, uint64_t offset) : m_slices(slices), m_count(sliceCount) {
        while (m_index < m_count && offset >= m_slices[m_index].length) {
            offset -= m_slices[m_index].length;
            ++m_index;
        }
        m_offset = static_cast<size_t>(offset);
    }
    size_t remainingCount() const { return m_count - m_index; }
    // The i-th slice left (i below remainingCount()).
    ZByteSlice at(size_t i) const {
        const ZByteSlice& slice = m_slices[m_index + i];
        if (i > 0 || m_offset == 0)
            return slice;
        return ZByteSlice{static_cast<const uint8_t*>(slice.bytes) + m_offset, slice.length - m_offset};
    }
    // Whether the first slice left was sent in part.
    bool isWithinSlice() const { return m_offset > 0; }
    // The slices left when none was sent in part.
    const ZByteSlice* whole() const { return m_slices + m_index; }

private:
    const ZByteSlice* m_slices;
    size_t m_count;
    size_t m_index = 0;
    size_t m_offset = 0;
};

}  // namespace

ZSocketOutputStream::ZSocketOutputStream(ZRef<ZSocket> socket) : m_socket(std::move(socket)) {}

ZSocketOutputStream::~ZSocketOutputStream() {
    // A registration left behind would call a handler whose target is gone.
    Lock lock(m_lock);
    unregisterLocked();
}

ZRef<ZSocketOutputStream> ZSocketOutputStream::streamWithSocket(ZSocket* socket) {
    if (!socket)
        return nullptr;
    return ZRef<ZSocketOutputStream>(new ZSocketOutputStream(ZRef<ZSocket>(socket)));
}

void* ZSocketOutputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketOutputStream, ZOutputStream, MOutputStreamAsyncWrite, MStreamSocketInfo>(this, name);
}

ZResult ZSocketOutputStream::write(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    if (!m_socket)
        return kZErrFail;
    if (m_pending && m_pending->length() > m_pendingOffset)
        return kZErrInProgress;
    const ZRef<ZSocket> socket = m_socket;  // kept for the stream's life
    const auto* next = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        uint64_t count = 0;
        ZResult result = socket->write(next, length, count, nullptr);
        if (result.ok()) {
            next += count;
            length -= count;
            addToByteCountLocked(count);
            continue;
        }
        if (result != kZErrInProgress)
            return result;  // bytes written so far stay written
        // The socket is full: wait unlocked, so that cancel can come in.
        const double timeout = m_timeout;
        lock.unlock();
        ZResult waited = socket->pollWriteWithTimeout(timeout);
        lock.lock();
        if (m_isCancelled)
            return kZErrCancelled;
        if (waited == kZErrInProgress)
            return kZErrTimeout;
        if (waited.failed())
            return waited;
    }
    return kZOK;
}

ZResult ZSocketOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                        ZRef<ZSelector> completion) {
    const ZByteSlice slice{bytes, static_cast<size_t>(length)};
    return writeSlicesAsync(runLoop, &slice, 1, std::move(completion));
}

ZResult ZSocketOutputStream::writeSlicesAsync(ZRunLoop* runLoop, const ZByteSlice* slices, size_t sliceCount,
                                              ZRef<ZSelector> completion) {
    if (!runLoop || !slicesAreValid(slices, sliceCount))
        return kZErrInvalidArguments;
    ZRef<ZSelector> replaced;  // released once the lock is given up
    Lock lock(m_lock);
    return writeAsyncLocked(runLoop, slices, sliceCount, std::move(completion), replaced);
}

ZResult ZSocketOutputStream::writeNowOrAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                             ZRef<ZSelector> completion, bool* willComplete) {
    if (willComplete)
        *willComplete = false;
    const ZByteSlice slice{bytes, static_cast<size_t>(length)};
    return writeSlicesNowOrAsync(runLoop, &slice, 1, std::move(completion), willComplete);
}

ZResult ZSocketOutputStream::writeSlicesNowOrAsync(ZRunLoop* runLoop, const ZByteSlice* slices, size_t sliceCount,
                                                   ZRef<ZSelector> completion, bool* willComplete) {
    if (willComplete)
        *willComplete = false;
    if (!runLoop || !slicesAreValid(slices, sliceCount))
        return kZErrInvalidArguments;
    ZRef<ZSelector> replaced;  // released once the lock is given up
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    if (!m_socket)
        return kZErrFail;
    // Earlier bytes, or the completion of an earlier write, come first.
    if (m_runLoop || m_isFinishQueued || (m_pending && m_pending->length() > m_pendingOffset))
        return kZErrInProgress;
    if (!m_pending) {
        m_pending = ZMutableData::data();
        if (!m_pending)
            return kZErrFail;
    }
    const uint64_t sentNow = sendNowLocked(slices, sliceCount);
    if (sentNow == totalLength(slices, sliceCount))
        return kZOK;
    // The socket is full: the rest waits for write events.
    ZResult result = queueRestLocked(runLoop, slices, sliceCount, sentNow, std::move(completion), replaced);
    if (willComplete)
        *willComplete = result.ok();
    return result;
}

ZResult ZSocketOutputStream::writeAsyncLocked(ZRunLoop* runLoop, const ZByteSlice* slices, size_t sliceCount,
                                              ZRef<ZSelector> completion, ZRef<ZSelector>& replaced) {
    // A cancelled stream's socket is closed: nothing would ever send.
    if (m_isCancelled)
        return kZErrCancelled;
    if (!m_socket)
        return kZErrFail;
    if (!m_pending) {
        m_pending = ZMutableData::data();
        if (!m_pending)
            return kZErrFail;
    }
    // Nothing waiting before these bytes: the socket takes what it can now,
    // and only the rest waits for write events.
    const uint64_t sentNow = sendNowLocked(slices, sliceCount);
    return queueRestLocked(runLoop, slices, sliceCount, sentNow, std::move(completion), replaced);
}

ZResult ZSocketOutputStream::queueRestLocked(ZRunLoop* runLoop, const ZByteSlice* slices, size_t sliceCount,
                                             uint64_t sentNow, ZRef<ZSelector> completion,
                                             ZRef<ZSelector>& replaced) {
    // Bytes already sent make room before new ones are appended.
    if (m_pendingOffset > 0) {
        (void)m_pending->removeBytesInRange(ZRange{0, m_pendingOffset});  // the range lies inside the data
        m_pendingOffset = 0;
    }
    const uint64_t length = totalLength(slices, sliceCount) - sentNow;
    if (length > SIZE_MAX - m_pending->length())
        return kZErrOverflow;
    // A peer that does not read must not make us hold its replies without end.
    if (m_maxPendingByteCount > 0 && (m_pending->length() > m_maxPendingByteCount ||
                                      length > m_maxPendingByteCount - m_pending->length()))
        return kZErrBufferFull;
    const size_t before = m_pending->length();
    if (length > 0) {
        // The bytes the socket did not take, copied in order behind what is
        // pending, with one growth for all the slices.
        ZResult grown = m_pending->setLength(before + static_cast<size_t>(length));
        if (grown.failed())
            return grown;
        auto* out = static_cast<uint8_t*>(m_pending->mutableBytes()) + before;
        const SliceCursor rest(slices, sliceCount, sentNow);
        for (size_t i = 0; i < rest.remainingCount(); ++i) {
            const ZByteSlice slice = rest.at(i);
            if (slice.length > 0)
                std::memcpy(out, slice.bytes, slice.length);
            out += slice.length;
        }
    }
    if (!m_runLoop && m_pending->length() == 0) {
        // All sent: the completion still comes from the loop, never from
        // inside writeAsync, so that callers are not re-entered.
        ZResult queued = queueFinishLocked(runLoop);
        if (queued.failed())
            return queued;
    } else if (!m_runLoop) {
        ZResult registered = runLoop->addSource(
            static_cast<MRunLoopSource*>(m_socket.get()),
            ZSelector::createEventCallback(this, &ZSocketOutputStream::handleWriteEvent), kZRunLoopEventWrite,
            kRunLoopTag);
        if (registered.failed()) {
            (void)m_pending->setLength(before);  // nothing will send them
            return registered;
        }
        m_runLoop.reset(runLoop);
    }
    replaced = std::exchange(m_completion, std::move(completion));
    return kZOK;
}

void ZSocketOutputStream::cancelAsyncWrite() {
    ZRef<ZSelector> dropped;  // released once the lock is given up
    Lock lock(m_lock);
    unregisterLocked();
    dropped = std::move(m_completion);
}

ZRef<ZSocket> ZSocketOutputStream::socket() {
    Lock lock(m_lock);
    return m_socket;
}

void ZSocketOutputStream::cancel() {
    ZRef<ZSocket> socket;
    ZRef<ZSelector> dropped;
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return;
        ZOutputStream::cancel();
        // Nothing will be sent any more: the registration and the bytes
        // waiting for it go, and the completion is never performed.
        unregisterLocked();
        dropped = std::move(m_completion);
        m_pending = nullptr;
        m_pendingOffset = 0;
        socket = m_socket;
    }
    // Closing shuts the socket down, which wakes a writer waiting on it.
    if (socket)
        socket->close();
}

ZRef<ZString> ZSocketOutputStream::description() const {
    ZRef<ZSocket> socket;
    {
        // The base's lock is not mutable; reading the socket changes nothing.
        Lock lock(const_cast<std::recursive_mutex&>(m_lock));
        socket = m_socket;
    }
    return socket ? socket->description() : ZOutputStream::description();
}

uint64_t ZSocketOutputStream::pendingByteCount() {
    Lock lock(m_lock);
    return m_pending ? m_pending->length() - m_pendingOffset : 0;
}

void ZSocketOutputStream::setMaxPendingByteCount(uint64_t maxPendingByteCount) {
    Lock lock(m_lock);
    m_maxPendingByteCount = maxPendingByteCount;
}

void ZSocketOutputStream::unregisterLocked() {
    if (!m_runLoop)
        return;
    ZRef<ZRunLoop> loop = std::move(m_runLoop);
    if (m_socket)
        // A source already gone is fine.
        (void)loop->removeSource(static_cast<MRunLoopSource*>(m_socket.get()), kZRunLoopEventWrite);
}

uint64_t ZSocketOutputStream::sendNowLocked(const ZByteSlice* slices, size_t sliceCount) {
    if (m_runLoop || m_pending->length() > 0)
        return 0;  // earlier bytes go first
    const uint64_t total = totalLength(slices, sliceCount);
    uint64_t sent = 0;
    while (sent < total) {
        // The slices left go in one call; the rest of a slice sent in part
        // goes alone, and those after it with the next call. A single run
        // of bytes takes the plain write, which costs the system less.
        const SliceCursor rest(slices, sliceCount, sent);
        const ZByteSlice first = rest.at(0);
        uint64_t count = 0;
        ZResult result = rest.isWithinSlice() || rest.remainingCount() == 1
                             ? m_socket->write(first.bytes, first.length, count, nullptr)
                             : m_socket->writeSlices(rest.whole(), rest.remainingCount(), count);
        // A failure is left to the write event, which reports it as before.
        if (result.failed() || count == 0)
            break;
        sent += count;
        addToByteCountLocked(count);
    }
    return sent;
}

ZResult ZSocketOutputStream::queueFinishLocked(ZRunLoop* runLoop) {
    if (m_isFinishQueued)
        return kZOK;  // the queued one performs the latest completion
    if (!m_finishCallback)
        m_finishCallback = ZSelector::createWithMethod(this, &ZSocketOutputStream::finishSentWrite);
    if (!m_finishCallback)
        return kZErrFail;
    ZResult queued = runLoop->performSelector(m_finishCallback, /*runNowIfOnMainThread=*/false);
    if (queued.ok())
        m_isFinishQueued = true;
    return queued;
}

void ZSocketOutputStream::finishSentWrite() {
    ZRef<ZSelector> completion;
    {
        Lock lock(m_lock);
        m_isFinishQueued = false;
        // Bytes handed over since are still pending: their write event
        // performs the completion once they are sent.
        if (m_runLoop)
            return;
        completion = std::move(m_completion);
    }
    if (completion)
        completion->perform(kZOK);
}

ZResult ZSocketOutputStream::sendPendingLocked() {
    if (!m_socket)
        return kZErrFail;
    while (m_pending && m_pending->length() > m_pendingOffset) {
        const auto* start = static_cast<const uint8_t*>(m_pending->bytes()) + m_pendingOffset;
        uint64_t count = 0;
        ZResult result = m_socket->write(start, m_pending->length() - m_pendingOffset, count, nullptr);
        if (result.failed())
            return result;  // kZErrInProgress: the next write event sends the rest
        m_pendingOffset += static_cast<size_t>(count);
        addToByteCountLocked(count);
    }
    return kZOK;
}

void ZSocketOutputStream::handleWriteEvent(MRunLoopSource*, uint32_t events) {
    ZRef<ZSocketOutputStream> protect(this);
    ZRef<ZSelector> completion;
    ZResult result = kZOK;
    {
        Lock lock(m_lock);
        if (!m_runLoop)
            return;  // cancelled while the event was on its way
        if (events & kZRunLoopEventHangUp) {
            result = kZErrEOF;
        } else if (events & kZRunLoopEventError) {
            result = kZErrFail;
        } else {
            result = sendPendingLocked();
            if (result == kZErrInProgress)
                return;  // the next write event sends the rest
        }
        // Done, one way or the other. What could not be sent is dropped: the
        // connection cannot take it any more.
        unregisterLocked();
        if (result.failed())
            m_pending = nullptr;
        else if (m_pending)
            (void)m_pending->setLength(0);  // shrinking cannot fail
        m_pendingOffset = 0;
        completion = std::move(m_completion);
    }
    if (completion)
        completion->perform(result);
}
