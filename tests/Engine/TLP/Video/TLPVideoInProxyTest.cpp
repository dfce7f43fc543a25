#include "Engine/TLP/Video/TLPVideoInProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"

namespace {

// An event whose signal runs the probe on another thread and records
// whether the probe finished while the signal was still under way (it waits
// up to 5 s for it). A probe that could not finish then finishes once the
// notice has returned: the probers are joined at the end.
class ProbingEvent : public ZWaitHandle {
public:
    static constexpr char kClassName[] = "ProbingEvent";
    ZClassName className() const override { return kClassName; }
    ~ProbingEvent() override { joinProbers(); }
    void reset() override {}
    ZResult wait(double) override { return kZErrTimeout; }
    void signal() override {
        auto isDone = std::make_shared<bool>(false);
        m_probers.emplace_back([this, isDone, probe = probe] {
            probe();
            std::lock_guard<std::mutex> guard(m_lock);
            *isDone = true;
            m_changed.notify_all();
        });
        std::unique_lock<std::mutex> guard(m_lock);
        finishedDuringSignal.push_back(m_changed.wait_for(guard, std::chrono::seconds(5), [&] { return *isDone; }));
    }
    void joinProbers() {
        for (std::thread& prober : m_probers)
            prober.join();
        m_probers.clear();
    }

    std::function<void()> probe;
    std::vector<bool> finishedDuringSignal;

private:
    std::mutex m_lock;  // guards the probers' flags
    std::condition_variable m_changed;
    std::vector<std::thread> m_probers;
};

// Whether the event is signalled now; clears it.
bool takeSignal(ZWaitHandle& event) {
    const bool isSignalled = event.wait(0).ok();
    event.reset();
    return isSignalled;
}

}  // namespace

TEST(TLPVideoInProxyTest, AFailureStaysAndALogonErrorIsHandedOutOnce) {
    ZRef<ZWaitHandle> event = ZWaitHandle::create();
    ASSERT_TRUE(event);
    ZRef<TLPVideoInProxy> proxy = TLPVideoInProxy::createWithEvent(event.get());
    int32_t failure = 1;
    ZRef<ZObject> error;
    int32_t logonError = 1;
    proxy->readState(failure, error, logonError);
    EXPECT_EQ(failure, 0);
    EXPECT_FALSE(error);
    EXPECT_EQ(logonError, 0);

    proxy->videoInHasSample();
    EXPECT_TRUE(takeSignal(*event));
    proxy->videoInDidReportLogonError(-5);
    EXPECT_TRUE(takeSignal(*event));
    ZRef<ZString> text = ZString::constant("gone");
    proxy->videoInDidFail(nullptr, -10116, text.get());
    EXPECT_TRUE(takeSignal(*event));
    // Frames after the failure change nothing.
    proxy->videoInHasSample();
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        proxy->readState(failure, error, logonError);
        EXPECT_EQ(failure, -10116);
        EXPECT_EQ(error.get(), static_cast<ZObject*>(text.get()));
        EXPECT_EQ(logonError, read == 0 ? -5 : 0);
    }
}

TEST(TLPVideoInProxyTest, ADetachedProxySignalsNothing) {
    ZRef<ZWaitHandle> event = ZWaitHandle::create();
    ASSERT_TRUE(event);
    ZRef<TLPVideoInProxy> proxy = TLPVideoInProxy::createWithEvent(event.get());
    proxy->detach();
    proxy->videoInHasSample();
    proxy->videoInDidFail(nullptr, -1, nullptr);
    proxy->videoInDidReportLogonError(-2);
    EXPECT_FALSE(takeSignal(*event));
    // What the source said is still kept.
    int32_t failure = 0;
    ZRef<ZObject> error;
    int32_t logonError = 0;
    proxy->readState(failure, error, logonError);
    EXPECT_EQ(failure, -1);
    EXPECT_EQ(logonError, -2);
}

TEST(TLPVideoInProxyTest, EachNoticeSignalsWithTheProxyFree) {
    ZRef<ProbingEvent> event(new ProbingEvent);
    ZRef<TLPVideoInProxy> proxy = TLPVideoInProxy::createWithEvent(event.get());
    // The video thread, woken, reads the proxy at once.
    event->probe = [&] {
        int32_t failure = 0;
        ZRef<ZObject> error;
        int32_t logonError = 0;
        proxy->readState(failure, error, logonError);
    };
    proxy->videoInHasSample();
    proxy->videoInDidReportLogonError(-5);
    proxy->videoInDidFail(nullptr, -10116, nullptr);
    EXPECT_EQ(event->finishedDuringSignal, (std::vector<bool>{true, true, true}));
    // A detach while a notice signals goes through; later notices signal
    // nothing.
    event->probe = [&] { proxy->detach(); };
    proxy->videoInHasSample();
    proxy->videoInHasSample();
    proxy->videoInDidReportLogonError(-6);
    event->joinProbers();
    EXPECT_EQ(event->finishedDuringSignal, (std::vector<bool>{true, true, true, true}));
}
