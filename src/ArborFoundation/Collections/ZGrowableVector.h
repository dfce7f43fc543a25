// ZGrowableVector<T>: the growable vector of plain records behind ZPtrVector
// (pointers) and ZRangeVector (ranges). A value embedded in its owner, not an
// object: records are moved as bytes, so T must be trivially copyable, and
// the vector never retains or frees what a record refers to.
//
// The block, its resizing policy and the moving of records live once, in
// ZGrowableVectorBase, which works in bytes given the record size; the
// template adds only the typed access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ArborFoundation/Core/ZResult.h"

class ZGrowableVectorBase {
public:
    // Growth policy bits.
    enum : uint8_t {
        // Clear: exact policy, the block always holds exactly count records
        // (none at count 0).
        kZGrowableVectorExact = 0,
        // Capacity is a power of two from 8 up: doubles when full, shrinks
        // only when the needed power of two is below half the capacity.
        kZGrowableVectorPowerOfTwo = 1,
        // With the power-of-two policy: never shrink.
        kZGrowableVectorKeepCapacity = 2,
    };

    ZGrowableVectorBase(const ZGrowableVectorBase&) = delete;
    ZGrowableVectorBase& operator=(const ZGrowableVectorBase&) = delete;

    uint64_t count() const { return m_count; }
    uint64_t capacity() const { return m_capacity; }
    uint8_t policy() const { return m_policy; }
    bool isEmpty() const { return m_count == 0; }

protected:
    explicit ZGrowableVectorBase(uint8_t policy) : m_policy(policy) {}
    ~ZGrowableVectorBase();
    // Moving hands over the block and the policy; the source is left empty.
    ZGrowableVectorBase(ZGrowableVectorBase&& other) noexcept;
    ZGrowableVectorBase& operator=(ZGrowableVectorBase&& other) noexcept;
    void swapWith(ZGrowableVectorBase& other) noexcept;

    // The operations on records of recordSize bytes; the template documents
    // them.
    ZResult resizeRecords(uint64_t n, size_t recordSize);
    // Grows by one and moves the records from index on up by one; the caller
    // stores the new record at index.
    ZResult openRecord(uint64_t index, size_t recordSize);
    ZResult removeRecords(uint64_t location, uint64_t length, size_t recordSize);
    ZResult assignRecords(const void* records, uint64_t count, size_t recordSize);

    void* m_items = nullptr;  // heap block of capacity records, or null
    uint64_t m_capacity = 0;  // records in m_items
    uint64_t m_count = 0;     // records in use
    uint8_t m_policy;         // kZGrowableVector* bits
};

template <typename T>
class ZGrowableVector : public ZGrowableVectorBase {
    static_assert(std::is_trivially_copyable_v<T>, "records are moved as bytes");

public:
    explicit ZGrowableVector(uint8_t policy = kZGrowableVectorExact) : ZGrowableVectorBase(policy) {}
    ZGrowableVector(ZGrowableVector&& other) noexcept = default;
    ZGrowableVector& operator=(ZGrowableVector&& other) noexcept = default;
    void swap(ZGrowableVector& other) noexcept { swapWith(other); }

    // Sets count to n, reallocating as the policy says. Records newly inside
    // the count are all zero bytes (null pointers, {0, 0} ranges). kZOK,
    // kZErrOverflow when n records cannot be addressed, or kZErrFail when
    // memory is short; on failure nothing changes. A shrink whose
    // reallocation fails keeps the larger block.
    ZResult resize(uint64_t n) { return resizeRecords(n, sizeof(T)); }
    // Grows by one and stores the record at index (at most count), moving the
    // later records up; kZErrInvalidArguments for an index beyond the count.
    ZResult insertAt(uint64_t index, T record) {
        ZResult r = openRecord(index, sizeof(T));
        if (r.ok())
            items()[index] = record;
        return r;
    }
    // Stores the record after the last one.
    ZResult append(T record) { return insertAt(m_count, record); }
    // Removes length records from location (inside the count), moving the
    // later records down; kZErrInvalidArguments for a range outside the count.
    ZResult removeRange(uint64_t location, uint64_t length) { return removeRecords(location, length, sizeof(T)); }
    ZResult removeAt(uint64_t index) { return removeRange(index, 1); }
    // Replaces the contents by count records copied from records, which must
    // not lie in this vector.
    ZResult assign(const T* records, uint64_t count) { return assignRecords(records, count, sizeof(T)); }

    // The records; null when capacity is 0. Indexes below count only.
    T* items() { return static_cast<T*>(m_items); }
    const T* items() const { return static_cast<const T*>(m_items); }
    // Unchecked access: index must be below count.
    T& operator[](uint64_t index) { return items()[index]; }
    const T& operator[](uint64_t index) const { return items()[index]; }
    const T* begin() const { return items(); }
    const T* end() const { return items() + m_count; }
};
