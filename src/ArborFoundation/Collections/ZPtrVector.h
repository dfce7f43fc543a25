// ZPtrVector: the growable vector of pointers behind arrays and the bucket
// arrays of the hash tables. A plain value embedded in its owner, not an
// object: it never retains or releases what it holds; the owner does that.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

class ZPtrVector {
public:
    // Growth policy bits.
    enum : uint8_t {
        // Clear: exact policy, the block always holds exactly count slots
        // (none at count 0).
        kZPtrVectorExact = 0,
        // Capacity is a power of two from 8 up: doubles when full, shrinks
        // only when the needed power of two is below half the capacity.
        kZPtrVectorPowerOfTwo = 1,
        // With the power-of-two policy: never shrink.
        kZPtrVectorKeepCapacity = 2,
    };

    explicit ZPtrVector(uint8_t policy = kZPtrVectorExact) : m_policy(policy) {}
    ~ZPtrVector();
    ZPtrVector(ZPtrVector&& other) noexcept;
    ZPtrVector& operator=(ZPtrVector&& other) noexcept;
    ZPtrVector(const ZPtrVector&) = delete;
    ZPtrVector& operator=(const ZPtrVector&) = delete;
    void swap(ZPtrVector& other) noexcept;

    // Sets count to n, reallocating as the policy says. Slots newly inside
    // the count are null. kZOK, or kZErrOverflow when n slots cannot be
    // addressed, or kZErrFail when memory is short; on failure nothing
    // changes. A shrink whose reallocation fails keeps the larger block.
    ZResult resize(uint64_t n);

    // Grows by one and stores p at index (at most count), moving the later
    // slots up.
    ZResult insertAt(uint64_t index, void* p);
    // Stores p after the last slot.
    ZResult append(void* p) { return insertAt(m_count, p); }
    // Removes length slots from location (inside the count), moving the later
    // slots down; kZErrInvalidArguments for a range outside the count.
    ZResult removeRange(uint64_t location, uint64_t length);

    uint64_t count() const { return m_count; }
    uint64_t capacity() const { return m_capacity; }
    uint8_t policy() const { return m_policy; }
    // The slots; null when capacity is 0. Indexes below count only.
    void** items() const { return m_items; }
    // Unchecked access: index must be below count.
    void* at(uint64_t index) const { return m_items[index]; }
    void setAt(uint64_t index, void* p) { m_items[index] = p; }

private:
    void** m_items = nullptr;   // heap block of capacity slots, or null
    uint64_t m_capacity = 0;    // slots in m_items
    uint64_t m_count = 0;       // slots in use
    uint8_t m_policy;           // kZPtrVector* bits
};
