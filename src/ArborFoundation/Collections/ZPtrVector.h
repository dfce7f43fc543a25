// ZPtrVector: the growable vector of pointers behind arrays and the bucket
// arrays of the hash tables. A plain value embedded in its owner, not an
// object: it never retains or releases what it holds; the owner does that.
// Storage, growth policy and results are those of ZGrowableVector.
#pragma once

#include <cstdint>

#include "ArborFoundation/Collections/ZGrowableVector.h"

class ZPtrVector : public ZGrowableVector<void*> {
public:
    // The growth policy bits under this vector's names (see ZGrowableVector.h).
    enum : uint8_t {
        kZPtrVectorExact = kZGrowableVectorExact,
        kZPtrVectorPowerOfTwo = kZGrowableVectorPowerOfTwo,
        kZPtrVectorKeepCapacity = kZGrowableVectorKeepCapacity,
    };

    explicit ZPtrVector(uint8_t policy = kZPtrVectorExact) : ZGrowableVector(policy) {}

    // The slots, writable also through a const vector (the owner decides what
    // may change); null when capacity is 0. Indexes below count only.
    void** items() const { return static_cast<void**>(m_items); }
    // Unchecked access: index must be below count.
    void* at(uint64_t index) const { return items()[index]; }
    void setAt(uint64_t index, void* p) { items()[index] = p; }
};
