#include "ArborFoundation/Runtime/ZPerform.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"

namespace {

std::string* s_log = nullptr;

// A selector target that records calls and its own destruction.
class ZWorker : public ZObject {
    Z_DECLARE_CLASS();

public:
    explicit ZWorker(const char* name) : m_name(name) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZWorker*>(this);
        return ZObject::conformsTo(name);
    }
    void destroy() override {
        *s_log += std::string("destroy ") + m_name + " ";
        ZObject::destroy();
    }
    void work() { *s_log += std::string("work ") + m_name + " "; }

protected:
    ~ZWorker() override = default;

private:
    const char* m_name;
};
Z_DEFINE_CLASS_NAME(ZWorker);

// A scheduler drained by hand, standing for the main thread or a run loop: it
// keeps each selector and its target until performed or dropped.
struct PendingQueue {
    std::deque<std::pair<ZRef<ZSelector>, std::string>> entries;

    ZResult accept(ZRef<ZSelector> selector, std::string how) {
        selector->retainTarget();
        *s_log += "queued " + how + " ";
        entries.emplace_back(std::move(selector), std::move(how));
        return kZOK;
    }
    void drain() {
        while (!entries.empty()) {
            ZRef<ZSelector> selector = std::move(entries.front().first);
            entries.pop_front();
            selector->perform();
            selector->releaseTarget();
        }
    }
    void dropAll() {
        while (!entries.empty()) {
            entries.front().first->releaseTarget();
            entries.pop_front();
        }
    }
};
PendingQueue* s_mainQueue = nullptr;

ZResult performOnMainThread(ZRef<ZSelector> selector, bool runNow) {
    return s_mainQueue->accept(std::move(selector), runNow ? "now" : "later");
}
ZResult performAfterDelay(ZRef<ZSelector> selector, double seconds) {
    return s_mainQueue->accept(std::move(selector), "after " + std::to_string(int(seconds * 1000)) + "ms");
}

class ZTestRunLoop : public ZRunLoop {
    Z_DECLARE_CLASS();

public:
    ZResult performSelector(ZRef<ZSelector> selector, bool runNowIfOnMainThread) override {
        return m_queue.accept(std::move(selector), runNowIfOnMainThread ? "loop now" : "loop later");
    }
    ZResult performSelectorAfterDelay(ZRef<ZSelector> selector, double seconds) override {
        return m_queue.accept(std::move(selector), "loop after " + std::to_string(int(seconds * 1000)) + "ms");
    }
    PendingQueue m_queue;

protected:
    ~ZTestRunLoop() override { m_queue.dropAll(); }
};
Z_DEFINE_CLASS_NAME(ZTestRunLoop);

class ZPerformTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_log = &m_log;
        s_mainQueue = &m_mainQueue;
    }
    void TearDown() override {
        ZSetPerformOnMainThreadOverride(nullptr);
        ZSetPerformAfterDelayOverride(nullptr);
        m_mainQueue.dropAll();
        s_mainQueue = nullptr;
    }
    void installRoutes() {
        EXPECT_EQ(ZSetPerformOnMainThreadOverride(&performOnMainThread), nullptr);
        EXPECT_EQ(ZSetPerformAfterDelayOverride(&performAfterDelay), nullptr);
    }

    std::string m_log;
    PendingQueue m_mainQueue;
};

TEST_F(ZPerformTest, MainThreadRouteKeepsTheTargetUntilPerformed) {
    installRoutes();
    ZRef<ZWorker> a(new ZWorker("a"));
    ZRef<ZWorker> b(new ZWorker("b"));
    EXPECT_EQ(ZPerformSelector(ZSelector::createWithMethod(a.get(), &ZWorker::work), nullptr,
                               /*runNowIfOnMainThread=*/true),
              kZOK);
    EXPECT_EQ(ZPerformSelectorAfterDelay(ZSelector::createWithMethod(b.get(), &ZWorker::work), nullptr, 0.25), kZOK);
    EXPECT_EQ(ZPerformOnMainThread(ZSelector::createWithMethod(a.get(), &ZWorker::work), false), kZOK);
    a = nullptr;
    b = nullptr;
    EXPECT_EQ(m_log, "queued now queued after 250ms queued later ");
    m_log.clear();
    m_mainQueue.drain();
    EXPECT_EQ(m_log, "work a work b destroy b work a destroy a ");
}

TEST_F(ZPerformTest, RunLoopGivenTakesTheSelectorInsteadOfTheMainThread) {
    installRoutes();
    ZRef<ZTestRunLoop> loop(new ZTestRunLoop());
    ZRef<ZWorker> worker(new ZWorker("w"));
    EXPECT_EQ(ZPerformSelector(ZSelector::createWithMethod(worker.get(), &ZWorker::work), loop.get(), false), kZOK);
    EXPECT_EQ(ZPerformSelectorAfterDelay(ZSelector::createWithMethod(worker.get(), &ZWorker::work), loop.get(), 2.0),
              kZOK);
    EXPECT_EQ(m_log, "queued loop later queued loop after 2000ms ");
    EXPECT_TRUE(m_mainQueue.entries.empty());
    worker = nullptr;
    m_log.clear();
    loop->m_queue.drain();
    EXPECT_EQ(m_log, "work w work w destroy w ");
}

TEST_F(ZPerformTest, DroppedSelectorReleasesTargetWithoutPerforming) {
    installRoutes();
    ZRef<ZWorker> worker(new ZWorker("w"));
    EXPECT_TRUE(ZPerformSelector(ZSelector::createWithMethod(worker.get(), &ZWorker::work), nullptr, false).ok());
    worker = nullptr;
    m_log.clear();
    m_mainQueue.dropAll();
    EXPECT_EQ(m_log, "destroy w ");
}

TEST_F(ZPerformTest, WithoutARouteTheSelectorGoesToTheMainRunLoop) {
    ZRef<ZWorker> worker(new ZWorker("w"));
    EXPECT_EQ(ZPerformSelector(ZSelector::createWithMethod(worker.get(), &ZWorker::work), nullptr, true), kZOK);
    EXPECT_EQ(ZPerformSelectorAfterDelay(ZSelector::createWithMethod(worker.get(), &ZWorker::work), nullptr, 0.0),
              kZOK);
    // The main run loop keeps the target until it has run the selectors.
    EXPECT_EQ(worker->retainCount(), 3);
    EXPECT_EQ(m_log, "");
    ZRef<ZRunLoop> mainRunLoop = ZRunLoop::mainRunLoop();
    ASSERT_TRUE(mainRunLoop);
    EXPECT_TRUE(mainRunLoop->runUntil(0.05).ok());
    EXPECT_EQ(m_log, "work w work w ");
    EXPECT_EQ(worker->retainCount(), 1);
}

TEST_F(ZPerformTest, NullSelectorIsRefused) {
    installRoutes();
    ZRef<ZTestRunLoop> loop(new ZTestRunLoop());
    EXPECT_EQ(ZPerformSelector(nullptr, nullptr, true), kZErrInvalidArguments);
    EXPECT_EQ(ZPerformSelector(nullptr, loop.get(), true), kZErrInvalidArguments);
    EXPECT_EQ(ZPerformSelectorAfterDelay(nullptr, loop.get(), 1.0), kZErrInvalidArguments);
    EXPECT_EQ(ZPerformOnMainThread(nullptr, false), kZErrInvalidArguments);
    EXPECT_EQ(ZPerformAfterDelay(nullptr, 1.0), kZErrInvalidArguments);
    EXPECT_EQ(m_log, "");
}

TEST_F(ZPerformTest, SettersAnswerTheRouteTheyReplace) {
    installRoutes();
    EXPECT_EQ(ZSetPerformOnMainThreadOverride(nullptr), &performOnMainThread);
    EXPECT_EQ(ZSetPerformAfterDelayOverride(nullptr), &performAfterDelay);
    EXPECT_EQ(ZSetPerformOnMainThreadOverride(nullptr), nullptr);
}

}  // namespace
