#include "ArborFoundation/Streams/ZDestStreamingBuffer.h"

#include <chrono>
#include <new>
#include <utility>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Threads/ZTimeout.h"

Z_DEFINE_CLASS_NAME(ZDestStreamingBuffer);
Z_DEFINE_CLASS_NAME(MDestStreamBuffer);

namespace {

// How long the writer thread waits before offering bytes again to a
// destination that answered that it cannot take them now.
constexpr double kWouldBlockPause = 0.01;

}  // namespace

ZDestStreamingBuffer::ZDestStreamingBuffer() = default;

ZDestStreamingBuffer::~ZDestStreamingBuffer() { stop(/*cancelDestination=*/true); }

ZResult ZDestStreamingBuffer::initWithStream(ZOutputStream* destination, uint64_t capacity,
                                             ZRef<ZDestStreamingBuffer>& out) {
    if (!destination)
        return kZErrInvalidArguments;
    ZRef<ZDestStreamingBuffer> buffer(new ZDestStreamingBuffer);
    // Until the thread runs there is nothing to stop: a buffer that fails to
    // start must not cancel the caller's destination on its way out.
    buffer->m_hasCancelled = true;
    buffer->m_destination.reset(destination);
    ZResult result = buffer->m_ring.resize(capacity);
    if (result.failed())
        return result;
    ZRef<ZThread> thread;
    result = ZThread::detachNewThread(thread,
                                      ZSelector::createWithMethod(buffer.get(), &ZDestStreamingBuffer::writeBehind),
                                      "ZDestStreamingBuffer", /*registered=*/false);
    if (result.failed())
        return result;
    buffer->m_writerThread = thread;
    result = thread->start();
    if (result.failed()) {
        buffer->m_writerThread = nullptr;
        return result;
    }
    buffer->m_hasCancelled = false;
    out = std::move(buffer);
    return kZOK;
}

void* ZDestStreamingBuffer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDestStreamingBuffer, ZOutputStream, MDestStreamBuffer, MOutputStreamFlush,
                            MOutputStreamWriteIfRoom>(this, name);
}

ZResult ZDestStreamingBuffer::write(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    Lock lock(m_lock);
    while (length > 0 && m_status.ok()) {
        const uint64_t free = m_ring.freeSpace();
        const uint64_t n = length < free ? length : free;
        if (n == 0) {
            m_spaceChanged.wait(lock);
            continue;
        }
        // n fits the free part, so the ring does not grow and the bytes the
        // writer thread is handing on stay where they are.
        (void)m_ring.write(next, n);  // fits the free part: cannot fail
        addToByteCountLocked(n);
        next += n;
        length -= n;
        m_dataChanged.notify_all();
    }
    return m_status.failed() ? m_status : ZResult(kZOK);
}

ZResult ZDestStreamingBuffer::writeIfRoom(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_status.failed())
        return m_status;
    if (length > m_ring.freeSpace())
        return kZErrBufferFull;
    if (length == 0)
        return kZOK;
    (void)m_ring.write(bytes, length);  // fits the free part: cannot fail
    addToByteCountLocked(length);
    m_dataChanged.notify_all();
    return kZOK;
}

void ZDestStreamingBuffer::writeBehind() {
    Lock lock(m_lock);
    while (!m_isStopped) {
        const uint64_t n = m_ring.contiguousReadable();
        if (n == 0) {
            m_dataChanged.wait(lock);
            continue;
        }
        ZRef<ZOutputStream> destination = m_destination;
        const uint8_t* bytes = m_ring.readPointer();
        lock.unlock();
        // Writers only fill the free part of the ring meanwhile, and the ring
        // never moves its storage, so these bytes stay valid and unchanged.
        ZResult result = destination ? destination->write(bytes, n) : ZResult(kZErrFail);
        if (result == kZErrEmpty)
            ZThread::sleep(kWouldBlockPause);  // nothing taken; offer the bytes again
        destination = nullptr;
        lock.lock();
        if (result == kZErrEmpty)
            continue;
        if (result.failed()) {
            if (m_status.ok())
                m_status = result;
            m_isStopped = true;
            m_spaceChanged.notify_all();
            break;
        }
        m_ring.skip(static_cast<int64_t>(n));
        m_spaceChanged.notify_all();
    }
}

void ZDestStreamingBuffer::setDestination(ZOutputStream* destination) {
    ZRef<ZOutputStream> kept(destination);
    Lock lock(m_lock);
    std::swap(m_destination, kept);  // the previous one is released after unlocking
}

ZResult ZDestStreamingBuffer::waitForSpace(double seconds) {
    Lock lock(m_lock);
    if (m_status.failed())
        return m_status;
    auto hasSpace = [this] { return static_cast<double>(m_ring.freeSpace()) >= m_minimumFree; };
    if (hasSpace())
        return kZOK;
    int64_t milliseconds = 0;
    if (seconds > 0 && ZTimeoutMilliseconds(seconds, milliseconds)) {
        auto isOver = [this, &hasSpace] { return m_isStopped || hasSpace(); };
        if (milliseconds == kZNoTimeLimit)
            m_spaceChanged.wait(lock, isOver);
        else
            m_spaceChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), isOver);
    }
    if (m_status.failed())
        return m_status;
    return hasSpace() ? ZResult(kZOK) : ZResult(kZErrInProgress);
}

int32_t ZDestStreamingBuffer::fillPercentage() {
    Lock lock(m_lock);
    const uint64_t capacity = m_ring.capacity();
    return capacity ? static_cast<int32_t>(m_ring.count() * 100 / capacity) : 0;
}

void ZDestStreamingBuffer::setMinimumFree(int64_t bytes) {
    Lock lock(m_lock);
    m_minimumFree = static_cast<double>(bytes);
}

uint64_t ZDestStreamingBuffer::capacity() {
    Lock lock(m_lock);
    return m_ring.capacity();
}

uint64_t ZDestStreamingBuffer::freeSpace() {
    Lock lock(m_lock);
    return m_ring.freeSpace();
}

ZResult ZDestStreamingBuffer::flush() {
    Lock lock(m_lock);
    m_spaceChanged.wait(lock, [this] { return m_isStopped || m_ring.count() == 0; });
    return m_status.failed() ? m_status : ZResult(kZOK);
}

ZResult ZDestStreamingBuffer::flushWithin(double seconds) {
    Lock lock(m_lock);
    auto isOver = [this] { return m_isStopped || m_ring.count() == 0; };
    int64_t milliseconds = 0;
    if (!isOver() && seconds > 0 && ZTimeoutMilliseconds(seconds, milliseconds)) {
        if (milliseconds == kZNoTimeLimit)
            m_spaceChanged.wait(lock, isOver);
        else
            m_spaceChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), isOver);
    }
    if (m_status.failed())
        return m_status;
    return m_ring.count() == 0 ? ZResult(kZOK) : ZResult(kZErrTimeout);
}

void ZDestStreamingBuffer::cancel() { stop(/*cancelDestination=*/true); }

void ZDestStreamingBuffer::stop(bool cancelDestination) {
    ZRef<ZOutputStream> destination;
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        if (m_hasCancelled)
            return;
        m_hasCancelled = true;
        m_isCancelled = true;
        if (m_status.ok())
            m_status = kZErrCancelled;
        m_isStopped = true;
        m_dataChanged.notify_all();
        m_spaceChanged.notify_all();
        if (cancelDestination)
            destination = m_destination;
        thread = std::move(m_writerThread);
    }
    // Outside the lock: the destination's cancel and the thread's end may
    // both need the writer thread to take the lock once more.
    if (MCancellable* cancellable = ZConformsTo<MCancellable>(destination))
        cancellable->cancel();
    if (thread) {
        thread->cancel();
        if (ZThread::currentThread() != thread)
            (void)thread->join();  // the thread is cancelled; nothing more to do if the join fails
    }
}
