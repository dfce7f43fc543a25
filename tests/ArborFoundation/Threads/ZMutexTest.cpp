#include "ArborFoundation/Threads/ZMutex.h"

#include <gtest/gtest.h>

#include <future>

namespace {

bool tryLockElsewhere(ZMutex& mutex) {
    return std::async(std::launch::async, [&mutex] {
               if (!mutex.tryLock())
                   return false;
               mutex.unlock();
               return true;
           }).get();
}

TEST(ZMutexTest, IsRecursiveAndExcludesOtherThreads) {
    ZRef<ZMutex> mutex = ZMutex::create();
    ASSERT_TRUE(mutex);
    EXPECT_TRUE(ZConformsTo<ZMutex>(mutex));
    EXPECT_TRUE(tryLockElsewhere(*mutex));
    mutex->lock();
    EXPECT_TRUE(mutex->tryLock());  // again on the same thread
    mutex->unlock();
    EXPECT_FALSE(tryLockElsewhere(*mutex));
    mutex->unlock();
    EXPECT_TRUE(tryLockElsewhere(*mutex));
}

}  // namespace
