#include "Service/Host/Workers/ZThreadWorkerPool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "Service/Host/Workers/ZThreadWorker.h"
#include "Service/Host/Workers/ZThreadWorkerQueue.h"

namespace {

// Work that counts its runs and answers from a script; tests wait on the
// counts with a deadline.
class CountingWork : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<CountingWork, ZObject>(this, name); }

    // Answers "again later" until the runs reach finishAfter, then finished;
    // with holdsWorker, each run waits until released.
    static ZRef<CountingWork> create(int64_t repeatAnswer, int finishAfter, bool holdsWorker = false) {
        return ZRef<CountingWork>(new CountingWork(repeatAnswer, finishAfter, holdsWorker));
    }

    int64_t run() {
        std::unique_lock<std::mutex> guard(m_lock);
        ++m_runs;
        m_changed.notify_all();
        if (m_holdsWorker)
            m_changed.wait_for(guard, std::chrono::seconds(30), [this] { return m_isReleased; });
        return m_runs >= m_finishAfter ? kZThreadWorkerFinished : m_repeatAnswer;
    }
    bool waitForRuns(int runs) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_runs >= runs; });
    }
    int runs() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_runs;
    }
    void unblock() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isReleased = true;
        m_changed.notify_all();
    }

protected:
    CountingWork(int64_t repeatAnswer, int finishAfter, bool holdsWorker)
        : m_repeatAnswer(repeatAnswer), m_finishAfter(finishAfter), m_holdsWorker(holdsWorker) {}
    ~CountingWork() override = default;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const int64_t m_repeatAnswer;
    const int m_finishAfter;
    const bool m_holdsWorker;
    int m_runs = 0;
    bool m_isReleased = false;
};
Z_DEFINE_CLASS_NAME(CountingWork);

ZRef<ZThreadWorker> itemFor(CountingWork* work) {
    return ZThreadWorker::create(ZSelector::createWithMethod(work, &CountingWork::run), nullptr);
}

TEST(ZThreadWorkerQueueTest, OnlyTheHeadIsLookedAtAndCancelledItemsAreDropped) {
    ZRef<CountingWork> work = CountingWork::create(1, 1);
    ZRef<ZThreadWorkerQueue> queue = ZThreadWorkerQueue::create();
    EXPECT_EQ(queue->takeIdleTime(), 100.0);
    EXPECT_EQ(queue->takeIdleTime(), 0.0);

    ZRef<ZThreadWorker> due = itemFor(work.get());
    ZRef<ZThreadWorker> later = itemFor(work.get());
    later->setFireTime(10);
    queue->pushFront(due.get());
    queue->pushFront(later.get());  // the new head, not yet due
    EXPECT_EQ(queue->count(), 2);
    struct Case {
        double now;
        ZThreadWorker* taken;
    };
    const Case cases[] = {{5, nullptr}, {10, nullptr}, {10.5, later.get()}, {10.5, due.get()}, {10.5, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(queue->takeDue(c.now).get(), c.taken) << c.now;
    EXPECT_DOUBLE_EQ(queue->takeIdleTime(), 0.03);  // three looks found nothing due
    EXPECT_EQ(queue->count(), 2);                   // taking does not count down

    // Re-queued at the back; a cancelled head is dropped and counts down.
    queue->pushBack(later.get());
    queue->pushBack(due.get());
    later->cancel();
    EXPECT_EQ(queue->takeDue(20).get(), due.get());
    EXPECT_EQ(queue->count(), 1);
}

TEST(ZThreadWorkerPoolTest, WorkerChangeFollowsIdlenessWithinTheLimits) {
    struct Case {
        size_t workers;
        double idle;
        int32_t change;
    };
    const Case cases[] = {
        {4, 0.29, 1}, {4, 0.3, 0}, {7, 0.0, 1}, {8, 0.0, 0},   // added below 0.3, never past 8
        {5, 0.81, -1}, {5, 0.8, 0}, {4, 1.0, 0}, {9, 0.5, 0},  // removed above 0.8, never below 4
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZThreadWorkerPool::workerChange(c.workers, 4, 8, c.idle), c.change) << c.workers << " " << c.idle;
}

TEST(ZThreadWorkerPoolTest, ItemsRunByTheirAnswers) {
    ZRef<ZObject> object = ZThreadWorkerPool::create();
    ZRef<ZThreadWorkerPool> pool(ZConformsTo<ZThreadWorkerPool>(object.get()));
    ASSERT_TRUE(pool);
    ZRef<CountingWork> once = CountingWork::create(1, 1);     // finished at once
    ZRef<CountingWork> later = CountingWork::create(1, 3);    // again after 10 ms, three runs
    ZRef<CountingWork> atOnce = CountingWork::create(0, 3);  // again at once, three runs
    ZRef<CountingWork> cancelled = CountingWork::create(1, 1);
    ZRef<ZThreadWorker> cancelledItem = itemFor(cancelled.get());
    cancelledItem->cancel();
    pool->addWorker(cancelledItem.get());
    for (CountingWork* work : {once.get(), later.get(), atOnce.get()})
        pool->addWorker(itemFor(work).get());
    EXPECT_TRUE(later->waitForRuns(3));
    EXPECT_TRUE(atOnce->waitForRuns(3));
    pool->stop();
    EXPECT_EQ(once->runs(), 1);
    EXPECT_EQ(later->runs(), 3);
    EXPECT_EQ(atOnce->runs(), 3);
    EXPECT_EQ(cancelled->runs(), 0);

    // A stopping pool takes nothing more.
    int32_t queued = pool->queuedCount();
    pool->addWorker(itemFor(once.get()).get());
    EXPECT_EQ(pool->queuedCount(), queued);
}

TEST(ZThreadWorkerPoolTest, AFifthWorkerComesWhenFourAreBusy) {
    ZRef<ZObject> object = ZThreadWorkerPool::create();
    ZRef<ZThreadWorkerPool> pool(ZConformsTo<ZThreadWorkerPool>(object.get()));
    ASSERT_TRUE(pool);
    std::vector<ZRef<CountingWork>> works;
    for (int i = 0; i < 5; ++i) {
        works.push_back(CountingWork::create(1, 1, /*holdsWorker=*/true));
        pool->addWorker(itemFor(works.back().get()).get());
    }
    // Four workers take four items; the fifth item runs only on an added one.
    for (const ZRef<CountingWork>& work : works)
        EXPECT_TRUE(work->waitForRuns(1));
    EXPECT_EQ(pool->workerCount(), 5);
    for (const ZRef<CountingWork>& work : works)
        work->unblock();
    pool->stop();
}

}  // namespace
