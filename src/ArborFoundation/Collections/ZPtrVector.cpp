#include "ArborFoundation/Collections/ZPtrVector.h"

#include <cstring>
#include <utility>

#include "ArborFoundation/Core/ZMem.h"

namespace {

// Largest slot count whose byte size fits in size_t.
constexpr uint64_t kMaxSlots = SIZE_MAX / sizeof(void*);
constexpr uint64_t kMinPowerOfTwo = 8;

// The smallest of 8, 16, 32, ... that is at least n; 0 when there is none.
uint64_t powerOfTwoFor(uint64_t n) {
    uint64_t b = kMinPowerOfTwo;
    while (b < n) {
        if (b > UINT64_MAX / 2)
            return 0;
        b *= 2;
    }
    return b;
}

}  // namespace

ZPtrVector::~ZPtrVector() { ZMemFree(m_items); }

ZPtrVector::ZPtrVector(ZPtrVector&& other) noexcept
    : m_items(std::exchange(other.m_items, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_count(std::exchange(other.m_count, 0)),
      m_policy(other.m_policy) {}

ZPtrVector& ZPtrVector::operator=(ZPtrVector&& other) noexcept {
    if (this != &other) {
        ZPtrVector moved(std::move(other));
        swap(moved);
    }
    return *this;
}

void ZPtrVector::swap(ZPtrVector& other) noexcept {
    std::swap(m_items, other.m_items);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_count, other.m_count);
    std::swap(m_policy, other.m_policy);
}

ZResult ZPtrVector::resize(uint64_t n) {
    uint64_t newCapacity = m_capacity;
    if (m_policy & kZPtrVectorPowerOfTwo) {
        uint64_t b = powerOfTwoFor(n);
        // (Never for n within the current block, whose size is addressable.)
        if (b == 0 || b > kMaxSlots)
            return kZErrOverflow;
        bool mayShrink = !(m_policy & kZPtrVectorKeepCapacity);
        if (m_capacity < n || (mayShrink && b < m_capacity / 2))
            newCapacity = b;
    } else {
        if (n > kMaxSlots)
            return kZErrOverflow;
        newCapacity = n;
    }

    if (newCapacity != m_capacity) {
        if (newCapacity == 0) {
            ZMemFree(m_items);
            m_items = nullptr;
            m_capacity = 0;
        } else {
            void* block = ZMemRealloc(m_items, static_cast<size_t>(newCapacity) * sizeof(void*));
            if (block) {
                m_items = static_cast<void**>(block);
                m_capacity = newCapacity;
            } else if (newCapacity > m_capacity) {
                return kZErrFail;
            }
            // A failed shrink keeps the larger block, which still fits n.
        }
    }

    if (n > m_count)
        ZMemZero(m_items + m_count, static_cast<size_t>(n - m_count) * sizeof(void*));
    m_count = n;
    return kZOK;
}

ZResult ZPtrVector::insertAt(uint64_t index, void* p) {
    if (index > m_count)
        return kZErrInvalidArguments;
    uint64_t oldCount = m_count;
    if (oldCount == UINT64_MAX)
        return kZErrOverflow;
    ZResult r = resize(oldCount + 1);
    if (r.failed())
        return r;
    if (index < oldCount)
        std::memmove(m_items + index + 1, m_items + index, static_cast<size_t>(oldCount - index) * sizeof(void*));
    m_items[index] = p;
    return kZOK;
}

ZResult ZPtrVector::removeRange(uint64_t location, uint64_t length) {
    if (location > m_count || length > m_count - location)
        return kZErrInvalidArguments;
    if (length == 0)
        return kZOK;
    uint64_t tail = m_count - location - length;
    if (tail)
        std::memmove(m_items + location, m_items + location + length, static_cast<size_t>(tail) * sizeof(void*));
    // Shrinking cannot fail: a failed reallocation keeps the larger block.
    return resize(m_count - length);
}
