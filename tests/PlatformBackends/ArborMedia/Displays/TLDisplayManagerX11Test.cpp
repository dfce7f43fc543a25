#include "PlatformBackends/ArborMedia/Displays/TLDisplayManagerX11.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/MWindowMessageProcessor.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "PlatformBackends/ArborMedia/Displays/TLDisplayConfigX11.h"
#include "PlatformBackends/ArborMedia/Displays/ZXrandrPeer.h"
#include "Platform/HelperWindow/ZFakeWindowX11.h"
#include "Support/ZXvfbServer.h"

namespace {

constexpr uint32_t kMarkerMessage = kZWindowMessageApp + 1;

// Counts the messages it is subscribed to, on the window's thread, and lets
// the test wait for them.
class MessageCounter : public ZObject, public MWindowMessageProcessor {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    static ZRef<MessageCounter> create() { return ZRef<MessageCounter>(new MessageCounter()); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<MessageCounter, ZObject, MWindowMessageProcessor>(this, name);
    }
    bool processWindowMessage(uint32_t, uint64_t, int64_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_changed.notify_all();
        return false;
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_count >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};
const char MessageCounter::kClassName[] = "TLDisplayManagerX11TestCounter";

// A listener that counts its calls (main thread) and keeps the size of the
// configuration it read.
class Listener : public ZObject {
public:
    static ZRef<Listener> create() { return ZRef<Listener>(new Listener()); }
    void changed(TLDisplayManager* manager) {
        ++calls;
        ZRef<TLDisplayConfig> config = manager->currentConfig();
        seenRect = config->physicalRect();
    }
    int calls = 0;
    ZIntRect seenRect;
};

// Runs the main run loop until the condition holds or 20 s have passed.
template <typename Condition>
bool runMainLoopUntil(Condition condition) {
    ZRef<ZRunLoop> loop = ZRunLoop::mainRunLoop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        (void)loop->runUntil(0.02);  // an iteration's failure shows as the condition not holding
    }
    return true;
}

}  // namespace

TEST(TLDisplayManagerX11Test, RegisteredAsTheDisplayManager) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    ZRef<TLDisplayManager> manager = TLDisplayManager::create();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(ZConformsTo<TLDisplayManagerX11>(manager));
    EXPECT_EQ(manager->currentConfig()->physicalRect(), ZMakeIntRect(0, 0, 1920, 1080));
    // Every create enumerates afresh.
    ZRef<TLDisplayManager> other = TLDisplayManager::create();
    EXPECT_NE(other->currentConfig().get(), manager->currentConfig().get());
}

TEST(TLDisplayManagerX11Test, BurstOfChangesReloadsOnceAndCallsEachListenerOnce) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    ASSERT_TRUE(ZXrandrAddMode(server.name(), "burst720", 1280, 720));
    ZRef<ZFakeWindowX11> window = ZFakeWindowX11::createWithDisplay(server.name().c_str());
    ASSERT_NE(window->windowHandle(), 0u);
    ZRef<MessageCounter> changes = MessageCounter::create();
    ZRef<MessageCounter> markers = MessageCounter::create();
    window->subscribe(kZWindowMessageDisplayChange, changes.get());
    window->subscribe(kMarkerMessage, markers.get());

    ZRef<TLDisplayManagerX11> manager = TLDisplayManagerX11::createWithDisplay(server.name().c_str(), window);
    ZRef<Listener> first = Listener::create();
    ZRef<Listener> second = Listener::create();
    manager->addListener(ZSelector::createWithMethod(first.get(), &Listener::changed));
    manager->addListener(ZSelector::createWithMethod(second.get(), &Listener::changed));
    manager->startListening();
    manager->startListening();  // subscribes once

    // The main thread's queue is held (nobody runs it) while the mode switch
    // sends its events; a marker posted after it arrives behind them.
    ASSERT_TRUE(ZRunXrandr(server.name(), "--output screen --mode burst720"));
    ASSERT_EQ(window->postMessage(ZFakeWindow::windowClassName().get(), window->title().get(), getpid(),
                                  kMarkerMessage, 0, 0),
              kZOK);
    ASSERT_TRUE(markers->waitFor(1));
    EXPECT_GE(changes->count(), 2);  // one switch, two screen-change events
    EXPECT_EQ(manager->reloadCount(), 0);
    EXPECT_EQ(first->calls, 0);

    ASSERT_TRUE(runMainLoopUntil([&] { return first->calls > 0; }));
    // Whatever else was queued runs too, and changes nothing more.
    (void)ZRunLoop::mainRunLoop()->runUntil(0.05);  // bounded drain; its result is seen in the counts
    EXPECT_EQ(manager->reloadCount(), 1);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(first->seenRect, ZMakeIntRect(0, 0, 1280, 720));

    // Stopped listening (twice: idempotent), a change reaches nobody.
    manager->stopListening();
    manager->stopListening();
    ASSERT_TRUE(ZRunXrandr(server.name(), "--output screen --mode 1920x1080"));
    ASSERT_EQ(window->postMessage(ZFakeWindow::windowClassName().get(), window->title().get(), getpid(),
                                  kMarkerMessage, 0, 0),
              kZOK);
    ASSERT_TRUE(markers->waitFor(2));
    (void)ZRunLoop::mainRunLoop()->runUntil(0.05);  // bounded drain; nothing should be queued
    EXPECT_EQ(manager->reloadCount(), 1);
    EXPECT_EQ(first->calls, 1);
    window->unsubscribe(kZWindowMessageDisplayChange, changes.get());
    window->unsubscribe(kMarkerMessage, markers.get());
}

TEST(TLDisplayManagerX11Test, ApplyModeAndRestoreTheFirstMode) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    ASSERT_TRUE(ZXrandrAddMode(server.name(), "apply720", 1280, 720));
    ASSERT_TRUE(ZXrandrAddMode(server.name(), "apply1024", 1024, 768));
    ZRef<TLDisplayManagerX11> manager = TLDisplayManagerX11::createWithDisplay(server.name().c_str(), {});
    ZRef<TLDisplayConfig> config = manager->currentConfig();
    ASSERT_EQ(config->displayList().size(), 1u);
    const uint32_t screen = config->displayList()[0]->displayId();
    const uint32_t original = config->displayList()[0]->currentModeId();
    ZRef<TLDisplayMode> mode720 = config->modeOfDisplay(screen, ZXrandrModeId(server.name(), "apply720"));
    ZRef<TLDisplayMode> mode1024 = config->modeOfDisplay(screen, ZXrandrModeId(server.name(), "apply1024"));
    ASSERT_TRUE(mode720);
    ASSERT_TRUE(mode1024);

    // What xrandr and a fresh enumeration see after each step.
    auto expectMode = [&](uint32_t modeId, int64_t width, int64_t height) {
        ZRef<TLDisplayConfig> now;
        ASSERT_EQ(TLDisplayConfigX11::enumerateMonitors(server.name().c_str(), now), kZOK);
        ASSERT_EQ(now->displayList().size(), 1u);
        EXPECT_EQ(now->displayList()[0]->currentModeId(), modeId);
        EXPECT_EQ(now->physicalRect(), ZMakeIntRect(0, 0, width, height));
        const std::vector<ZXrandrMonitor> monitors = ZXrandrMonitors(server.name());
        ASSERT_EQ(monitors.size(), 1u);
        EXPECT_EQ(monitors[0].width, width);
        EXPECT_EQ(monitors[0].height, height);
    };

    EXPECT_EQ(manager->applyMode(screen, mode720.get()), kZOK);
    expectMode(mode720->modeId(), 1280, 720);
    EXPECT_EQ(manager->applyMode(screen, mode1024.get()), kZOK);
    expectMode(mode1024->modeId(), 1024, 768);
    EXPECT_EQ(manager->restoreOriginalModes(), kZOK);
    expectMode(original, 1920, 1080);

    // Refusals: display 0, a display nobody has, a mode the output lacks.
    const ZIntSize odd = ZMakeIntSize(333, 222);
    ZRef<TLDisplayMode> unknown = TLDisplayMode::modeWithId(0x7ffffff, odd, odd, 0, 0, 1.0, false);
    EXPECT_EQ(manager->applyMode(0, mode720.get()), kZErrFail);
    EXPECT_EQ(manager->applyMode(screen + 1000, mode720.get()), kZErrFail);
    EXPECT_EQ(manager->applyMode(screen, unknown.get()), kZErrFail);
    expectMode(original, 1920, 1080);
}
