// ZRangeVector: a growable vector of ZRange records, embedded by value in its
// owner (index sets, attributed-string runs). It has the fields and resizing
// policy of ZPtrVector: exact, or power-of-two from 8 records that doubles
// when full and shrinks only when the needed power of two is below half the
// capacity (never, with the keep-capacity bit).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Core/ZResult.h"

class ZRangeVector {
public:
    // Growth policy bits, as those of ZPtrVector.
    enum : uint8_t {
        kZRangeVectorExact = 0,
        kZRangeVectorPowerOfTwo = 1,
        kZRangeVectorKeepCapacity = 2,
    };

    explicit ZRangeVector(uint8_t policy = kZRangeVectorExact) : m_policy(policy) {}
    ~ZRangeVector();
    ZRangeVector(ZRangeVector&& other) noexcept;
    ZRangeVector& operator=(ZRangeVector&& other) noexcept;
    ZRangeVector(const ZRangeVector&) = delete;
    ZRangeVector& operator=(const ZRangeVector&) = delete;
    void swap(ZRangeVector& other) noexcept;

    // Sets count to n, reallocating as the policy says. Records newly inside
    // the count are {0, 0}. kZOK, kZErrOverflow when n records cannot be
    // addressed, or kZErrFail when memory is short; on failure nothing
    // changes. A shrink whose reallocation fails keeps the larger block.
    ZResult resize(uint64_t n);
    // Grows by one and stores the range at index (at most count).
    ZResult insertAt(uint64_t index, ZRange range);
    ZResult append(ZRange range) { return insertAt(m_count, range); }
    // Removes length records from location (inside the count);
    // kZErrInvalidArguments for a range outside the count.
    ZResult removeRange(uint64_t location, uint64_t length);
    ZResult removeAt(uint64_t index) { return removeRange(index, 1); }
    // Replaces the contents by count records copied from ranges, which must
    // not lie in this vector.
    ZResult assign(const ZRange* ranges, uint64_t count);

    uint64_t count() const { return m_count; }
    uint64_t capacity() const { return m_capacity; }
    uint8_t policy() const { return m_policy; }
    bool isEmpty() const { return m_count == 0; }
    // The records; null when capacity is 0.
    ZRange* items() { return m_items; }
    const ZRange* items() const { return m_items; }
    // Unchecked access: index must be below count.
    ZRange& operator[](uint64_t index) { return m_items[index]; }
    const ZRange& operator[](uint64_t index) const { return m_items[index]; }
    const ZRange* begin() const { return m_items; }
    const ZRange* end() const { return m_items + m_count; }

private:
    ZRange* m_items = nullptr;  // heap block of capacity records, or null
    uint64_t m_capacity = 0;    // records in m_items
    uint64_t m_count = 0;       // records in use
    uint8_t m_policy;           // kZRangeVector* bits
};
