#include "ArborFoundationGUI/ZWXMainThread.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// A selector target that records each call: its tag, when, and whether it
// ran on the GUI thread.
class ZGUIProbe : public ZObject {
    Z_DECLARE_CLASS();

public:
    ZGUIProbe() : m_start(Clock::now()) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZGUIProbe*>(this);
        return ZObject::conformsTo(name);
    }

    void record(int64_t tag) {
        calls.push_back(tag);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - m_start).count());
        if (!(wxThread::IsMain() && ZThread::isMainThread()))
            offGUIThread = true;
    }
    // Ends the event loop the test runs.
    void quit() {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->Exit();
    }

    ZRef<ZSelector> recordSelector(int64_t tag) {
        return ZSelector::createWithMethod(this, &ZGUIProbe::record)->bind(ZSelectorArg(tag));
    }
    ZRef<ZSelector> quitSelector() { return ZSelector::createWithMethod(this, &ZGUIProbe::quit); }
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

    std::vector<int64_t> calls;
    std::vector<double> seconds;  // since the probe was made, per call
    bool offGUIThread = false;

protected:
    ~ZGUIProbe() override = default;

private:
    Clock::time_point m_start;
};
Z_DEFINE_CLASS_NAME(ZGUIProbe);

// Each test gets a fresh console application (no display needed) and runs
// wxWidgets' own event loop on the test's thread, the GUI thread.
class ZWXMainThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        wxAppConsole::SetInstance(new wxAppConsole);
        int argc = 1;
        char name[] = "ArborFoundationGUITests";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv));
        m_probe = ZMakeRef(new ZGUIProbe);
    }
    void TearDown() override { destroyApplication(); }

    void destroyApplication() {
        if (wxAppConsole* app = wxAppConsole::GetInstance()) {
            // The timers of fired posts wait to be deleted when the loop
            // idles, which the test's loop did not reach before it quit.
            (void)app->ProcessIdle();
            wxEntryCleanup();
        }
    }

    // Runs the event loop until a post calls quit, or the time limit passes.
    // False when the limit ended it.
    bool runEventLoop(double limitSeconds = 5) {
        std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
        wxEventLoopActivator activate(loop.get());
        bool timedOut = false;
        // A fixed id, so that the watchdog takes none of the ids wxWidgets
        // hands out (one test relies on knowing the next one).
        wxEvtHandler watchdogHandler;
        wxTimer watchdog(&watchdogHandler, 1);
        watchdogHandler.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            timedOut = true;
            loop->Exit();
        });
        watchdog.StartOnce(static_cast<int>(limitSeconds * 1000));
        loop->Run();
        return !timedOut;
    }

    ZRef<ZGUIProbe> m_probe;
};

TEST_F(ZWXMainThreadTest, PostRunsNowOnlyWhenAskedOnTheGUIThread) {
    EXPECT_EQ(ZPostToMainThread(m_probe->recordSelector(1), /*runNowIfOnMainThread=*/true), kZOK);
    EXPECT_EQ(m_probe->calls, std::vector<int64_t>{1});
    EXPECT_EQ(m_probe->retainCount(), 1);

    EXPECT_EQ(ZPostToMainThread(m_probe->recordSelector(2), /*runNowIfOnMainThread=*/false), kZOK);
    EXPECT_EQ(m_probe->calls, std::vector<int64_t>{1});
    EXPECT_EQ(m_probe->retainCount(), 2);  // the queued post keeps the target

    EXPECT_TRUE(ZPostToMainThread(m_probe->quitSelector(), /*runNowIfOnMainThread=*/false).ok());
    ASSERT_TRUE(runEventLoop());
    EXPECT_EQ(m_probe->calls, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(m_probe->retainCount(), 1);
    EXPECT_FALSE(m_probe->offGUIThread);
}

// Posts without a positive delay, through the bridge or through the
// main-thread routes it installs, run in the order they were posted, and
// never before the event loop reaches them.
TEST_F(ZWXMainThreadTest, ImmediatePostsRunInOrder) {
    EXPECT_TRUE(ZPostToMainThread(m_probe->recordSelector(1), /*runNowIfOnMainThread=*/false).ok());
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->recordSelector(2), 0).ok());
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->recordSelector(3), -5).ok());
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->recordSelector(4), std::nan("")).ok());
    EXPECT_EQ(ZPerformSelector(m_probe->recordSelector(5), nullptr, /*runNowIfOnMainThread=*/false), kZOK);
    EXPECT_EQ(ZPerformSelectorAfterDelay(m_probe->recordSelector(6), nullptr, 0), kZOK);
    EXPECT_TRUE(ZPostToMainThread(m_probe->quitSelector(), /*runNowIfOnMainThread=*/false).ok());
    EXPECT_TRUE(m_probe->calls.empty());

    ASSERT_TRUE(runEventLoop());
    EXPECT_EQ(m_probe->calls, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m_probe->retainCount(), 1);
}

// A delay of 0.0005 s is a timer of 0 ms: the post waits for its timer, so
// an immediate post queued after it runs first.
TEST_F(ZWXMainThreadTest, TinyDelayStillWaitsForItsTimer) {
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->recordSelector(1), 0.0005).ok());
    EXPECT_TRUE(ZPostToMainThread(m_probe->recordSelector(2), /*runNowIfOnMainThread=*/false).ok());
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->quitSelector(), 0.05).ok());
    ASSERT_TRUE(runEventLoop());
    EXPECT_EQ(m_probe->calls, (std::vector<int64_t>{2, 1}));
}

TEST_F(ZWXMainThreadTest, DelayedPostsRunInTimerOrderOnce) {
    const double delays[] = {0.15, 0.05, 0.10};
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->recordSelector(3), delays[0]).ok());
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->recordSelector(1), delays[1]).ok());
    EXPECT_EQ(ZPerformSelectorAfterDelay(m_probe->recordSelector(2), nullptr, delays[2]), kZOK);
    EXPECT_EQ(m_probe->retainCount(), 4);
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->quitSelector(), 0.3).ok());

    ASSERT_TRUE(runEventLoop());
    ASSERT_EQ(m_probe->calls, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_GE(m_probe->seconds[0], 0.05 - 0.001);
    EXPECT_GE(m_probe->seconds[1], 0.10 - 0.001);
    EXPECT_GE(m_probe->seconds[2], 0.15 - 0.001);
    EXPECT_EQ(m_probe->retainCount(), 1);  // every record is gone
    EXPECT_FALSE(m_probe->offGUIThread);
}

// The application's own timer reaches its handler while a delayed post is
// pending, even when it carries the id wxWidgets picks for the post's timer.
TEST_F(ZWXMainThreadTest, ApplicationTimerReachesItsOwnHandler) {
    wxEvtHandler handler;
    wxTimer applicationTimer(&handler, wxNewId() + 1);  // the next id wxWidgets chooses
    int handled = 0;
    size_t callsWhenHandled = 99;
    handler.Bind(wxEVT_TIMER, [&](wxTimerEvent& event) {
        ++handled;
        EXPECT_EQ(&event.GetTimer(), &applicationTimer);
        callsWhenHandled = m_probe->calls.size();
    });

    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->recordSelector(1), 0.2).ok());
    applicationTimer.StartOnce(30);
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->quitSelector(), 0.3).ok());
    ASSERT_TRUE(runEventLoop());

    EXPECT_EQ(handled, 1);
    EXPECT_EQ(callsWhenHandled, 0u);
    ASSERT_EQ(m_probe->calls, std::vector<int64_t>{1});
    EXPECT_GE(m_probe->seconds[0], 0.2 - 0.001);
}

void postFromWorker(ZGUIProbe* probe) {
    // Asked to run now, but this is no GUI thread: it is queued.
    EXPECT_TRUE(ZPerformSelector(probe->recordSelector(1), nullptr, /*runNowIfOnMainThread=*/true).ok());
    EXPECT_TRUE(ZPostToMainThread(probe->recordSelector(2), /*runNowIfOnMainThread=*/true).ok());
    EXPECT_TRUE(ZPerformSelectorAfterDelay(probe->recordSelector(3), nullptr, 0.02).ok());
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(probe->quitSelector(), 0.1).ok());
}

TEST_F(ZWXMainThreadTest, PostsFromOtherThreadsRunOnTheGUIThread) {
    ZRef<ZThread> worker;
    ASSERT_EQ(ZThread::detachNewThread(worker, ZSelector::create(m_probe.get(), &postFromWorker), "GUIBridgePoster",
                                       /*registered=*/false),
              kZOK);
    ASSERT_EQ(worker->start(), kZOK);
    ASSERT_TRUE(runEventLoop());
    EXPECT_TRUE(worker->join().ok());
    EXPECT_EQ(m_probe->calls, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_FALSE(m_probe->offGUIThread);
}

// Posts still queued when the application object goes are dropped with it:
// never performed, their targets released.
TEST_F(ZWXMainThreadTest, QueuedPostsAreDroppedWithTheApplication) {
    EXPECT_TRUE(ZPostToMainThread(m_probe->recordSelector(1), /*runNowIfOnMainThread=*/false).ok());
    EXPECT_TRUE(ZPostToMainThreadAfterDelay(m_probe->recordSelector(2), 0.5).ok());
    EXPECT_EQ(m_probe->retainCount(), 3);
    destroyApplication();
    EXPECT_EQ(m_probe->retainCount(), 1);
    EXPECT_TRUE(m_probe->calls.empty());
}

TEST(ZWXMainThreadWithoutApplicationTest, PostsAreDroppedUntouched) {
    ASSERT_EQ(wxAppConsole::GetInstance(), nullptr);
    ZRef<ZGUIProbe> probe = ZMakeRef(new ZGUIProbe);
    EXPECT_EQ(ZPostToMainThread(probe->recordSelector(1), /*runNowIfOnMainThread=*/false), kZErrNotReady);
    EXPECT_EQ(ZPostToMainThreadAfterDelay(probe->recordSelector(2), 0.1), kZErrNotReady);
    EXPECT_EQ(ZPerformSelector(probe->recordSelector(3), nullptr, /*runNowIfOnMainThread=*/false), kZErrNotReady);
    EXPECT_EQ(probe->retainCount(), 1);
    EXPECT_TRUE(probe->calls.empty());
    // Running at once needs no application.
    EXPECT_EQ(ZPostToMainThread(probe->recordSelector(4), /*runNowIfOnMainThread=*/true), kZOK);
    EXPECT_EQ(probe->calls, std::vector<int64_t>{4});

    EXPECT_EQ(ZPostToMainThread(nullptr, /*runNowIfOnMainThread=*/true), kZErrInvalidArguments);
    EXPECT_EQ(ZPostToMainThreadAfterDelay(nullptr, 1), kZErrInvalidArguments);
}

}  // namespace
