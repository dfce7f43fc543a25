#include "ArborFoundation/Streams/ZSourceStreamBuffer.h"

#include <new>

Z_DEFINE_CLASS_NAME(ZSourceStreamBuffer);

ZSourceStreamBuffer::~ZSourceStreamBuffer() = default;

ZRef<ZSourceStreamBuffer> ZSourceStreamBuffer::initWithStream(ZInputStream* source, uint64_t capacity) {
    if (!source)
        return nullptr;
    ZRef<ZSourceStreamBuffer> buffer(new ZSourceStreamBuffer);
    if (buffer->m_ring.resize(capacity).failed())
        return nullptr;
    buffer->m_source.reset(source);
    return buffer;
}

void* ZSourceStreamBuffer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSourceStreamBuffer, ZInputStream>(this, name);
}

void ZSourceStreamBuffer::setMinimumFill(uint64_t bytes) {
    Lock lock(m_lock);
    if (bytes < 1)
        bytes = 1;
    if (bytes > m_ring.capacity())
        bytes = m_ring.capacity();
    m_minimumFill = bytes;
}

ZResult ZSourceStreamBuffer::fillLocked() {
    while (m_sourceResult.ok() && m_ring.freeSpace() > 0 && m_ring.count() < m_minimumFill) {
        const uint64_t room = m_ring.contiguousWritable();
        uint64_t n = 0;
        ZResult result = m_source->read(m_ring.writePointer(), room, n);
        if (result == kZErrEmpty)
            break;
        if (result.failed()) {
            if (result == kZErrEOF && n > 0 && n <= room)
                m_ring.commitWrite(static_cast<int64_t>(n));
            m_sourceResult = result;
            break;
        }
        if (n == 0 || n > room)
            break;  // nothing now (or a nonsensical count): ask again next time
        m_ring.commitWrite(static_cast<int64_t>(n));
    }
    return m_sourceResult;
}

bool ZSourceStreamBuffer::isServableLocked() const {
    return m_ring.count() >= m_minimumFill || (m_sourceResult.failed() && m_ring.count() > 0);
}

ZResult ZSourceStreamBuffer::waitForData(double seconds) {
    Lock lock(m_lock);
    ZResult filled = fillLocked();
    if (isServableLocked())
        return kZOK;
    if (filled.failed())
        return filled;
    ZRef<ZInputStream> source = m_source;
    lock.unlock();
    ZResult waited = source->waitForData(seconds);
    lock.lock();
    return m_isCancelled ? ZResult(kZErrCancelled) : waited;
}

ZResult ZSourceStreamBuffer::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    if (!buffer && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    ZResult filled = fillLocked();
    if (!isServableLocked())
        return filled.failed() ? filled : ZResult(kZErrEmpty);
    const uint64_t n = m_ring.read(buffer, length);
    addToByteCountLocked(n);
    bytesRead = n;
    return kZOK;
}
