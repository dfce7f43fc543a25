#include "Platform/Threads/ZThreadPosix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZDebugCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A body that runs until the test lets it go.
class ZSlowBody : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZSlowBody*>(this);
        return ZObject::conformsTo(name);
    }
    void run() {
        auto limit = Clock::now() + std::chrono::seconds(20);
        while (!mayReturn && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> mayReturn{false};

protected:
    ~ZSlowBody() override = default;
};
Z_DEFINE_CLASS_NAME(ZSlowBody);

TEST(ZThreadPosixTest, IsTheRegisteredImplementationOfZThread) {
    ZRef<ZThread> thread;
    ASSERT_EQ(ZThread::threadWithName(thread, "made", /*registered=*/false), kZOK);
    EXPECT_TRUE(ZConformsTo<ZThreadPosix>(thread));
    EXPECT_STREQ(thread->name(), "made");
    EXPECT_FALSE(thread->selector());
}

TEST(ZThreadPosixTest, SlowJoinIsReportedOnceThenWaitsOn) {
    double previous = ZThreadPosix::setJoinReportDelay(0.05);
    ZDebugCapture capture;
    ZRef<ZSlowBody> body(new ZSlowBody);
    ZRef<ZThread> thread;
    ASSERT_EQ(ZThreadPosix::threadWithName(thread, "sluggish", /*registered=*/false), kZOK);
    thread->setSelector(ZSelector::createWithMethod(body.get(), &ZSlowBody::run));
    ASSERT_EQ(thread->start(), kZOK);

    // Let the body go only once the join has reported it, so the join must
    // have gone on waiting after the report.
    std::thread releaser([&] {
        auto limit = Clock::now() + std::chrono::seconds(20);
        while (capture.count("Thread failed to terminate") == 0 && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        body->mayReturn = true;
    });
    EXPECT_EQ(thread->join(), kZOK);
    releaser.join();
    ZThreadPosix::setJoinReportDelay(previous);

    EXPECT_TRUE(body->mayReturn);
    EXPECT_TRUE(thread->isFinished());
    EXPECT_EQ(capture.count("Thread failed to terminate "), 1u);
    EXPECT_TRUE(std::regex_search(capture.text(), std::regex("Thread failed to terminate [0-9a-f]+ \\(sluggish\\)\n")))
        << capture.text();
}

TEST(ZThreadPosixTest, QuickJoinIsNotReported) {
    ZDebugCapture capture;
    ZRef<ZSlowBody> body(new ZSlowBody);
    body->mayReturn = true;
    ZRef<ZThread> thread;
    ASSERT_EQ(ZThreadPosix::threadWithName(thread, "quick", /*registered=*/true), kZOK);
    thread->setSelector(ZSelector::createWithMethod(body.get(), &ZSlowBody::run));
    ASSERT_EQ(thread->start(), kZOK);
    EXPECT_EQ(thread->join(), kZOK);
    EXPECT_EQ(capture.count("Thread failed to terminate"), 0u);
}

TEST(ZThreadPosixTest, ConcurrentJoinsAllReturn) {
    ZRef<ZSlowBody> body(new ZSlowBody);
    ZRef<ZThread> thread;
    ASSERT_EQ(ZThreadPosix::threadWithName(thread, "joined", /*registered=*/true), kZOK);
    thread->setSelector(ZSelector::createWithMethod(body.get(), &ZSlowBody::run));
    ASSERT_EQ(thread->start(), kZOK);
    std::atomic<int> joined{0};
    std::thread joiners[3];
    for (std::thread& joiner : joiners)
        joiner = std::thread([&] {
            if (thread->join() == kZOK)
                ++joined;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    body->mayReturn = true;
    EXPECT_EQ(thread->join(), kZOK);
    for (std::thread& joiner : joiners)
        joiner.join();
    EXPECT_EQ(joined, 3);
}

}  // namespace
