#include "ArborFoundation/RunLoop/ZRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using namespace std::chrono_literals;

class ZLoopUser : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A thread body that runs a loop of its own, kept where cancel finds it.
    void runOwnLoop() {
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<ZThread> thread = ZThread::currentThread();
        if (!loop || !thread)
            return;
        thread->lock();
        EXPECT_TRUE(thread->threadDictionary()->setObjectForKey(loop.get(), ZString::constant(kZThreadRunLoopKey).get()).ok());
        thread->unlock();
        isRunning = true;
        result = loop->runUntil(0).code();
        returned = true;
    }
    void work() { ++calls; }

    std::atomic<bool> isRunning{false};
    std::atomic<bool> returned{false};
    std::atomic<int32_t> result{-1};
    std::atomic<int> calls{0};

protected:
    ~ZLoopUser() override = default;
};
Z_DEFINE_CLASS_NAME(ZLoopUser);

TEST(ZRunLoopTest, MainRunLoopIsMadeOnceUntilReleased) {
    ZRef<ZRunLoop> first = ZRunLoop::mainRunLoop();
    ASSERT_TRUE(first);
    EXPECT_EQ(ZRunLoop::mainRunLoop().get(), first.get());
    EXPECT_STREQ(first->className(), "ZIOLoop");
    EXPECT_NE(ZRunLoop::create().get(), first.get());

    ZRunLoop::releaseMainRunLoop();
    ZRef<ZRunLoop> second = ZRunLoop::mainRunLoop();
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    // Only our reference is left of the one the process let go.
    EXPECT_EQ(first->retainCount(), 1);
}

TEST(ZRunLoopTest, DeferredCallsWithoutALoopRunOnTheMainRunLoop) {
    ZRef<ZLoopUser> user(new ZLoopUser());
    // From another thread, as the service's worker threads do.
    std::thread other([&] {
        EXPECT_TRUE(ZPerformSelector(ZSelector::createWithMethod(user.get(), &ZLoopUser::work), nullptr,
                                     /*runNowIfOnMainThread=*/false).ok());
    });
    other.join();
    ZRef<ZRunLoop> mainRunLoop = ZRunLoop::mainRunLoop();
    ASSERT_TRUE(mainRunLoop);
    EXPECT_TRUE(mainRunLoop->runUntil(0.05).ok());
    EXPECT_EQ(user->calls, 1);
    EXPECT_EQ(user->retainCount(), 1);
}

TEST(ZRunLoopTest, CancellingAThreadStopsTheLoopItRuns) {
    ZRef<ZLoopUser> user(new ZLoopUser());
    ZRef<ZThread> thread;
    ASSERT_EQ(ZThread::detachNewThread(thread, ZSelector::createWithMethod(user.get(), &ZLoopUser::runOwnLoop),
                                       "loop user", /*registered=*/false),
              kZOK);
    ASSERT_EQ(thread->start(), kZOK);
    for (int i = 0; i < 10000 && !user->isRunning; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(user->isRunning);
    thread->cancel();
    EXPECT_EQ(thread->join(), kZOK);
    EXPECT_TRUE(user->returned);
    EXPECT_EQ(user->result, 0);
}

}  // namespace
