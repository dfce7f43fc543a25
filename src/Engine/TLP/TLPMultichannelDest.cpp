#include "Engine/TLP/TLPMultichannelDest.h"

#include <chrono>

#include "ArborFoundation/Threads/ZCondition.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "Engine/TLP/TLPMultichannelWriter.h"

Z_DEFINE_CLASS_NAME(TLPMultichannelDest);

namespace {

// A blocked producer looks again at least this often.
constexpr auto kSpaceWaitSlice = std::chrono::seconds(1);

}  // namespace

ZRef<TLPMultichannelDest> TLPMultichannelDest::create(int64_t channel, TLPMultichannelWriter* owner,
                                                      ZCondition* wake) {
    ZRef<TLPMultichannelDest> dest(new TLPMultichannelDest);
    if (dest->m_data.initWithCapacity(kCapacity).failed())
        return nullptr;
    dest->m_channel = channel;
    dest->m_owner = owner;
    dest->m_wake.reset(wake);
    return dest;
}

TLPMultichannelDest::TLPMultichannelDest() = default;
TLPMultichannelDest::~TLPMultichannelDest() = default;

void* TLPMultichannelDest::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPMultichannelDest, ZOutputStream, MOutputStreamBufferInfo, MStreamPriority,
                            MOutputStreamWriteIfRoom>(this, name);
}

ZResult TLPMultichannelDest::writeIfRoom(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    ZRef<ZCondition> wake;
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return kZErrCancelled;
        if (length > m_data.freeSpace())
            return kZErrBufferFull;
        if (length == 0)
            return kZOK;
        // Fits: the length is at most the free space.
        if (m_data.write(bytes, length).failed())
            return kZErrFail;
        addToByteCountLocked(length);
        m_lastWriteTime = ZMonotonicMicroseconds();
        wake = m_wake;
    }
    if (wake)
        wake->signal();
    return kZOK;
}

ZResult TLPMultichannelDest::write(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    const auto* next = static_cast<const uint8_t*>(bytes);
    Lock lock(m_lock);
    if (length == 0)
        return m_isCancelled ? ZResult(kZErrCancelled) : ZResult(kZOK);
    while (!m_isCancelled) {
        const uint64_t n = length < m_data.freeSpace() ? length : m_data.freeSpace();
        if (n > 0) {
            // Fits by construction: n is at most the free space.
            if (m_data.write(next, n).failed())
                return kZErrFail;
            next += n;
            length -= n;
            addToByteCountLocked(n);
            m_lastWriteTime = ZMonotonicMicroseconds();
            // The writer is woken with the lock released, so that it finds
            // the channel free. The reference taken here keeps the condition
            // alive for the signal whatever happens to the channel meanwhile;
            // once every byte is in, nothing is left to do under the lock.
            ZRef<ZCondition> wake = m_wake;
            lock.unlock();
            if (wake)
                wake->signal();
            if (length == 0)
                return kZOK;
            lock.lock();
            continue;
        }
        m_spaceChanged.wait_for(lock, kSpaceWaitSlice);
    }
    return kZErrCancelled;
}

ZResult TLPMultichannelDest::writePreFramed(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    ZRef<ZCondition> wake;
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return kZErrCancelled;
        Z_RETURN_IF_FAILED(m_preFramed.write(bytes, length));
        wake = m_wake;
    }
    if (wake)
        wake->signal();
    return kZOK;
}

void TLPMultichannelDest::cancel() {
    Lock lock(m_lock);
    ZOutputStream::cancel();
    m_owner = nullptr;
    m_spaceChanged.notify_all();
}

uint64_t TLPMultichannelDest::bufferedBytes() {
    Lock lock(m_lock);
    return m_data.count() + m_preFramed.count();
}

void TLPMultichannelDest::setPriority(int32_t priority) {
    Lock lock(m_lock);
    m_priority = priority;
}

int32_t TLPMultichannelDest::priority() {
    Lock lock(m_lock);
    return m_priority;
}

ZRef<TLPMultichannelWriter> TLPMultichannelDest::owner() {
    Lock lock(m_lock);
    return ZRef<TLPMultichannelWriter>(m_owner);
}

int64_t TLPMultichannelDest::lastWriteTime() {
    Lock lock(m_lock);
    return m_lastWriteTime;
}

uint64_t TLPMultichannelDest::takeData(uint8_t* destination, uint64_t max) {
    Lock lock(m_lock);
    uint64_t n = m_data.read(destination, max);
    if (n > 0)
        m_spaceChanged.notify_all();
    return n;
}

uint64_t TLPMultichannelDest::takePreFramed(uint8_t* destination, uint64_t max) {
    Lock lock(m_lock);
    return m_preFramed.read(destination, max);
}

uint64_t TLPMultichannelDest::dataCount() {
    Lock lock(m_lock);
    return m_data.count();
}

uint64_t TLPMultichannelDest::preFramedCount() {
    Lock lock(m_lock);
    return m_preFramed.count();
}
