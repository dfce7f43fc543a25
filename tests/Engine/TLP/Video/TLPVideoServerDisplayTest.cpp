// The video module's display handling: changes described again once per
// pass of its thread (and not at all when they come back to what the viewer
// was told), display modes applied only when known and never for an
// observer, put back at stop unless the viewer opted out, screen sizes
// handed to the capture source; and the same with RandR on a private X
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Capture/MVideoInScreenCapture.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientHello.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageDisplayInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageSetDisplayMode.h"
#include "Engine/TLP/Protocol/Video/TLPVideoSetScreenSize.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoServer.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"
#include "PlatformBackends/ArborMedia/Displays/TLDisplayManagerX11.h"
#include "PlatformBackends/ArborMedia/Displays/ZXrandrPeer.h"
#include "Platform/HelperWindow/ZFakeWindowX11.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZXvfbServer.h"

using namespace TLPVideoTest;

namespace {

// A display manager whose configuration the test replaces and announces,
// and which records the modes asked of it.
class SwitchableDisplayManager : public TLDisplayManager {
public:
    static ZRef<SwitchableDisplayManager> create(const std::vector<TLMonitorDescription>& monitors) {
        ZRef<SwitchableDisplayManager> manager(new SwitchableDisplayManager);
        manager->show(monitors, /*announce=*/false);
        return manager;
    }
    // A new configuration of the monitors, told to the listeners.
    void show(const std::vector<TLMonitorDescription>& monitors, bool announce = true) {
        ZRef<TLDisplayConfig> config = TLDisplayConfig::config();
        config->fillWithMonitors(monitors);
        setCurrentConfig(config);
        if (announce)
            notifyListeners();
    }
    void startListening() override {}
    void stopListening() override {}
    ZResult applyMode(uint32_t displayId, const TLDisplayMode* mode) override {
        note("apply " + std::to_string(displayId) + " mode " + std::to_string(mode ? mode->modeId() : 0));
        return isRefusing ? ZResult(kZErrFail) : ZResult(kZOK);
    }
    ZResult restoreOriginalModes() override {
        note("restore");
        return kZOK;
    }
    std::string calls() {
        std::lock_guard<std::mutex> guard(m_callsLock);
        return m_calls;
    }
    bool isRefusing = false;

private:
    void note(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_callsLock);
        m_calls += (m_calls.empty() ? "" : "; ") + call;
    }
    std::mutex m_callsLock;  // guards m_calls
    std::string m_calls;
};

// A capture source that keeps the screen size it was given.
class SizedSource : public ZObject, public MVideoInScreenCapture {
public:
    static constexpr char kClassName[] = "SizedSource";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<SizedSource, ZObject, MVideoInScreenCapture>(this, name);
    }
    ZResult setDisplayParams(uint32_t, ZIntRect, ZIntRect, uint32_t) override { return kZOK; }
    uint8_t reservedFlag() override { return 0; }
    uint8_t captureState() override { return 0; }
    void setScreenSize(ZIntSize size) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sizes.push_back(std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    std::vector<std::string> sizes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sizes;
    }

private:
    std::mutex m_lock;  // guards m_sizes
    std::vector<std::string> m_sizes;
};

class DisplayVideoServer : public TLPVideoServer {
public:
    static ZRef<DisplayVideoServer> create() { return ZRef<DisplayVideoServer>(new DisplayVideoServer); }
    void start(TLPChannelParams* params) override {
        TLPVideoServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    // No locker: its status would follow each server info.
    ZRef<ZScreenLocker> screenLocker() override { return nullptr; }
    ZRef<RecordingOutput> output = RecordingOutput::create();

protected:
    DisplayVideoServer() : TLPVideoServer(nullptr) {}
};

TLMonitorDescription monitor(uint32_t id, ZIntRect rect, std::vector<std::pair<uint32_t, ZIntSize>> modes,
                             uint32_t current) {
    TLMonitorDescription description;
    description.displayId = id;
    description.rect = rect;
    for (const auto& [modeId, size] : modes)
        description.modes.push_back(TLDisplayMode::modeWithId(modeId, size, size, 60, 32, 1.0, false));
    description.currentModeId = current;
    return description;
}

// Display 1 at (0, 0) with modes 7 (1920 x 1080, in use) and 8 (1280 x
// 720); display 2 at (1920, 0) with mode 9.
std::vector<TLMonitorDescription> twoDisplays() {
    return {monitor(1, ZIntRect{0, 0, 1920, 1080}, {{7, ZIntSize{1920, 1080}}, {8, ZIntSize{1280, 720}}}, 7),
            monitor(2, ZIntRect{1920, 0, 1280, 1024}, {{9, ZIntSize{1280, 1024}}}, 9)};
}

std::vector<TLMonitorDescription> oneDisplay() {
    return {monitor(1, ZIntRect{0, 0, 1280, 720}, {{7, ZIntSize{1920, 1080}}, {8, ZIntSize{1280, 720}}}, 8)};
}

// A started module over a display manager the test gives, its run loop on
// a thread of its own.
struct Fixture {
    TLPLocalServices::LoopThread looper;
    ZRef<TLPServerParams> params = TLPServerParams::create();
    ZRef<DisplayVideoServer> server = DisplayVideoServer::create();
    size_t read = 0;

    Fixture(ZRef<ZObject> manager, bool isObserveOnly = false, ZRef<ZObject> videoIn = nullptr) {
        params->setDisplayManager(std::move(manager));
        params->observeOnly = isObserveOnly;
        params->videoIn = std::move(videoIn);
        server->start(TLPChannelParams::create(params.get(), 5, nullptr, nullptr, looper.loop.get()).get());
    }
    ~Fixture() { stop(); }
    void stop() {
        if (server)
            server->stop();
        server = nullptr;
    }
    void send(MDataCoding& message) {
        const Bytes bytes = framed(bodyOf(message));
        server->receiveData(5, bytes.data(), bytes.size());
    }
    void hello() {
        ZRef<TLPVideoMessageClientHello> hello = TLPVideoMessageClientHello::init();
        send(*hello);
    }
    // Hello and client info: server info and the first display info read.
    void connect(std::vector<int64_t> capabilities = {}) {
        hello();
        ZRef<TLPVideoMessageClientInfo> info = TLPVideoMessageClientInfo::init();
        info->setFormats({1, 2});
        info->setFeatures(std::move(capabilities));
        send(*info);
        EXPECT_EQ(nextCode(), 1);
        EXPECT_EQ(nextCode(), 3);
    }
    void setMode(uint32_t displayId, uint32_t modeId) {
        ZRef<TLPVideoMessageSetDisplayMode> request = TLPVideoMessageSetDisplayMode::init();
        request->setDisplayId(displayId);
        request->setModeId(modeId);
        send(*request);
    }
    Bytes next(double seconds = 20.0) {
        const size_t index = read++;
        EXPECT_TRUE(server->output->waitForCount(index + 1, seconds)) << "message " << index << " did not come";
        return server->output->body(index);
    }
    int nextCode() { return RecordingOutput::codeOf(next()); }
    // Everything before was handled, and nothing was sent for it: the
    // answer to a hello is the next message.
    void expectNothingMore() {
        hello();
        EXPECT_EQ(nextCode(), 1);
    }
};

std::string boundsOf(const Bytes& body) {
    ZRef<TLPVideoMessageDisplayInfo> info = decodeAs<TLPVideoMessageDisplayInfo>(body);
    if (!info)
        return "not display info";
    const ZIntRect r = info->physicalRect();
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

}  // namespace

TEST(TLPVideoServerDisplayTest, ChangesAreDescribedOncePerPassAndAReturnChangesNothing) {
    ZDebugCapture debug;
    ZRef<SwitchableDisplayManager> manager = SwitchableDisplayManager::create(twoDisplays());
    Fixture f(manager);
    f.connect();

    // While the thread is held in a write, the displays change and change
    // back: at its next pass it compares once, with the last of them.
    f.server->output->holdWrites();
    f.hello();
    ASSERT_TRUE(f.server->output->waitForHeldWrite());
    manager->show(oneDisplay());
    manager->show(twoDisplays());
    ASSERT_TRUE(f.looper.drain());
    f.server->output->releaseWrites();
    EXPECT_EQ(f.nextCode(), 1);
    ASSERT_TRUE(debug.waitFor("same display config, continuing"));
    f.expectNothingMore();
    EXPECT_EQ(debug.count("different display config, reinit"), 0u);

    // A real change is described again, once.
    manager->show(oneDisplay());
    EXPECT_EQ(boundsOf(f.next()), "0,0,1280,720");
    EXPECT_EQ(debug.count("different display config, reinit"), 1u);
    f.expectNothingMore();
}

TEST(TLPVideoServerDisplayTest, ModesAreAppliedWhenKnownAndPutBackAtStopUnlessOptedOut) {
    const struct {
        const char* what;
        bool isObserveOnly;
        std::vector<int64_t> capabilities;
        bool isRefused;  // the manager refuses the change
        uint32_t display;
        uint32_t mode;
        const char* calls;
        const char* logged;
    } cases[] = {
        {"a known mode", false, {}, false, 1, 8, "apply 1 mode 8; restore", "Set display mode 8 (1280 x 720) for display 1"},
        {"the other display's mode", false, {}, false, 2, 9, "apply 2 mode 9; restore", nullptr},
        {"a mode of another display", false, {}, false, 2, 8, "restore", nullptr},
        {"an unknown display", false, {}, false, 3, 7, "restore", nullptr},
        {"an unknown mode", false, {}, false, 1, 99, "restore", nullptr},
        {"a refused change", false, {}, true, 1, 8, "apply 1 mode 8; restore", "Failed to set display mode -1"},
        {"an observer", true, {}, false, 1, 8, "restore", "set display mode refused"},
        {"a viewer without notifications", false, {4}, false, 1, 8, "apply 1 mode 8", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZDebugCapture debug;
        ZRef<SwitchableDisplayManager> manager = SwitchableDisplayManager::create(twoDisplays());
        manager->isRefusing = c.isRefused;
        Fixture f(manager, c.isObserveOnly);
        f.connect(c.capabilities);
        f.setMode(c.display, c.mode);
        // No reply: the change notification, if any, describes the result.
        f.expectNothingMore();
        f.stop();
        EXPECT_EQ(manager->calls(), c.calls);
        if (c.logged) {
            EXPECT_EQ(debug.count(c.logged), 1u) << debug.text();
        }
    }
}

TEST(TLPVideoServerDisplayTest, AModeBeforeAnyDisplayInfoChangesNothing) {
    ZRef<SwitchableDisplayManager> manager = SwitchableDisplayManager::create(twoDisplays());
    Fixture f(manager);
    f.setMode(1, 8);
    f.expectNothingMore();
    f.stop();
    EXPECT_EQ(manager->calls(), "");
}

TEST(TLPVideoServerDisplayTest, AScreenSizeGoesToTheCaptureSource) {
    ZRef<SizedSource> source(new SizedSource);
    ZRef<SwitchableDisplayManager> manager = SwitchableDisplayManager::create(twoDisplays());
    Fixture f(manager, false, source);
    ZRef<TLPVideoSetScreenSize> size = TLPVideoSetScreenSize::messageWith(1366, 768);
    f.send(*size);
    f.expectNothingMore();
    EXPECT_EQ(source->sizes(), std::vector<std::string>{"1366x768"});
}

// RandR on Xvfb: the mode switch, the burst of change events it makes, and
// the original mode put back when the channel stops.
TEST(TLPVideoServerDisplayTest, ARealModeIsAppliedDescribedOnceAndPutBack) {
    for (bool optsOut : {false, true}) {
        SCOPED_TRACE(optsOut ? "opted out" : "notified");
        ZXvfbServer display;
        Z_START_XVFB_OR_SKIP(display);
        ASSERT_TRUE(ZXrandrAddMode(display.name(), "view720", 1280, 720));
        const uint32_t modeId = ZXrandrModeId(display.name(), "view720");
        ASSERT_NE(modeId, 0u);
        ZRef<ZFakeWindowX11> window = ZFakeWindowX11::createWithDisplay(display.name().c_str());
        ZRef<TLDisplayManagerX11> manager = TLDisplayManagerX11::createWithDisplay(display.name().c_str(), window);
        ASSERT_TRUE(manager && manager->currentConfig());
        const uint32_t screen = manager->currentConfig()->mainDisplay();
        auto screenSize = [&] {
            const std::vector<ZXrandrMonitor> monitors = ZXrandrMonitors(display.name());
            return monitors.empty() ? std::string("none")
                                    : std::to_string(monitors[0].width) + "x" + std::to_string(monitors[0].height);
        };
        {
            Fixture f(manager);
            f.connect(optsOut ? std::vector<int64_t>{4} : std::vector<int64_t>{});
            // Unknown ids change nothing.
            f.setMode(screen + 1000, modeId);
            f.setMode(screen, modeId + 1000);
            f.expectNothingMore();
            EXPECT_EQ(screenSize(), "1920x1080");

            f.setMode(screen, modeId);
            ASSERT_TRUE(TLPTest::waitUntil([&] { return screenSize() == "1280x720"; }));
            if (!optsOut) {
                // The manager reloads on the main thread once the burst of
                // change events is over; the module describes it once.
                ZRef<ZRunLoop> main = ZRunLoop::mainRunLoop();
                ASSERT_TRUE(TLPTest::waitUntil([&] {
                    (void)main->runUntil(0.02);  // a failed turn shows as the count not growing
                    return f.server->output->count() > f.read;
                }));
                EXPECT_EQ(boundsOf(f.next()), "0,0,1280,720");
                (void)main->runUntil(0.1);  // whatever else was queued: nothing more may come of it
                // The burst's reloads coalesce into one when its events all
                // arrive before the main thread turns; a loaded machine may
                // split it, and a reload that finds the described displays
                // again describes nothing (expectNothingMore below).
                EXPECT_GE(manager->reloadCount(), 1);
            }
            f.expectNothingMore();
        }
        // The channel's end puts the original mode back, unless the viewer
        // opted out of notifications.
        EXPECT_EQ(screenSize(), optsOut ? "1280x720" : "1920x1080");
    }
}
