#include "ArborMedia/Media/ZMediaSampleBufferPool.h"

Z_DEFINE_CLASS_NAME(ZMediaSampleBufferPooled);
Z_DEFINE_CLASS_NAME(ZMediaSampleBufferPool);

// --- ZMediaSampleBufferPooled

ZMediaSampleBufferPooled::ZMediaSampleBufferPooled()
    : ZMediaSampleBuffer(kZByteVectorPowerOfTwo | kZByteVectorKeepCapacity, /*isWritable=*/true) {}

ZMediaSampleBufferPooled::~ZMediaSampleBufferPooled() = default;

void* ZMediaSampleBufferPooled::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaSampleBufferPooled, ZMediaSampleBuffer>(this, name);
}

void ZMediaSampleBufferPooled::destroy() {
    // The store never shrinks, so length 0 keeps the memory for the next use.
    (void)m_store.resize(0);  // shrinking to 0 with the keep-capacity policy cannot fail
    ZRef<ZMediaSampleBufferPool> pool = std::move(m_pool);
    if (!pool) {
        ZObject::destroy();
        return;
    }
    ZMediaSampleBufferPool* target = pool.get();
    target->recycleBuffer(this, std::move(pool));
}

// --- ZMediaSampleBufferPool

ZMediaSampleBufferPool::ZMediaSampleBufferPool() = default;

ZMediaSampleBufferPool::~ZMediaSampleBufferPool() {
    // No buffer links to the pool any more: the free list is all there is.
    for (ZMediaSampleBufferPooled* buffer : m_freeBuffers)
        buffer->ZObject::destroy();
}

ZRef<ZMediaSampleBufferPool> ZMediaSampleBufferPool::init() {
    return ZRef<ZMediaSampleBufferPool>(new ZMediaSampleBufferPool());
}

ZRef<ZMediaSampleBuffer> ZMediaSampleBufferPool::dequeueBuffer() {
    ZMediaSampleBufferPooled* buffer = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_freeBuffers.empty()) {
            buffer = m_freeBuffers.back();
            m_freeBuffers.pop_back();
        }
    }
    if (!buffer)
        buffer = new ZMediaSampleBufferPooled();
    // The buffer is ours alone here: the free list gave it up under the lock.
    buffer->m_pool.reset(this);
    return ZRef<ZMediaSampleBuffer>(buffer);
}

size_t ZMediaSampleBufferPool::freeCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_freeBuffers.size();
}

void ZMediaSampleBufferPool::recycleBuffer(ZMediaSampleBufferPooled* buffer, ZRef<ZMediaSampleBufferPool> pool) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_freeBuffers.push_back(buffer);
    }
    // pool goes here, outside the lock; it may be the last reference.
}

void* ZMediaSampleBufferPool::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaSampleBufferPool, ZObject>(this, name);
}
