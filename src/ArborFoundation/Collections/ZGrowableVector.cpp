#include "ArborFoundation/Collections/ZGrowableVector.h"

#include <cstring>
#include <utility>

#include "ArborFoundation/Core/ZMem.h"

namespace {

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

// The byte size of count records; count must fit in the block, whose byte
// size is addressable.
size_t bytesOf(uint64_t count, size_t recordSize) { return static_cast<size_t>(count) * recordSize; }

}  // namespace

ZGrowableVectorBase::~ZGrowableVectorBase() { ZMemFree(m_items); }

ZGrowableVectorBase::ZGrowableVectorBase(ZGrowableVectorBase&& other) noexcept
    : m_items(std::exchange(other.m_items, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_count(std::exchange(other.m_count, 0)),
      m_policy(other.m_policy) {}

ZGrowableVectorBase& ZGrowableVectorBase::operator=(ZGrowableVectorBase&& other) noexcept {
    if (this != &other) {
        ZGrowableVectorBase moved(std::move(other));
        swapWith(moved);
    }
    return *this;
}

void ZGrowableVectorBase::swapWith(ZGrowableVectorBase& other) noexcept {
    std::swap(m_items, other.m_items);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_count, other.m_count);
    std::swap(m_policy, other.m_policy);
}

ZResult ZGrowableVectorBase::resizeRecords(uint64_t n, size_t recordSize) {
    // Largest record count whose byte size fits in size_t.
    const uint64_t maxRecords = SIZE_MAX / recordSize;
    uint64_t newCapacity = m_capacity;
    if (m_policy & kZGrowableVectorPowerOfTwo) {
        uint64_t b = powerOfTwoFor(n);
        // (Never for n within the current block, whose size is addressable.)
        if (b == 0 || b > maxRecords)
            return kZErrOverflow;
        bool mayShrink = !(m_policy & kZGrowableVectorKeepCapacity);
        if (m_capacity < n || (mayShrink && b < m_capacity / 2))
            newCapacity = b;
    } else {
        if (n > maxRecords)
            return kZErrOverflow;
        newCapacity = n;
    }

    if (newCapacity != m_capacity) {
        if (newCapacity == 0) {
            ZMemFree(m_items);
            m_items = nullptr;
            m_capacity = 0;
        } else {
            void* block = ZMemRealloc(m_items, bytesOf(newCapacity, recordSize));
            if (block) {
                m_items = block;
                m_capacity = newCapacity;
            } else if (newCapacity > m_capacity) {
                return kZErrFail;
            }
            // A failed shrink keeps the larger block, which still fits n.
        }
    }

    if (n > m_count)
        ZMemZero(static_cast<char*>(m_items) + bytesOf(m_count, recordSize), bytesOf(n - m_count, recordSize));
    m_count = n;
    return kZOK;
}

ZResult ZGrowableVectorBase::openRecord(uint64_t index, size_t recordSize) {
    if (index > m_count)
        return kZErrInvalidArguments;
    uint64_t oldCount = m_count;
    if (oldCount == UINT64_MAX)
        return kZErrOverflow;
    ZResult r = resizeRecords(oldCount + 1, recordSize);
    if (r.failed())
        return r;
    if (index < oldCount) {
        char* at = static_cast<char*>(m_items) + bytesOf(index, recordSize);
        std::memmove(at + recordSize, at, bytesOf(oldCount - index, recordSize));
    }
    return kZOK;
}

ZResult ZGrowableVectorBase::removeRecords(uint64_t location, uint64_t length, size_t recordSize) {
    if (location > m_count || length > m_count - location)
        return kZErrInvalidArguments;
    if (length == 0)
        return kZOK;
    uint64_t tail = m_count - location - length;
    if (tail) {
        char* at = static_cast<char*>(m_items) + bytesOf(location, recordSize);
        std::memmove(at, at + bytesOf(length, recordSize), bytesOf(tail, recordSize));
    }
    // Shrinking cannot fail: a failed reallocation keeps the larger block.
    return resizeRecords(m_count - length, recordSize);
}

ZResult ZGrowableVectorBase::assignRecords(const void* records, uint64_t count, size_t recordSize) {
    ZResult r = resizeRecords(count, recordSize);
    if (r.failed())
        return r;
    if (count)
        std::memcpy(m_items, records, bytesOf(count, recordSize));
    return kZOK;
}
