#include "ArborFoundation/Collections/ZRangeVector.h"

#include <cstring>
#include <utility>

#include "ArborFoundation/Core/ZMem.h"

namespace {

// Largest record count whose byte size fits in size_t.
constexpr uint64_t kMaxRecords = SIZE_MAX / sizeof(ZRange);

// The smallest of 8, 16, 32, ... that is at least n; 0 when there is none.
uint64_t powerOfTwoFor(uint64_t n) {
    uint64_t b = 8;
    while (b < n) {
        if (b > UINT64_MAX / 2)
            return 0;
        b *= 2;
    }
    return b;
}

}  // namespace

ZRangeVector::~ZRangeVector() { ZMemFree(m_items); }

ZRangeVector::ZRangeVector(ZRangeVector&& other) noexcept
    : m_items(std::exchange(other.m_items, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_count(std::exchange(other.m_count, 0)),
      m_policy(other.m_policy) {}

ZRangeVector& ZRangeVector::operator=(ZRangeVector&& other) noexcept {
    if (this != &other) {
        ZRangeVector moved(std::move(other));
        swap(moved);
    }
    return *this;
}

void ZRangeVector::swap(ZRangeVector& other) noexcept {
    std::swap(m_items, other.m_items);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_count, other.m_count);
    std::swap(m_policy, other.m_policy);
}

ZResult ZRangeVector::resize(uint64_t n) {
    uint64_t newCapacity = m_capacity;
    if (m_policy & kZRangeVectorPowerOfTwo) {
        uint64_t b = powerOfTwoFor(n);
        if (b == 0 || b > kMaxRecords) {
            if (n > m_capacity)
                return kZErrOverflow;
            b = m_capacity;
        }
        bool mayShrink = !(m_policy & kZRangeVectorKeepCapacity);
        if (m_capacity < n || (mayShrink && b < m_capacity / 2))
            newCapacity = b;
    } else {
        if (n > kMaxRecords)
            return kZErrOverflow;
        newCapacity = n;
    }

    if (newCapacity != m_capacity) {
        if (newCapacity == 0) {
            ZMemFree(m_items);
            m_items = nullptr;
            m_capacity = 0;
        } else {
            void* block = ZMemRealloc(m_items, static_cast<size_t>(newCapacity) * sizeof(ZRange));
            if (block) {
                m_items = static_cast<ZRange*>(block);
                m_capacity = newCapacity;
            } else if (newCapacity > m_capacity) {
                return kZErrFail;
            }
            // A failed shrink keeps the larger block, which still fits n.
        }
    }

    if (n > m_count)
        ZMemZero(m_items + m_count, static_cast<size_t>(n - m_count) * sizeof(ZRange));
    m_count = n;
    return kZOK;
}

ZResult ZRangeVector::insertAt(uint64_t index, ZRange range) {
    if (index > m_count)
        return kZErrInvalidArguments;
    uint64_t oldCount = m_count;
    if (oldCount == UINT64_MAX)
        return kZErrOverflow;
    ZResult r = resize(oldCount + 1);
    if (r.failed())
        return r;
    if (index < oldCount)
        std::memmove(m_items + index + 1, m_items + index, static_cast<size_t>(oldCount - index) * sizeof(ZRange));
    m_items[index] = range;
    return kZOK;
}

ZResult ZRangeVector::removeRange(uint64_t location, uint64_t length) {
    if (location > m_count || length > m_count - location)
        return kZErrInvalidArguments;
    if (length == 0)
        return kZOK;
    uint64_t tail = m_count - location - length;
    if (tail)
        std::memmove(m_items + location, m_items + location + length, static_cast<size_t>(tail) * sizeof(ZRange));
    // Shrinking cannot fail: a failed reallocation keeps the larger block.
    return resize(m_count - length);
}

ZResult ZRangeVector::assign(const ZRange* ranges, uint64_t count) {
    ZResult r = resize(count);
    if (r.failed())
        return r;
    if (count)
        std::memcpy(m_items, ranges, static_cast<size_t>(count) * sizeof(ZRange));
    return kZOK;
}
