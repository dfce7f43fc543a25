#include "ArborFoundation/Threads/ZTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"

namespace {

// Stands for the main thread: keeps each delayed call, with its target, until
// the test runs or drops it.
struct MainThreadQueue {
    std::deque<std::pair<ZRef<ZSelector>, double>> entries;

    void runAll() {
        std::deque<std::pair<ZRef<ZSelector>, double>> due = std::move(entries);
        entries.clear();
        for (auto& [selector, delay] : due) {
            selector->perform();
            selector->releaseTarget();
        }
    }
    void dropAll() {
        for (auto& entry : entries)
            entry.first->releaseTarget();
        entries.clear();
    }
};
MainThreadQueue* s_queue = nullptr;

ZResult acceptAfterDelay(ZRef<ZSelector> selector, double seconds) {
    selector->retainTarget();
    s_queue->entries.emplace_back(std::move(selector), seconds);
    return kZOK;
}

// The timers' target: counts fires, remembers the timer it was given and can
// invalidate it from inside the fire.
class ZTimerClient : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZTimerClient*>(this);
        return ZObject::conformsTo(name);
    }
    void onTimer(ZTimer* timer) {
        ++fires;
        lastTimer = timer;
        if (fires == invalidateOnFire)
            timer->invalidate();
        if (holdsFire) {
            isInFire = true;
            while (!mayLeaveFire)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            hasLeftFire = true;
        }
    }

    int fires = 0;
    ZTimer* lastTimer = nullptr;
    int invalidateOnFire = 0;
    bool holdsFire = false;
    std::atomic<bool> isInFire{false};
    std::atomic<bool> mayLeaveFire{false};
    std::atomic<bool> hasLeftFire{false};

protected:
    ~ZTimerClient() override = default;
};
Z_DEFINE_CLASS_NAME(ZTimerClient);

class ZDestroyProbe : public ZObject {
    Z_DECLARE_CLASS();

public:
    explicit ZDestroyProbe(bool* destroyed) : m_destroyed(destroyed) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZDestroyProbe*>(this);
        return ZObject::conformsTo(name);
    }

protected:
    ~ZDestroyProbe() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};
Z_DEFINE_CLASS_NAME(ZDestroyProbe);

class ZTimerTest : public testing::Test {
protected:
    void SetUp() override {
        s_queue = &m_queue;
        m_previous = ZSetPerformAfterDelayOverride(&acceptAfterDelay);
        m_client = ZRef<ZTimerClient>(new ZTimerClient);
    }
    void TearDown() override {
        m_queue.dropAll();
        ZSetPerformAfterDelayOverride(m_previous);
        s_queue = nullptr;
    }
    ZRef<ZSelector> onTimer() { return ZSelector::createWithMethod(m_client.get(), &ZTimerClient::onTimer); }

    MainThreadQueue m_queue;
    ZPerformAfterDelayOverride m_previous = nullptr;
    ZRef<ZTimerClient> m_client;
};

TEST_F(ZTimerTest, OneShotFiresOnceWithItselfAfterTheInterval) {
    ZRef<ZTimer> timer;
    ASSERT_EQ(ZTimer::timerWithInterval(timer, 1.5, onTimer(), /*repeats=*/false, nullptr), kZOK);
    ASSERT_EQ(m_queue.entries.size(), 1u);
    EXPECT_EQ(m_queue.entries.front().second, 1.5);
    EXPECT_EQ(m_client->fires, 0);
    m_queue.runAll();
    EXPECT_EQ(m_client->fires, 1);
    EXPECT_EQ(m_client->lastTimer, timer.get());
    EXPECT_TRUE(m_queue.entries.empty());
    EXPECT_EQ(timer->retainCount(), 1);  // the main thread let go of it
}

TEST_F(ZTimerTest, RepeatingTimerFiresEveryIntervalUntilInvalidated) {
    ZRef<ZTimer> timer;
    ASSERT_EQ(ZTimer::timerWithInterval(timer, 0.25, onTimer(), /*repeats=*/true, nullptr), kZOK);
    for (int i = 1; i <= 3; ++i) {
        m_queue.runAll();
        EXPECT_EQ(m_client->fires, i);
        ASSERT_EQ(m_queue.entries.size(), 1u);
        EXPECT_EQ(m_queue.entries.front().second, 0.25);
    }
    timer->invalidate();
    m_queue.runAll();  // the pending fire does nothing
    EXPECT_EQ(m_client->fires, 3);
    EXPECT_TRUE(m_queue.entries.empty());
}

TEST_F(ZTimerTest, FireThatInvalidatesItsOwnTimerIsTheLast) {
    m_client->invalidateOnFire = 2;
    ZRef<ZTimer> timer;
    ASSERT_EQ(ZTimer::timerWithInterval(timer, 1, onTimer(), /*repeats=*/true, nullptr), kZOK);
    m_queue.runAll();
    m_queue.runAll();
    EXPECT_EQ(m_client->fires, 2);
    EXPECT_TRUE(m_queue.entries.empty());
}

TEST_F(ZTimerTest, TimerInvalidatedBeforeItsFirstFireNeverRuns) {
    ZRef<ZTimer> timer;
    ASSERT_EQ(ZTimer::timerWithInterval(timer, 1, onTimer(), /*repeats=*/true, nullptr), kZOK);
    timer->invalidate();
    m_queue.runAll();
    EXPECT_EQ(m_client->fires, 0);
    EXPECT_TRUE(m_queue.entries.empty());
}

TEST_F(ZTimerTest, ScheduledTimerOutlivesItsCreatorsReference) {
    bool destroyed = false;
    {
        ZRef<ZDestroyProbe> info(new ZDestroyProbe(&destroyed));
        ZRef<ZTimer> timer;
        ASSERT_EQ(ZTimer::timerWithInterval(timer, 1, onTimer(), /*repeats=*/true, info.get()), kZOK);
        EXPECT_EQ(timer->userInfo(), ZRef<ZObject>(info));
    }
    m_queue.runAll();
    m_queue.runAll();
    EXPECT_EQ(m_client->fires, 2);
    EXPECT_FALSE(destroyed);
    m_client->lastTimer->invalidate();
    m_queue.runAll();  // the last hold on the timer goes with this fire
    EXPECT_TRUE(destroyed);
}

TEST_F(ZTimerTest, InvalidateFromAnotherThreadWaitsForTheRunningFire) {
    m_client->holdsFire = true;
    ZRef<ZTimer> timer;
    ASSERT_EQ(ZTimer::timerWithInterval(timer, 0, onTimer(), /*repeats=*/true, nullptr), kZOK);
    bool wasFireOverWhenInvalidated = false;
    std::thread other([&] {
        while (!m_client->isInFire)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_client->mayLeaveFire = true;
        timer->invalidate();
        wasFireOverWhenInvalidated = m_client->hasLeftFire;
    });
    m_queue.runAll();
    other.join();
    EXPECT_TRUE(wasFireOverWhenInvalidated);
    // Invalidated before the fire could schedule the next one.
    m_queue.runAll();
    EXPECT_EQ(m_client->fires, 1);
}

TEST_F(ZTimerTest, BadArgumentsAndAMissingMainThreadMakeNoTimer) {
    struct Case {
        const char* what;
        double seconds;
        bool hasSelector;
        ZResult expected;
    };
    for (const Case& c : {Case{"null selector", 1, false, kZErrInvalidArguments},
                          Case{"interval not a number", std::nan(""), true, kZErrInvalidArguments}}) {
        SCOPED_TRACE(c.what);
        ZRef<ZTimer> timer;
        EXPECT_EQ(ZTimer::timerWithInterval(timer, c.seconds, c.hasSelector ? onTimer() : nullptr, false, nullptr),
                  c.expected);
        EXPECT_FALSE(timer);
    }
    EXPECT_TRUE(m_queue.entries.empty());

    // Without an override the timer goes to the main run loop; dropping that
    // loop drops the pending fire with it.
    ZSetPerformAfterDelayOverride(nullptr);
    ZRef<ZTimer> timer;
    EXPECT_EQ(ZTimer::timerWithInterval(timer, 1, onTimer(), false, nullptr), kZOK);
    EXPECT_TRUE(timer);
    ZRunLoop::releaseMainRunLoop();
}

TEST_F(ZTimerTest, NegativeIntervalCountsAsZero) {
    ZRef<ZTimer> timer;
    ASSERT_EQ(ZTimer::timerWithInterval(timer, -3, onTimer(), false, nullptr), kZOK);
    ASSERT_EQ(m_queue.entries.size(), 1u);
    EXPECT_EQ(m_queue.entries.front().second, 0.0);
}

}  // namespace
