#include "ArborFoundation/Threads/ZDeferredCallQueue.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/ZLockProbe.h"

namespace {

// An owner as the queue's users are: a recursive lock guarding the queue.
struct Owner {
    std::recursive_mutex lock;
    ZDeferredCallQueue calls;
    std::string log;
};

TEST(ZDeferredCallQueueTest, RunsInOrderWithTheLockReleasedAndTakesItBack) {
    Owner owner;
    ZDeferredCallQueue::Lock lock(owner.lock);
    owner.calls.addLocked([&] { owner.log += ZIsLockHeldElsewhere(owner.lock) ? "a(held) " : "a(free) "; });
    owner.calls.addLocked([&] {
        // A call that enters the owner again queues more work: it runs in
        // the same pass, after what was already queued.
        ZDeferredCallQueue::Lock inner(owner.lock);
        owner.calls.addLocked([&] { owner.log += "c "; });
        owner.log += "b ";
    });
    EXPECT_EQ(owner.log, "");  // nothing runs while it is queued
    owner.calls.runUnlocking(lock);
    EXPECT_EQ(owner.log, "a(free) b c ");
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(ZIsLockHeldElsewhere(owner.lock));
    EXPECT_TRUE(owner.calls.isEmptyLocked());
}

TEST(ZDeferredCallQueueTest, AnEmptyQueueKeepsTheLockAndANestedHolderKeepsItThroughTheCalls) {
    Owner owner;
    ZDeferredCallQueue::Lock outer(owner.lock);
    ZDeferredCallQueue::Lock lock(owner.lock);
    owner.calls.runUnlocking(lock);
    EXPECT_TRUE(lock.owns_lock());
    // Taken twice, the lock stays with this thread while the calls run.
    owner.calls.addLocked([&] { owner.log += ZIsLockHeldElsewhere(owner.lock) ? "held" : "free"; });
    owner.calls.runUnlocking(lock);
    EXPECT_EQ(owner.log, "held");
    EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
