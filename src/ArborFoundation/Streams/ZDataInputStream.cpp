#include "ArborFoundation/Streams/ZDataInputStream.h"

#include <cstring>
#include <new>
#include <utility>

#include "ArborFoundation/Data/ZData.h"

Z_DEFINE_CLASS_NAME(ZDataInputStream);

ZDataInputStream::~ZDataInputStream() = default;

ZRef<ZDataInputStream> ZDataInputStream::streamWithData(ZData* data) {
    ZRef<ZDataInputStream> stream(new ZDataInputStream);
    stream->setData(data);
    return stream;
}

ZRef<ZDataInputStream> ZDataInputStream::streamWithBytes(const void* bytes, uint64_t length) {
    ZRef<ZDataInputStream> stream(new ZDataInputStream);
    stream->setBytes(bytes, length);
    return stream;
}

void* ZDataInputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDataInputStream, ZInputStream, MStreamSeeking>(this, name);
}

void ZDataInputStream::setData(ZData* data) {
    ZRef<ZData> kept(data);
    Lock lock(m_lock);
    std::swap(m_data, kept);  // the previous data is released after unlocking
    m_bytes = data ? static_cast<const uint8_t*>(data->bytes()) : nullptr;
    m_length = data ? data->length() : 0;
    // An empty data has no bytes pointer, yet it is attached: it reads as an
    // empty stream, not as one without data.
    if (data && !m_bytes)
        m_bytes = reinterpret_cast<const uint8_t*>("");
    m_position = 0;
    m_isAtEnd = false;
}

void ZDataInputStream::setBytes(const void* bytes, uint64_t length) {
    ZRef<ZData> released;
    Lock lock(m_lock);
    std::swap(m_data, released);
    m_bytes = static_cast<const uint8_t*>(bytes);
    m_length = bytes ? length : 0;
    m_position = 0;
    m_isAtEnd = false;
}

ZResult ZDataInputStream::waitForData(double) { return kZOK; }

ZResult ZDataInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    Lock lock(m_lock);
    if (!m_bytes)
        return kZErrFail;
    if (m_isAtEnd)
        return kZErrEOF;
    if (m_position >= m_length) {
        m_isAtEnd = true;
        bytesRead = 0;
        return kZErrEOF;
    }
    const uint64_t left = m_length - m_position;
    const uint64_t n = length < left ? length : left;
    if (n > 0) {
        if (!buffer)
            return kZErrInvalidArguments;
        std::memcpy(buffer, m_bytes + m_position, n);
    }
    m_position += n;
    addToByteCountLocked(n);
    bytesRead = n;
    return kZOK;
}

ZResult ZDataInputStream::seek(uint64_t position) {
    Lock lock(m_lock);
    if (position > m_length)
        return kZErrInvalidArguments;
    m_position = position;
    m_isAtEnd = false;
    return kZOK;
}

uint64_t ZDataInputStream::position() {
    Lock lock(m_lock);
    return m_position;
}

uint64_t ZDataInputStream::seekToEnd() {
    Lock lock(m_lock);
    m_position = m_length;
    return m_length;
}
