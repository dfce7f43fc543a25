#include "ArborFoundation/Data/ZByteVector.h"

#include <cstring>
#include <utility>

#include "ArborFoundation/Core/ZMem.h"

ZByteVector::ZByteVector(ZByteVector&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_length(std::exchange(other.m_length, 0)),
      m_policy(other.m_policy) {}

ZByteVector& ZByteVector::operator=(ZByteVector&& other) noexcept {
    if (this != &other) {
        ZMemFree(m_bytes);
        m_bytes = std::exchange(other.m_bytes, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_length = std::exchange(other.m_length, 0);
        m_policy = other.m_policy;
    }
    return *this;
}

ZByteVector::~ZByteVector() { ZMemFree(m_bytes); }

void ZByteVector::clear() {
    ZMemFree(m_bytes);
    m_bytes = nullptr;
    m_capacity = 0;
    m_length = 0;
}

ZResult ZByteVector::resize(size_t n) {
    if (!(m_policy & kZByteVectorPowerOfTwo)) {
        if (n == 0) {
            clear();
            return kZOK;
        }
        if (n != m_capacity) {
            void* block = ZMemRealloc(m_bytes, n);
            if (!block)
                return n < m_capacity ? (m_length = n, ZResult(kZOK)) : ZResult(kZErrFail);
            m_bytes = static_cast<uint8_t*>(block);
            m_capacity = n;
        }
        m_length = n;
        return kZOK;
    }
    size_t wanted = 8;
    while (wanted < n) {
        if (wanted > SIZE_MAX / 2)
            return kZErrOverflow;
        wanted <<= 1;
    }
    bool grow = m_capacity < n;
    bool shrink = !(m_policy & kZByteVectorKeepCapacity) && wanted < m_capacity / 2;
    if (grow || shrink) {
        void* block = ZMemRealloc(m_bytes, wanted);
        if (block) {
            m_bytes = static_cast<uint8_t*>(block);
            m_capacity = wanted;
        } else if (grow) {
            return kZErrFail;
        }
    }
    m_length = n;
    return kZOK;
}

ZResult ZByteVector::replaceBytesInRange(ZRange range, const void* bytes, size_t n) {
    if (range.location > m_length || range.length > m_length - range.location)
        return kZErrInvalidArguments;
    size_t kept = m_length - range.length;
    if (n > SIZE_MAX - kept)
        return kZErrOverflow;
    size_t tailStart = range.location + range.length;
    size_t tailLength = m_length - tailStart;
    if (n > range.length) {
        // Grow first, then open the gap.
        ZResult result = resize(kept + n);
        if (result.failed())
            return result;
        if (tailLength)
            std::memmove(m_bytes + range.location + n, m_bytes + tailStart, tailLength);
        if (!bytes)
            std::memset(m_bytes + tailStart, 0, n - range.length);
    }
    if (n && bytes)
        std::memmove(m_bytes + range.location, bytes, n);
    if (n < range.length) {
        // Write first, close the gap, shrink last.
        if (tailLength)
            std::memmove(m_bytes + range.location + n, m_bytes + tailStart, tailLength);
        return resize(kept + n);
    }
    return kZOK;
}

ZResult ZByteVector::appendBytes(const void* bytes, size_t n) {
    return replaceBytesInRange(ZMakeRange(m_length, 0), bytes, n);
}
