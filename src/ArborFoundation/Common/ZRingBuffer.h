// ZRingBuffer: a growable byte FIFO embedded in its owner (not an object),
// under the encrypted input stream, the streaming buffers and the channel
// streams.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

// Invariants: count <= capacity; both indexes below the capacity (or 0 with
// no storage); write index == (read index + count) mod capacity. Storage
// sized by resize has a power-of-two capacity of at least 8.
//
// No lock: the owner serialises access (the streams that embed one do so
// under their own lock). Requests larger than what is stored (read, skip) or
// free (commitWrite) are clamped to it, so nothing loops or overruns.
class ZRingBuffer {
public:
    ZRingBuffer() = default;
    ~ZRingBuffer() { free(); }
    ZRingBuffer(const ZRingBuffer&) = delete;
    ZRingBuffer& operator=(const ZRingBuffer&) = delete;

    // Empty, no storage (storage held before is released).
    void init();
    // Storage of exactly n bytes (not rounded), empty. Storage held before is
    // released. kZErrFail when it cannot be allocated (then no storage).
    ZResult initWithCapacity(uint64_t n);
    // Releases the storage; empty, capacity 0.
    void free();
    bool hasStorage() const { return m_data != nullptr; }
    // Empties the ring and keeps the storage.
    ZResult reset();

    // The smallest power of two, starting from 8, that is at least n; 0 when
    // no 64-bit power of two is.
    static uint64_t capacityForSize(uint64_t n);

    // Sizes the storage to capacityForSize(n), moving the content to offset 0.
    // A size below the stored count is refused: logged "trying to resize
    // lower, ignoring" and answered kZErrInvalidArguments with nothing
    // changed. kZErrOverflow when no capacity fits n, kZErrFail when memory is
    // short (nothing changed either way).
    ZResult resize(uint64_t n);
    // Appends n bytes, growing first when they do not fit. Fails only when
    // the ring cannot grow (nothing written then).
    ZResult write(const void* bytes, uint64_t n);
    // Moves min(n, count) bytes to destination; answers that number.
    uint64_t read(void* destination, uint64_t n);
    // Drops min(n, count) bytes from the front; nothing for n <= 0.
    void skip(int64_t n);
    // Counts min(n, freeSpace) bytes placed at the write pointer as written;
    // nothing for n <= 0.
    void commitWrite(int64_t n);

    uint64_t count() const { return m_count; }
    uint64_t capacity() const { return m_capacity; }
    uint64_t freeSpace() const { return m_capacity - m_count; }

    // Zero-copy access: the bytes that can be read, or written, at one
    // pointer without wrapping around the end of the storage.
    uint8_t* readPointer() const { return m_data + m_readIndex; }
    uint64_t contiguousReadable() const;
    uint8_t* writePointer() const { return m_data + m_writeIndex; }
    uint64_t contiguousWritable() const;

private:
    uint64_t m_capacity = 0;
    uint8_t* m_data = nullptr;  // owned (ZMemAlloc), null until sized
    uint64_t m_readIndex = 0;
    uint64_t m_writeIndex = 0;
    uint64_t m_count = 0;
};
