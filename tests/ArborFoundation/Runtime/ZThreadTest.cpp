#include "ArborFoundation/Runtime/ZThread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using Clock = std::chrono::steady_clock;

// A one-way gate between the test and a thread body.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isOpen = true;
        m_changed.notify_all();
    }
    // False when the gate stayed shut for the generous limit.
    bool waitOpen() {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [this] { return m_isOpen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_isOpen = false;
};

// The target of thread bodies: records what the body saw, counts runs, and
// can hold the body until the test lets it go.
class ZBody : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZBody*>(this);
        return ZObject::conformsTo(name);
    }

    void run() {
        ++runs;
        currentThread = ZThread::currentThread().get();
        currentName = ZThread::currentThreadName();
        wasMain = ZThread::isMainThread();
        threadId = ZCurrentThreadId();
        startGate.open();
        if (holdsUntilReleased)
            finishGate.waitOpen();
        if (waitsForCancel) {
            auto limit = Clock::now() + std::chrono::seconds(20);
            while (!ZThread::isCurrentThreadCancelled() && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = ZThread::isCurrentThreadCancelled();
        }
    }

    // Joins its own thread from inside the body.
    void joinSelf() {
        ZRef<ZThread> self = ZThread::currentThread();
        selfJoin = self ? self->join() : ZResult(kZErrFail);
    }

    std::atomic<int> runs{0};
    std::atomic<ZThread*> currentThread{nullptr};
    std::string currentName;
    bool wasMain = true;
    uint32_t threadId = 0;
    bool holdsUntilReleased = false;
    bool waitsForCancel = false;
    bool sawCancel = false;
    ZResult selfJoin = kZOK;
    Gate startGate;
    Gate finishGate;

protected:
    ~ZBody() override = default;
};
Z_DEFINE_CLASS_NAME(ZBody);

// A cancellable that appends its name to a shared log when cancelled.
class ZCancelProbe : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    ZCancelProbe(std::string* log, const char* name) : m_log(log), m_name(name) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZCancelProbe*>(this);
        if (void* p = ZObject::conformsTo(name))
            return p;
        if (name == MCancellable::kClassName)
            return static_cast<MCancellable*>(this);
        return nullptr;
    }
    void cancel() override { *m_log += std::string("cancel ") + m_name + ";"; }

protected:
    ~ZCancelProbe() override = default;

private:
    std::string* m_log;
    const char* m_name;
};
Z_DEFINE_CLASS_NAME(ZCancelProbe);

// A run loop that only records being stopped.
class ZStopProbeLoop : public ZRunLoop {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZStopProbeLoop*>(this);
        return ZRunLoop::conformsTo(name);
    }
    ZResult performSelector(ZRef<ZSelector>, bool) override { return kZErrNotImplemented; }
    ZResult performSelectorAfterDelay(ZRef<ZSelector>, double) override { return kZErrNotImplemented; }
    void stop() override { ++stops; }
    int stops = 0;

protected:
    ~ZStopProbeLoop() override = default;
};
Z_DEFINE_CLASS_NAME(ZStopProbeLoop);

// An object that notes its destruction.
class ZLifeProbe : public ZObject {
    Z_DECLARE_CLASS();

public:
    explicit ZLifeProbe(std::atomic<bool>* destroyed) : m_destroyed(destroyed) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZLifeProbe*>(this);
        return ZObject::conformsTo(name);
    }

protected:
    ~ZLifeProbe() override { *m_destroyed = true; }

private:
    std::atomic<bool>* m_destroyed;
};
Z_DEFINE_CLASS_NAME(ZLifeProbe);

ZRef<ZThread> makeThread(ZBody* body, const char* name, bool registered) {
    ZRef<ZThread> thread;
    EXPECT_EQ(ZThread::detachNewThread(thread, ZSelector::createWithMethod(body, &ZBody::run), name, registered),
              kZOK);
    return thread;
}

TEST(ZThreadTest, MainThreadHasNoThreadObject) {
    EXPECT_STREQ(ZThread::currentThreadName(), "Main");
    EXPECT_FALSE(ZThread::isCurrentThreadCancelled());
    EXPECT_TRUE(ZThread::isMainThread());
    EXPECT_FALSE(ZThread::currentThread());
    EXPECT_EQ(ZThread::mainThreadId(), ZCurrentThreadId());
    EXPECT_EQ(ZCurrentThreadId(), static_cast<uint32_t>(syscall(SYS_gettid)));
}

TEST(ZThreadTest, BodyRunsOnItsOwnThreadOnceAndFinishes) {
    ZRef<ZBody> body(new ZBody);
    ZRef<ZThread> thread = makeThread(body.get(), "worker", /*registered=*/false);
    ASSERT_TRUE(thread);
    EXPECT_STREQ(thread->name(), "worker");
    EXPECT_TRUE(thread->selector());
    EXPECT_FALSE(thread->isFinished());

    EXPECT_EQ(thread->start(), kZOK);
    EXPECT_EQ(thread->start(), kZOK);  // a second start does nothing
    EXPECT_EQ(thread->join(), kZOK);

    EXPECT_EQ(body->runs, 1);
    EXPECT_EQ(body->currentThread, thread.get());
    EXPECT_EQ(body->currentName, "worker");
    EXPECT_FALSE(body->wasMain);
    EXPECT_NE(body->threadId, ZCurrentThreadId());
    EXPECT_TRUE(thread->isFinished());
    EXPECT_FALSE(thread->isCancelled());
    EXPECT_EQ(thread->join(), kZOK);  // joining an ended thread returns at once
}

TEST(ZThreadTest, JoiningAThreadNeverStartedReturnsAtOnce) {
    ZRef<ZBody> body(new ZBody);
    ZRef<ZThread> thread = makeThread(body.get(), "idle", /*registered=*/true);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->join(), kZOK);
    EXPECT_EQ(body->runs, 0);
    EXPECT_EQ(body->retainCount(), 1);  // an unstarted thread holds no target
}

TEST(ZThreadTest, RegisteredThreadHoldsItsTargetAndRegistryOnlyWhileRunning) {
    struct Case {
        bool registered;
        int32_t threadCountWhileRunning;  // ours, the thread's own, the registry's
        int32_t bodyCountWhileRunning;    // ours, the selector's target hold
    };
    for (const Case& c : {Case{true, 3, 2}, Case{false, 2, 1}}) {
        SCOPED_TRACE(c.registered ? "registered" : "unregistered");
        ZRef<ZBody> body(new ZBody);
        body->holdsUntilReleased = true;
        ZRef<ZThread> thread = makeThread(body.get(), "held", c.registered);
        ASSERT_TRUE(thread);
        ASSERT_EQ(thread->start(), kZOK);
        ASSERT_TRUE(body->startGate.waitOpen());
        EXPECT_EQ(thread->retainCount(), c.threadCountWhileRunning);
        EXPECT_EQ(body->retainCount(), c.bodyCountWhileRunning);
        body->finishGate.open();
        EXPECT_EQ(thread->join(), kZOK);
        // Nothing holds the thread or the target once the body has returned.
        EXPECT_EQ(thread->retainCount(), 1);
        EXPECT_EQ(body->retainCount(), 1);
    }
}

TEST(ZThreadTest, CancelSetsTheFlagStopsTheRunLoopAndCancelsInOrder) {
    std::string log;
    ZRef<ZBody> body(new ZBody);
    body->waitsForCancel = true;
    ZRef<ZThread> thread = makeThread(body.get(), "cancellable", /*registered=*/true);
    ASSERT_TRUE(thread);
    ZRef<ZStopProbeLoop> loop(new ZStopProbeLoop);
    thread->lock();
    EXPECT_TRUE(thread->threadDictionary()->setObjectForKey(loop.get(), ZString::constant(kZThreadRunLoopKey).get()).ok());
    thread->unlock();
    ZRef<ZCancelProbe> first(new ZCancelProbe(&log, "first"));
    ZRef<ZCancelProbe> second(new ZCancelProbe(&log, "second"));
    ZRef<ZCancelProbe> removed(new ZCancelProbe(&log, "removed"));
    thread->addCancellable(first.get());
    thread->addCancellable(removed.get());
    thread->addCancellable(second.get());
    thread->addCancellable(nullptr);
    EXPECT_EQ(removed->retainCount(), 2);
    thread->removeCancellable(removed.get());
    EXPECT_EQ(removed->retainCount(), 1);

    ASSERT_EQ(thread->start(), kZOK);
    ASSERT_TRUE(body->startGate.waitOpen());
    thread->cancel();
    EXPECT_EQ(thread->join(), kZOK);

    EXPECT_TRUE(body->sawCancel);
    EXPECT_TRUE(thread->isCancelled());
    EXPECT_EQ(loop->stops, 1);
    EXPECT_EQ(log, "cancel first;cancel second;");
}

TEST(ZThreadTest, CancelWithoutARunLoopTouchesOnlyFlagAndCancellables) {
    std::string log;
    ZRef<ZBody> body(new ZBody);
    ZRef<ZThread> thread = makeThread(body.get(), "plain", /*registered=*/false);
    ASSERT_TRUE(thread);
    // A value under the key that is not a run loop is left alone.
    EXPECT_TRUE(thread->threadDictionary()->setObjectForKey(ZString::constant("not a loop").get(),
                                                            ZString::constant(kZThreadRunLoopKey).get()).ok());
    ZRef<ZCancelProbe> probe(new ZCancelProbe(&log, "only"));
    thread->addCancellable(probe.get());
    thread->cancel();
    EXPECT_TRUE(thread->isCancelled());
    EXPECT_EQ(log, "cancel only;");
}

TEST(ZThreadTest, ThreadCannotJoinItself) {
    ZRef<ZBody> body(new ZBody);
    ZRef<ZThread> thread;
    ASSERT_EQ(ZThread::detachNewThread(thread, ZSelector::createWithMethod(body.get(), &ZBody::joinSelf), "self",
                                       /*registered=*/false),
              kZOK);
    ASSERT_EQ(thread->start(), kZOK);
    EXPECT_EQ(thread->join(), kZOK);
    EXPECT_EQ(body->selfJoin, kZErrInvalidArguments);
}

TEST(ZThreadTest, ThreadLetGoWhileRunningIsDestroyedWhenItsBodyEnds) {
    std::atomic<bool> destroyed{false};
    ZRef<ZBody> body(new ZBody);
    body->holdsUntilReleased = true;
    {
        ZRef<ZThread> thread = makeThread(body.get(), "orphan", /*registered=*/false);
        ASSERT_TRUE(thread);
        ZRef<ZLifeProbe> probe(new ZLifeProbe(&destroyed));
        EXPECT_TRUE(thread->threadDictionary()->setObjectForKey(probe.get(), ZString::constant("probe").get()).ok());
        ASSERT_EQ(thread->start(), kZOK);
        ASSERT_TRUE(body->startGate.waitOpen());
    }
    EXPECT_FALSE(destroyed);
    body->finishGate.open();
    // The last reference goes on the thread itself.
    auto limit = Clock::now() + std::chrono::seconds(20);
    while (!destroyed && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(destroyed);
}

TEST(ZThreadTest, SleepWaitsAtLeastTheTruncatedMilliseconds) {
    auto before = Clock::now();
    ZThread::sleep(0.0509);  // 50 ms
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(50));
    // Nothing to wait for: these return without sleeping for long.
    before = Clock::now();
    for (double seconds : {0.0, -1.0, 0.0004, std::nan("")})
        ZThread::sleep(seconds);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
}

}  // namespace
