#include "ArborFoundation/Streams/ZStreamingBuffer.h"

#include <chrono>
#include <new>
#include <utility>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundation/Threads/ZTimeout.h"

Z_DEFINE_CLASS_NAME(ZStreamingBuffer);

namespace {

// The largest piece the reader thread takes from the source at once.
constexpr uint64_t kReadAheadPiece = 8192;
// How long the reader thread waits for the source before looking again
// whether it has been stopped, and how long it pauses after a round that
// brought nothing.
constexpr double kIdleWait = 0.01;
// The least time between two status lines.
constexpr double kReportInterval = 1.0;

double monotonicSeconds() { return static_cast<double>(ZMonotonicNanoseconds()) / 1e9; }

}  // namespace

ZStreamingBuffer::ZStreamingBuffer() = default;

ZStreamingBuffer::~ZStreamingBuffer() { stopAndJoin(/*cancelSource=*/false); }

ZResult ZStreamingBuffer::initWithStream(ZInputStream* source, uint64_t capacity, ZRef<ZStreamingBuffer>& out) {
    if (!source)
        return kZErrInvalidArguments;
    ZRef<ZStreamingBuffer> buffer(new ZStreamingBuffer);
    buffer->m_source.reset(source);
    ZResult result = buffer->m_ring.resize(capacity);
    if (result.failed())
        return result;
    ZRef<ZThread> thread;
    result = ZThread::detachNewThread(thread, ZSelector::createWithMethod(buffer.get(), &ZStreamingBuffer::readAhead),
                                      "ZStreamingBuffer", /*registered=*/false);
    if (result.failed())
        return result;
    buffer->m_readerThread = thread;
    result = thread->start();
    if (result.failed()) {
        buffer->m_readerThread = nullptr;
        return result;
    }
    out = std::move(buffer);
    return kZOK;
}

void* ZStreamingBuffer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZStreamingBuffer, ZInputStream, MStreamSeeking>(this, name);
}

void ZStreamingBuffer::stopLocked(ZResult result) {
    if (!m_isStopped)
        m_stopResult = result;
    m_isStopped = true;
    m_dataChanged.notify_all();
    m_spaceChanged.notify_all();
}

void ZStreamingBuffer::readAhead() {
    uint8_t piece[kReadAheadPiece];
    Lock lock(m_lock);
    while (!m_isStopped) {
        ZRef<ZInputStream> source = m_source;
        lock.unlock();
        const double waitStart = monotonicSeconds();
        ZResult waited = source->waitForData(kIdleWait);
        const double waitEnd = monotonicSeconds();

        ZResult result = waited;
        uint64_t n = 0;
        uint64_t seekCount = 0;
        double readTime = 0;
        if (waited.ok()) {
            std::unique_lock<std::mutex> sourceGuard(m_sourceLock);
            lock.lock();
            seekCount = m_seekCount;
            lock.unlock();
            result = source->read(piece, kReadAheadPiece, n);
            readTime = monotonicSeconds() - waitEnd;
            if (result.failed() || n > kReadAheadPiece)
                n = 0;
            // Taken before the source lock is left, so that a position asked
            // meanwhile counts this piece.
            lock.lock();
            m_piecePending = n;
        } else {
            lock.lock();
        }
        if (m_isStopped)
            break;
        if (result == kZErrEmpty)
            result = kZOK;
        if (result.failed()) {
            // The end of the source, or its failure, found by the wait or the
            // read: the thread stops and readers get the answer once the ring
            // is empty.
            m_hasFailed = true;
            stopLocked(result);
            break;
        }
        m_readTimeSinceReport += readTime;
        m_bytesSinceReport += n;
        if (n == 0) {
            // Nothing came. A source whose wait returned at once is not asked
            // again before a pause (which stop cuts short).
            if (waitEnd - waitStart < kIdleWait / 2)
                m_spaceChanged.wait_for(lock, std::chrono::duration<double>(kIdleWait), [this] { return m_isStopped; });
            continue;
        }
        // Into the ring, waiting for readers to make room; bytes read before a
        // seek that came meanwhile belong to the old position and are dropped.
        const uint8_t* next = piece;
        while (m_piecePending > 0 && !m_isStopped && seekCount == m_seekCount) {
            const uint64_t free = m_ring.freeSpace();
            const uint64_t k = m_piecePending < free ? m_piecePending : free;
            if (k == 0) {
                m_spaceChanged.wait(lock);
                continue;
            }
            (void)m_ring.write(next, k);  // k fits the free part: cannot fail
            next += k;
            m_piecePending -= k;
            m_dataChanged.notify_all();
        }
        m_piecePending = 0;
    }
}

ZResult ZStreamingBuffer::waitForData(double seconds) {
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    auto isReady = [this] { return m_isCancelled || m_isStopped || m_ring.count() > 0; };
    int64_t milliseconds = 0;
    if (!isReady() && seconds > 0 && ZTimeoutMilliseconds(seconds, milliseconds)) {
        if (milliseconds == kZNoTimeLimit)
            m_dataChanged.wait(lock, isReady);
        else
            m_dataChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), isReady);
    }
    if (m_isCancelled)
        return kZErrCancelled;
    if (m_ring.count() > 0)
        return kZOK;
    return m_isStopped ? m_stopResult : ZResult(kZErrEmpty);
}

ZResult ZStreamingBuffer::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    if (!buffer && length > 0)
        return kZErrInvalidArguments;
    ZResult result = kZOK;
    bool shouldReport = false;
    int32_t ringBytes = 0;
    int32_t kilobytesPerSecond = 0;
    {
        Lock lock(m_lock);
        const uint64_t n = m_ring.read(buffer, length);
        if (n > 0) {
            m_spaceChanged.notify_all();
            addToByteCountLocked(n);
        }
        bytesRead = n;
        if (n == 0 && length > 0)
            result = m_isStopped ? m_stopResult : ZResult(kZErrEmpty);

        const double now = monotonicSeconds();
        if (now - m_lastReportTime > kReportInterval) {
            shouldReport = true;
            ringBytes = static_cast<int32_t>(m_ring.count());
            if (m_readTimeSinceReport > 0)
                kilobytesPerSecond =
                    static_cast<int32_t>(static_cast<double>(m_bytesSinceReport) / m_readTimeSinceReport / 1024);
            m_lastReportTime = now;
            m_bytesSinceReport = 0;
            m_readTimeSinceReport = 0;
        }
    }
    if (shouldReport)
        ZLog("ZStreamingBuffer", this, kZLogDebug, "Buffer status diff %d, %d Kb/sec", ringBytes, kilobytesPerSecond);
    return result;
}

void ZStreamingBuffer::cancel() { stopAndJoin(/*cancelSource=*/true); }

void ZStreamingBuffer::stopAndJoin(bool cancelSource) {
    ZRef<ZInputStream> source;
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        if (cancelSource) {
            m_isCancelled = true;
            source = m_source;
        }
        stopLocked(kZErrCancelled);
        thread = std::move(m_readerThread);
    }
    // Outside the lock: the reader thread takes it once more on its way out.
    if (source)
        source->cancel();
    if (thread) {
        thread->cancel();
        if (ZThread::currentThread() != thread)
            (void)thread->join();  // the thread is cancelled; nothing more to do if the join fails
    }
}

MStreamSeeking* ZStreamingBuffer::sourceSeekingLocked() { return ZConformsTo<MStreamSeeking>(m_source); }

ZResult ZStreamingBuffer::seek(uint64_t position) {
    std::lock_guard<std::mutex> sourceGuard(m_sourceLock);
    Lock lock(m_lock);
    MStreamSeeking* seeking = sourceSeekingLocked();
    if (!seeking)
        return kZErrFail;
    ZResult result = seeking->seek(position);
    if (result.ok()) {
        ++m_seekCount;
        (void)m_ring.reset();  // emptying the ring cannot fail
        m_piecePending = 0;
        m_spaceChanged.notify_all();
    }
    return result;
}

uint64_t ZStreamingBuffer::position() {
    std::lock_guard<std::mutex> sourceGuard(m_sourceLock);
    Lock lock(m_lock);
    MStreamSeeking* seeking = sourceSeekingLocked();
    if (!seeking)
        return 0;
    // The source is ahead of the reader by what the ring holds and the piece
    // the reader thread has yet to put into it.
    const uint64_t sourcePosition = seeking->position();
    const uint64_t ahead = m_ring.count() + m_piecePending;
    return sourcePosition >= ahead ? sourcePosition - ahead : 0;
}

uint64_t ZStreamingBuffer::seekToEnd() {
    std::lock_guard<std::mutex> sourceGuard(m_sourceLock);
    Lock lock(m_lock);
    MStreamSeeking* seeking = sourceSeekingLocked();
    if (!seeking)
        return 0;
    const uint64_t length = seeking->seekToEnd();
    ++m_seekCount;
    (void)m_ring.reset();  // emptying the ring cannot fail
    m_piecePending = 0;
    m_spaceChanged.notify_all();
    return length;
}

double ZStreamingBuffer::freePercentage() {
    Lock lock(m_lock);
    const uint64_t capacity = m_ring.capacity();
    return capacity ? static_cast<double>(m_ring.freeSpace()) / static_cast<double>(capacity) * 100.0 : 0.0;
}
