#include "ArborModules/ZUDP/ZUDPDestStream.h"

#include <new>

#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Threads/ZCondition.h"
#include "ArborModules/ZUDP/ZUDPWake.h"

Z_DEFINE_CLASS_NAME(ZUDPDestStream);

namespace {

constexpr double kWriteWaitSlice = 1.0;   // seconds a blocked writer waits before looking again
constexpr double kFlushPollInterval = 0.01;

}  // namespace

ZRef<ZUDPDestStream> ZUDPDestStream::create(uint32_t channel, ZUDPWake* wakeEvent, ZCondition* writeCondition,
                                            uint64_t capacity) {
    if (channel > 255 || capacity == 0)
        return nullptr;
    ZRef<ZUDPDestStream> stream(new ZUDPDestStream);
    if (stream->m_ring.initWithCapacity(capacity).failed())
        return nullptr;
    if (writeCondition)
        stream->m_writeCondition.reset(writeCondition);
    else
        stream->m_writeCondition = ZCondition::create();
    if (!stream->m_writeCondition)
        return nullptr;
    stream->m_channel = channel;
    stream->m_wakeEvent.reset(wakeEvent);
    return stream;
}

ZUDPDestStream::~ZUDPDestStream() = default;

void* ZUDPDestStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZUDPDestStream, ZOutputStream,
                            MOutputStreamBufferInfo, MOutputStreamFlush, MStreamPriority,
                            MOutputStreamWriteIfRoom>(this, name);
}

ZResult ZUDPDestStream::writeIfRoom(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    if (length > m_ring.freeSpace())
        return kZErrBufferFull;
    if (length == 0)
        return kZOK;
    // Fits by construction: the ring never grows.
    if (m_ring.write(bytes, length).failed())
        return kZErrFail;
    addToByteCountLocked(length);
    if (m_wakeEvent)
        m_wakeEvent->signal();
    return kZOK;
}

ZResult ZUDPDestStream::write(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    Lock lock(m_lock);
    while (length > 0) {
        if (m_isCancelled)
            return kZErrCancelled;
        const uint64_t free = m_ring.freeSpace();
        const uint64_t n = length < free ? length : free;
        if (n > 0) {
            // Fits by construction: the ring never grows.
            if (m_ring.write(next, n).failed())
                return kZErrFail;
            next += n;
            length -= n;
            addToByteCountLocked(n);
            if (m_wakeEvent)
                m_wakeEvent->signal();
            continue;
        }
        // Full: the sender signals the condition as it takes bytes; the slice
        // bounds the wait should a signal go to another waiter.
        (void)m_writeCondition->wait(m_lock, kWriteWaitSlice);  // the loop checks room and state itself
    }
    return kZOK;
}

ZResult ZUDPDestStream::flush() {
    for (;;) {
        {
            Lock lock(m_lock);
            if (m_ring.count() == 0)
                return kZOK;
            if (m_isCancelled)
                return kZErrCancelled;
        }
        ZThread::sleep(kFlushPollInterval);
    }
}

void ZUDPDestStream::cancel() {
    {
        Lock lock(m_lock);
        m_wakeEvent = nullptr;
        m_isCancelled = true;
    }
    m_writeCondition->signal();
}

uint64_t ZUDPDestStream::bufferedBytes() {
    Lock lock(m_lock);
    return m_ring.count();
}

void ZUDPDestStream::setPriority(int32_t priority) { m_priority.store(priority, std::memory_order_relaxed); }

int32_t ZUDPDestStream::priority() { return m_priority.load(std::memory_order_relaxed); }

uint64_t ZUDPDestStream::capacity() {
    Lock lock(m_lock);
    return m_ring.capacity();
}

ZResult ZUDPDestStream::hasRoom() {
    Lock lock(m_lock);
    return m_ring.freeSpace() > 0 ? ZResult(kZOK) : ZResult(kZErrInProgress);
}

uint64_t ZUDPDestStream::lowWaterMark() {
    Lock lock(m_lock);
    return lowWaterMarkLocked();
}

uint64_t ZUDPDestStream::lowWaterMarkLocked() {
    const uint64_t capacity = m_ring.capacity();
    return capacity / 4 > 0 ? capacity / 4 : 1;
}

uint64_t ZUDPDestStream::take(void* buffer, uint64_t maximum) {
    bool isWriterDue = false;
    uint64_t n = 0;
    {
        Lock lock(m_lock);
        const uint64_t freeBefore = m_ring.freeSpace();
        n = m_ring.read(buffer, maximum);
        if (n == 0)
            return 0;
        // A writer waits only on a full ring; it is told once the ring has
        // room for a good piece. Each take that crosses the mark signals, so
        // no writer waits past it.
        const uint64_t mark = lowWaterMarkLocked();
        isWriterDue = freeBefore < mark && m_ring.freeSpace() >= mark;
    }
    if (isWriterDue)
        m_writeCondition->signal();
    return n;
}
