// ZByteVector: a growable byte store embedded in its owner (not an object).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Core/ZResult.h"

// Policy flags of a byte vector.
enum : uint8_t {
    // Capacity is the smallest power of two from 8 that holds the length;
    // without it the store is exactly the length (freed at 0).
    kZByteVectorPowerOfTwo = 1,
    // Never shrink the capacity (power-of-two policy only).
    kZByteVectorKeepCapacity = 2,
};

// Owns its store (ZMemAlloc). Move-only; one thread at a time.
class ZByteVector {
public:
    explicit ZByteVector(uint8_t policy = 0) : m_policy(policy) {}
    ZByteVector(ZByteVector&& other) noexcept;
    ZByteVector& operator=(ZByteVector&& other) noexcept;
    ZByteVector(const ZByteVector&) = delete;
    ZByteVector& operator=(const ZByteVector&) = delete;
    ~ZByteVector();

    uint8_t* bytes() { return m_bytes; }
    const uint8_t* bytes() const { return m_bytes; }
    size_t length() const { return m_length; }
    size_t capacity() const { return m_capacity; }
    uint8_t policy() const { return m_policy; }

    // Keeps the contents up to the smaller length; bytes gained by growing
    // have no defined value. Fails (store unchanged) when memory is short.
    ZResult resize(size_t n);
    // Replaces the bytes of range (which must lie within the store) by n bytes;
    // with null bytes the range keeps its bytes and opened space reads as
    // zeros. bytes must not point into this vector.
    ZResult replaceBytesInRange(ZRange range, const void* bytes, size_t n);
    ZResult appendBytes(const void* bytes, size_t n);
    // Frees the store.
    void clear();

private:
    uint8_t* m_bytes = nullptr;
    size_t m_capacity = 0;
    size_t m_length = 0;
    uint8_t m_policy = 0;
};
