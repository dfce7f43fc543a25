#include "ArborFoundation/Common/ZRingBuffer.h"

#include <cstring>

#include "ArborFoundation/Common/ZMin.h"
#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Logging/ZLog.h"

namespace {
constexpr uint64_t kMinimumCapacity = 8;
constexpr uint64_t kLargestPowerOfTwo = uint64_t{1} << 63;
}  // namespace

void ZRingBuffer::init() { free(); }

ZResult ZRingBuffer::initWithCapacity(uint64_t n) {
    free();
    if (n == 0)
        return kZOK;
    // The storage must be addressable.
    if (n > SIZE_MAX)
        return kZErrFail;
    m_data = static_cast<uint8_t*>(ZMemAlloc(static_cast<size_t>(n)));
    if (!m_data)
        return kZErrFail;
    m_capacity = n;
    return kZOK;
}

void ZRingBuffer::free() {
    ZMemFree(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_readIndex = 0;
    m_writeIndex = 0;
    m_count = 0;
}

ZResult ZRingBuffer::reset() {
    m_readIndex = 0;
    m_writeIndex = 0;
    m_count = 0;
    return kZOK;
}

uint64_t ZRingBuffer::capacityForSize(uint64_t n) {
    if (n > kLargestPowerOfTwo)
        return 0;
    uint64_t c = kMinimumCapacity;
    while (c < n)
        c <<= 1;
    return c;
}

ZResult ZRingBuffer::resize(uint64_t n) {
    uint64_t c = capacityForSize(n);
    if (c == 0 || c > SIZE_MAX)
        return kZErrOverflow;
    if (!m_data) {
        m_data = static_cast<uint8_t*>(ZMemAlloc(static_cast<size_t>(c)));
        if (!m_data)
            return kZErrFail;
        m_capacity = c;
        m_readIndex = 0;
        m_writeIndex = 0;
        m_count = 0;
        return kZOK;
    }
    if (c < m_count) {
        ZLog("ZRingBuffer", nullptr, kZLogDebug, "trying to resize lower, ignoring");
        return kZErrInvalidArguments;
    }
    auto* storage = static_cast<uint8_t*>(ZMemAlloc(static_cast<size_t>(c)));
    if (!storage)
        return kZErrFail;
    uint64_t count = m_count;
    read(storage, count);  // the content now starts at offset 0
    ZMemFree(m_data);
    m_data = storage;
    m_capacity = c;
    m_readIndex = 0;
    m_writeIndex = count == c ? 0 : count;
    m_count = count;
    return kZOK;
}

ZResult ZRingBuffer::write(const void* bytes, uint64_t n) {
    if (freeSpace() < n) {
        // The grown ring must be able to hold the content and the new bytes.
        if (n > UINT64_MAX - m_count)
            return kZErrOverflow;
        ZResult r = resize(n + m_count);
        if (r.failed())
            return r;
    }
    const auto* source = static_cast<const uint8_t*>(bytes);
    uint64_t remaining = n;
    while (remaining > 0) {
        uint64_t k = ZMinUInt64(remaining, contiguousWritable());
        if (source) {
            std::memcpy(writePointer(), source, static_cast<size_t>(k));
            source += k;
        } else {
            std::memset(writePointer(), 0, static_cast<size_t>(k));
        }
        commitWrite(static_cast<int64_t>(k));
        remaining -= k;
    }
    return kZOK;
}

uint64_t ZRingBuffer::read(void* destination, uint64_t n) {
    n = ZMinUInt64(n, m_count);
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t remaining = n;
    while (remaining > 0) {
        uint64_t k = ZMinUInt64(remaining, contiguousReadable());
        if (out) {
            std::memcpy(out, readPointer(), static_cast<size_t>(k));
            out += k;
        }
        skip(static_cast<int64_t>(k));
        remaining -= k;
    }
    return n;
}

void ZRingBuffer::skip(int64_t n) {
    if (n <= 0)
        return;
    uint64_t left = ZMinUInt64(static_cast<uint64_t>(n), m_count);
    while (left > 0) {
        uint64_t k = ZMinUInt64(left, contiguousReadable());
        m_readIndex += k;
        if (m_readIndex == m_capacity)
            m_readIndex = 0;
        m_count -= k;
        left -= k;
    }
}

void ZRingBuffer::commitWrite(int64_t n) {
    if (n <= 0)
        return;
    uint64_t left = ZMinUInt64(static_cast<uint64_t>(n), freeSpace());
    while (left > 0) {
        uint64_t k = ZMinUInt64(left, contiguousWritable());
        m_writeIndex += k;
        if (m_writeIndex == m_capacity)
            m_writeIndex = 0;
        m_count += k;
        left -= k;
    }
}

uint64_t ZRingBuffer::contiguousReadable() const {
    // From the read index up to the end of the content or of the storage.
    return ZMinUInt64(m_readIndex + m_count, m_capacity) - m_readIndex;
}

uint64_t ZRingBuffer::contiguousWritable() const {
    // From the write index up to the start of the content or the end of the
    // storage.
    return ZMinUInt64(m_capacity + m_writeIndex - m_count, m_capacity) - m_writeIndex;
}
