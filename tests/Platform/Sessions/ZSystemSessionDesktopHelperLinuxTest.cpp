#include "Platform/Sessions/ZSystemSessionDesktopHelperLinux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Sessions/ZSessionTestSupport.h"

namespace {

// Counts how often it was performed.
class ZDesktopObserver : public ZObject {
    Z_DECLARE_CLASS_NAME();

public:
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZDesktopObserver*>(this);
        return ZObject::conformsTo(name);
    }
    void changed() { ++count; }
    std::atomic<int> count{0};
};
const char ZDesktopObserver::kClassName[] = "ZDesktopObserver";

bool waitFor(const std::function<bool()>& predicate) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ZSystemSessionDesktopHelperLinuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table = ZSessionTable::create();
        m_table->setSession(ZTestSessionEntry(2, "daemon", 1, 1));
        m_table->setProcessSessionID(2);
        m_desktops = ZSystemSessionDesktopHelperLinux::helperWithWTSHelper(
            ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(m_table.get())));
        ASSERT_TRUE(m_desktops);
        m_desktops->setPollInterval(0.005);
    }
    void setLocked(bool locked) {
        m_table->setSession(ZTestSessionEntry(2, "daemon", 1, 1, kZSessionStateActive,
                                              locked ? kZSessionLocked : kZSessionUnlocked));
    }

    ZRef<ZSessionTable> m_table;
    ZRef<ZSystemSessionDesktopHelperLinux> m_desktops;
};

TEST_F(ZSystemSessionDesktopHelperLinuxTest, IsTheRegisteredSharedHelper) {
    ZRef<ZSystemSessionDesktopHelper> shared = ZSystemSessionDesktopHelper::sharedHelper();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(ZConformsTo<ZSystemSessionDesktopHelperLinux>(shared.get()));
}

TEST_F(ZSystemSessionDesktopHelperLinuxTest, InputDesktopFollowsTheLockOfTheOwnSession) {
    EXPECT_EQ(ZTestText(m_desktops->currentInputDesktopName().get()), "Default");
    EXPECT_EQ(m_desktops->attachThreadToInputDesktop(), ZResult(kZOK));
    setLocked(true);
    EXPECT_EQ(ZTestText(m_desktops->currentInputDesktopName().get()), "Winlogon");

    // A process outside every user session has no input desktop.
    m_table->setProcessSessionID(0);
    EXPECT_FALSE(m_desktops->currentInputDesktopName());
    EXPECT_EQ(m_desktops->attachThreadToInputDesktop(), ZResult(kZErrFail));
    m_table->clearProcessSessionID();
    EXPECT_FALSE(m_desktops->currentInputDesktopName());

    EXPECT_EQ(m_desktops->attachThreadToDesktop(ZString::constant("Default").get()), ZResult(kZOK));
    EXPECT_EQ(m_desktops->attachThreadToDesktop(nullptr), ZResult(kZErrFail));
}

TEST_F(ZSystemSessionDesktopHelperLinuxTest, ObserversArePerformedOncePerChangeWhileTracking) {
    ZRef<ZDesktopObserver> observer(new ZDesktopObserver);
    m_desktops->addObserver(ZSelector::createWithMethod(observer.get(), &ZDesktopObserver::changed));
    m_desktops->startTracking();
    m_desktops->startTracking();
    ASSERT_TRUE(m_desktops->isTracking());

    setLocked(true);
    ASSERT_TRUE(waitFor([&] { return observer->count == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->count, 1);  // the same desktop again is no change
    setLocked(false);
    ASSERT_TRUE(waitFor([&] { return observer->count == 2; }));

    // An unknown desktop is never a change, and neither is coming back from
    // it to the one stored.
    m_table->setProcessSessionID(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_table->setProcessSessionID(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->count, 2);

    // Counted: the first stop leaves the thread running.
    m_desktops->stopTracking();
    EXPECT_TRUE(m_desktops->isTracking());
    m_desktops->stopTracking();
    EXPECT_FALSE(m_desktops->isTracking());
    setLocked(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->count, 2);
    m_desktops->removeObserversForTarget(observer.get());
}

TEST_F(ZSystemSessionDesktopHelperLinuxTest, TrackingThatStartedWithoutADesktopReportsNothing) {
    ZRef<ZDesktopObserver> observer(new ZDesktopObserver);
    m_desktops->addObserver(ZSelector::createWithMethod(observer.get(), &ZDesktopObserver::changed));
    m_table->setProcessSessionID(0);
    m_desktops->startTracking();
    m_table->setProcessSessionID(2);
    setLocked(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(observer->count, 0);
    // Released while tracking: the thread is stopped with the helper.
    m_desktops = nullptr;
}

}  // namespace
