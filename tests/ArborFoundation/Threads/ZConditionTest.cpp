#include "ArborFoundation/Threads/ZCondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "ArborFoundation/Threads/ZMutex.h"
#include "Support/ZLockProbe.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spins until the predicate holds, for a generous limit.
template <typename P>
bool eventually(P predicate) {
    auto limit = Clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (Clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(ZConditionTest, TimesOutWithTheLockHeldAgain) {
    ZRef<ZCondition> condition = ZCondition::create();
    std::recursive_mutex lock;
    lock.lock();
    auto before = Clock::now();
    EXPECT_EQ(condition->wait(lock, 0.5), kZErrTimeout);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_TRUE(ZIsLockHeldElsewhere(lock));
    lock.unlock();
}

TEST(ZConditionTest, SignalFromAnotherThreadEndsAnUnlimitedWait) {
    ZRef<ZCondition> condition = ZCondition::create();
    std::recursive_mutex lock;
    std::atomic<bool> isWaiting{false};
    std::thread signaller([&] {
        ASSERT_TRUE(eventually([&] { return isWaiting.load(); }));
        // The lock is free only while the waiter is inside the wait.
        std::lock_guard<std::recursive_mutex> guard(lock);
        condition->signal();
    });
    lock.lock();
    isWaiting = true;
    EXPECT_EQ(condition->wait(lock, -1), kZOK);
    EXPECT_TRUE(ZIsLockHeldElsewhere(lock));
    lock.unlock();
    signaller.join();
}

TEST(ZConditionTest, SignalBeforeTheWaitIsKeptAndUsedUpOnce) {
    ZRef<ZCondition> condition = ZCondition::create();
    std::recursive_mutex lock;
    std::lock_guard<std::recursive_mutex> guard(lock);
    condition->signal();
    EXPECT_EQ(condition->wait(lock, -1), kZOK);  // would hang if the signal were lost
    EXPECT_EQ(condition->wait(lock, 0.05), kZErrTimeout);
    condition->signal();
    condition->signal();  // signals do not add up
    EXPECT_EQ(condition->wait(lock, 0), kZOK);
    EXPECT_EQ(condition->wait(lock, 0), kZErrTimeout);
}

TEST(ZConditionTest, ReleasesOneLevelOfARecursiveLock) {
    ZRef<ZCondition> condition = ZCondition::create();
    std::recursive_mutex lock;
    lock.lock();
    lock.lock();
    // Held twice: the wait gives up one level, so other threads stay out.
    std::thread signaller([&] { condition->signal(); });
    signaller.join();
    EXPECT_EQ(condition->wait(lock, -1), kZOK);
    lock.unlock();
    EXPECT_TRUE(ZIsLockHeldElsewhere(lock));
    lock.unlock();
    EXPECT_FALSE(ZIsLockHeldElsewhere(lock));
}

TEST(ZConditionTest, SecondWaiterIsReportedAndBothWakeOnOneSignal) {
    ZRef<ZCondition> condition = ZCondition::create();
    std::recursive_mutex lock;
    std::atomic<int> entered{0};
    ZResult results[2] = {kZErrFail, kZErrFail};
    auto waiter = [&](int i) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ++entered;
        results[i] = condition->wait(lock, 20);
    };
    testing::internal::CaptureStdout();
    std::thread first(waiter, 0);
    ASSERT_TRUE(eventually([&] { return entered == 1; }));
    lock.lock();  // free again only once the first waiter is inside the wait
    lock.unlock();
    std::thread second(waiter, 1);
    ASSERT_TRUE(eventually([&] { return entered == 2; }));
    lock.lock();
    condition->signal();
    lock.unlock();
    first.join();
    second.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "nttttt");
    EXPECT_EQ(results[0], kZOK);
    EXPECT_EQ(results[1], kZOK);
    // Both saw the signal, and it is used up.
    std::lock_guard<std::recursive_mutex> guard(lock);
    EXPECT_EQ(condition->wait(lock, 0), kZErrTimeout);
}

TEST(ZConditionTest, WaitWithMutexUsesTheMutexLock) {
    ZRef<ZCondition> condition = ZCondition::create();
    ZRef<ZMutex> mutex = ZMutex::create();
    std::lock_guard<ZMutex> guard(*mutex);
    EXPECT_EQ(condition->waitWithMutex(*mutex, 0.01), kZErrTimeout);
    condition->signal();
    EXPECT_EQ(condition->waitWithMutex(*mutex, 1), kZOK);
    EXPECT_TRUE(ZIsLockHeldElsewhere(mutex->nativeLock()));
}

TEST(ZConditionTest, TimeOutThatIsNotANumberFailsWithoutWaiting) {
    ZRef<ZCondition> condition = ZCondition::create();
    std::recursive_mutex lock;
    std::lock_guard<std::recursive_mutex> guard(lock);
    EXPECT_EQ(condition->wait(lock, std::nan("")), kZErrFail);
    EXPECT_TRUE(ZIsLockHeldElsewhere(lock));
    // An absurdly long time-out is a wait without limit, not an overflow.
    condition->signal();
    EXPECT_EQ(condition->wait(lock, 1e300), kZOK);
}

}  // namespace
