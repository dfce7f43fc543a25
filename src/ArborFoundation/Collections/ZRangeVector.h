// ZRangeVector: a growable vector of ZRange records, embedded by value in its
// owner (index sets, attributed-string runs). Storage, growth policy and
// results are those of ZGrowableVector, shared with ZPtrVector.
#pragma once

#include <cstdint>

#include "ArborFoundation/Collections/ZGrowableVector.h"
#include "ArborFoundation/Core/ZRange.h"

class ZRangeVector : public ZGrowableVector<ZRange> {
public:
    // The growth policy bits under this vector's names (see ZGrowableVector.h).
    enum : uint8_t {
        kZRangeVectorExact = kZGrowableVectorExact,
        kZRangeVectorPowerOfTwo = kZGrowableVectorPowerOfTwo,
        kZRangeVectorKeepCapacity = kZGrowableVectorKeepCapacity,
    };

    explicit ZRangeVector(uint8_t policy = kZRangeVectorExact) : ZGrowableVector(policy) {}
};
