#include "ArborModules/ZUDP/ZUDPDestStream.h"

#include <new>

#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Threads/ZCondition.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"

Z_DEFINE_CLASS_NAME(ZUDPDestStream);

namespace {

constexpr double kWriteWaitSlice = 1.0;   // seconds a blocked writer waits before looking again
constexpr double kFlushPollInterval = 0.01;

}  // namespace

ZRef<ZUDPDestStream> ZUDPDestStream::create(uint32_t channel, ZWaitHandle* wakeEvent, ZCondition* writeCondition,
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
    if (name == kClassName)
        return static_cast<ZUDPDestStream*>(this);
    if (void* p = ZOutputStream::conformsTo(name))
        return p;
    if (name == MOutputStreamBufferInfo::kClassName)
        return static_cast<MOutputStreamBufferInfo*>(this);
    if (name == MOutputStreamFlush::kClassName)
        return static_cast<MOutputStreamFlush*>(this);
    if (name == MStreamPriority::kClassName)
        return static_cast<MStreamPriority*>(this);
    return nullptr;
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

void ZUDPDestStream::setPriority(int32_t priority) {
    Lock lock(m_lock);
    m_priority = priority;
}

int32_t ZUDPDestStream::priority() {
    Lock lock(m_lock);
    return m_priority;
}

uint64_t ZUDPDestStream::capacity() {
    Lock lock(m_lock);
    return m_ring.capacity();
}

ZResult ZUDPDestStream::hasRoom() {
    Lock lock(m_lock);
    return m_ring.freeSpace() > 0 ? ZResult(kZOK) : ZResult(kZErrInProgress);
}

uint64_t ZUDPDestStream::take(void* buffer, uint64_t maximum) {
    uint64_t n = 0;
    {
        Lock lock(m_lock);
        n = m_ring.read(buffer, maximum);
    }
    if (n > 0)
        m_writeCondition->signal();
    return n;
}
