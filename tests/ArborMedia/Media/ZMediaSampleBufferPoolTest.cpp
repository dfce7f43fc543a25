#include "ArborMedia/Media/ZMediaSampleBufferPool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(ZMediaSampleBufferPoolTest, ReturnedBuffersComeBackLastFirstWithTheirMemory) {
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    ZRef<ZMediaSampleBuffer> a = pool->dequeueBuffer();
    ZRef<ZMediaSampleBuffer> b = pool->dequeueBuffer();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->isWritable());
    EXPECT_TRUE(ZConformsTo<ZMediaSampleBufferPooled>(a));
    ASSERT_TRUE(a->setLength(1000).ok());
    ASSERT_TRUE(a->setLength(10).ok());  // pooled buffers never shrink
    EXPECT_EQ(a->capacity(), 1024u);
    ZMediaSampleBuffer* first = a.get();
    ZMediaSampleBuffer* second = b.get();
    a = nullptr;
    b = nullptr;
    EXPECT_EQ(pool->freeCount(), 2u);
    ZRef<ZMediaSampleBuffer> again = pool->dequeueBuffer();
    EXPECT_EQ(again.get(), second);
    ZRef<ZMediaSampleBuffer> last = pool->dequeueBuffer();
    ASSERT_EQ(last.get(), first);
    EXPECT_EQ(last->length(), 0u);
    EXPECT_EQ(last->capacity(), 1024u);
    EXPECT_EQ(pool->freeCount(), 0u);
}

TEST(ZMediaSampleBufferPoolTest, BuffersInUseKeepThePoolAlive) {
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    ZRef<ZMediaSampleBuffer> a = pool->dequeueBuffer();
    ZRef<ZMediaSampleBuffer> b = pool->dequeueBuffer();
    EXPECT_EQ(pool->retainCount(), 3);
    b = nullptr;
    EXPECT_EQ(pool->retainCount(), 2);
    ZMediaSampleBufferPool* weak = pool.get();
    pool = nullptr;
    // The pool lives on for a; the last buffer's return destroys it and the
    // free list with it (the leak checker sees anything left).
    EXPECT_EQ(weak->retainCount(), 1);
    ASSERT_TRUE(a->setLength(64).ok());
    a = nullptr;
}

// Buffers taken on one thread and released on others all come back once:
// the free list ends up holding every buffer the pool ever made.
TEST(ZMediaSampleBufferPoolTest, BuffersReleasedOnOtherThreadsComeBackOnce) {
    constexpr int kProducers = 3;
    constexpr int kReleasers = 3;
    constexpr int kRounds = 2000;
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZRef<ZMediaSampleBuffer>> handedOver;  // guarded by lock
    int producersLeft = kProducers;                     // guarded by lock
    std::set<ZMediaSampleBuffer*> seen;                 // guarded by lock

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ZRef<ZMediaSampleBuffer> buffer = pool->dequeueBuffer();
                ASSERT_TRUE(buffer);
                EXPECT_EQ(buffer->length(), 0u);
                ASSERT_TRUE(buffer->setLength(16 + i % 64).ok());
                std::lock_guard<std::mutex> guard(lock);
                seen.insert(buffer.get());
                handedOver.push_back(std::move(buffer));
                changed.notify_one();
            }
            std::lock_guard<std::mutex> guard(lock);
            --producersLeft;
            changed.notify_all();
        });
    }
    for (int r = 0; r < kReleasers; ++r) {
        threads.emplace_back([&] {
            for (;;) {
                ZRef<ZMediaSampleBuffer> buffer;
                {
                    std::unique_lock<std::mutex> guard(lock);
                    changed.wait(guard, [&] { return !handedOver.empty() || producersLeft == 0; });
                    if (handedOver.empty())
                        return;
                    buffer = std::move(handedOver.back());
                    handedOver.pop_back();
                }
                buffer = nullptr;  // the last reference goes on this thread
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(pool->freeCount(), seen.size());
    EXPECT_EQ(pool->retainCount(), 1);
}

}  // namespace
