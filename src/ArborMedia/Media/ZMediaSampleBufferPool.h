// ZMediaSampleBufferPool: reuses frame buffers. dequeueBuffer hands out the
// buffer returned last (LIFO) or a new one; when the last reference to a
// pooled buffer goes, on whatever thread, the buffer is emptied (length 0,
// memory kept) and goes back to the free list instead of being freed.
//
// A buffer in use keeps its pool alive; the pool is destroyed with the last
// reference to it or to one of its buffers, and then frees its free list.
//
// Threads: dequeueBuffer and the return of buffers are safe from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "ArborMedia/Media/ZMediaSampleBuffer.h"

class ZMediaSampleBufferPool;

// A buffer of a pool: writable, never shrinks. Its last release returns it to
// its pool.
class ZMediaSampleBufferPooled : public ZMediaSampleBuffer {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;
    // Empties the buffer and hands it back to its pool.
    void destroy() override;

private:
    friend class ZMediaSampleBufferPool;
    ZMediaSampleBufferPooled();
    ~ZMediaSampleBufferPooled() override;

    ZRef<ZMediaSampleBufferPool> m_pool;  // set while in use, null in the free list
};

class ZMediaSampleBufferPool : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMediaSampleBufferPool> init();

    // A pooled buffer, retained, or null when memory is short.
    ZRef<ZMediaSampleBuffer> dequeueBuffer();
    // How many buffers lie in the free list.
    size_t freeCount();

    void* conformsTo(ZClassName name) override;

protected:
    ZMediaSampleBufferPool();
    // Frees every buffer of the free list.
    ~ZMediaSampleBufferPool() override;

private:
    friend class ZMediaSampleBufferPooled;
    // Takes back a buffer whose last reference went, holding the pool alive
    // for the call (the pool may go with it).
    void recycleBuffer(ZMediaSampleBufferPooled* buffer, ZRef<ZMediaSampleBufferPool> pool);

    std::mutex m_lock;                                 // guards m_freeBuffers
    std::vector<ZMediaSampleBufferPooled*> m_freeBuffers;  // count 0 each, owned by the pool
};
