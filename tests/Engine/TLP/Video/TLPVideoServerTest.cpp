// The video channel module with stand-ins around it: channel claims, server
// info against the system version and the registered encoders, client info,
// display info, cursor updates, lock-screen requests, failure reports and
// the video thread's life.
#include "Engine/TLP/Video/TLPVideoServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "Engine/TLP/Protocol/Video/TLPVideoLockScreen.h"
#include "Engine/TLP/Protocol/Video/TLPVideoLockScreenStatus.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientHello.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageCursorLocation.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageCursorVisibility.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageDisplayInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageNewCursorImage.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageServerInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageStartVideo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageUseCachedCursor.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"

using namespace TLPVideoTest;

Z_REGISTER_IMPLEMENTATION(FakeHardwareEncoder, ZMediaTransform::VideoEncoder, &FakeHardwareEncoder::create, 1);

namespace {

// A device that reports a Windows version, or another system.
class FakeDevice : public ZDeviceInfo {
public:
    static constexpr char kClassName[] = "FakeDevice";
    ZClassName className() const override { return kClassName; }
    static ZRef<FakeDevice> create(int32_t platform, int32_t major, int32_t minor) {
        ZRef<FakeDevice> device(new FakeDevice);
        device->m_platform = platform;
        device->m_major = major;
        device->m_minor = minor;
        return device;
    }
    ZRef<ZString> deviceUID() override { return nullptr; }
    ZRef<ZString> serialNumber() override { return nullptr; }
    ZRef<ZString> model() override { return nullptr; }
    int32_t cpuCoreCount() override { return 1; }
    int32_t cpuFrequencyMHz() override { return 0; }
    int32_t platform() override { return m_platform; }
    void getOSVersion(int32_t* major, int32_t* minor, int32_t* build) override {
        *major = m_major;
        *minor = m_minor;
        if (build)
            *build = 0;
    }

private:
    int32_t m_platform = 0;
    int32_t m_major = 0;
    int32_t m_minor = 0;
};

// The module with its output and locker in the test's hands.
class TestVideoServer : public TLPVideoServer {
public:
    static ZRef<TestVideoServer> create(ZDeviceInfo* device, std::atomic<bool>* destroyed = nullptr) {
        ZRef<TestVideoServer> server(new TestVideoServer(device));
        server->m_destroyed = destroyed;
        return server;
    }
    void start(TLPChannelParams* params) override {
        TLPVideoServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<ZScreenLocker> screenLocker() override { return locker; }

    ZRef<RecordingOutput> output = RecordingOutput::create();
    ZRef<ZScreenLocker> locker;

protected:
    explicit TestVideoServer(ZDeviceInfo* device) : TLPVideoServer(device) {}
    ~TestVideoServer() override {
        if (m_destroyed)
            *m_destroyed = true;
    }

private:
    std::atomic<bool>* m_destroyed = nullptr;
};

class FailureLog : public ZObject {
public:
    static constexpr char kClassName[] = "FailureLog";
    ZClassName className() const override { return kClassName; }
    void failed(TLPServerModule*, ZResult code) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_codes.push_back(code.code());
    }
    std::vector<int64_t> codes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_codes;
    }

private:
    std::mutex m_lock;  // guards m_codes
    std::vector<int64_t> m_codes;
};

// One started module on a run loop of its own, without a display manager
// unless the test gives one.
struct Fixture {
    TLPLocalServices::LoopThread looper;
    ZRef<TLPServerParams> params = TLPServerParams::create();
    ZRef<TestVideoServer> server;
    ZRef<FailureLog> failures{new FailureLog};

    explicit Fixture(ZDeviceInfo* device = nullptr, const std::function<void(TLPServerParams&)>& configure = nullptr,
                     std::atomic<bool>* destroyed = nullptr) {
        params->usesDisplayManager = false;
        if (configure)
            configure(*params);
        server = TestVideoServer::create(device, destroyed);
        server->addFailureObserver(ZSelector::createWithMethod(failures.get(), &FailureLog::failed));
        server->start(TLPChannelParams::create(params.get(), 5, nullptr, nullptr, looper.loop.get()).get());
    }
    ~Fixture() {
        if (server)
            server->stop();
    }
    void send(const Bytes& body) {
        const Bytes bytes = framed(body);
        server->receiveData(5, bytes.data(), bytes.size());
    }
    void send(MDataCoding& message) { send(bodyOf(message)); }
    void hello() {
        ZRef<TLPVideoMessageClientHello> hello = TLPVideoMessageClientHello::init();
        send(*hello);
    }
    void clientInfo(int64_t cacheSize, std::vector<int64_t> capabilities = {}) {
        ZRef<TLPVideoMessageClientInfo> info = TLPVideoMessageClientInfo::init();
        info->setFormats({1, 2});
        info->setFeatures(std::move(capabilities));
        info->setCursorCacheSize(cacheSize);
        send(*info);
    }
    // The next body, which must come.
    Bytes next() {
        const size_t index = m_read++;
        EXPECT_TRUE(server->output->waitForCount(index + 1)) << "message " << index << " did not come";
        return server->output->body(index);
    }
    int nextCode() { return RecordingOutput::codeOf(next()); }
    // Nothing further than what was read: a hello's server info is the
    // next message.
    void expectNothingMore() {
        hello();
        EXPECT_EQ(nextCode(), 1);
    }

    size_t m_read = 0;
};

std::string joined(const std::vector<int64_t>& values) {
    std::string out;
    for (int64_t value : values)
        out += (out.empty() ? "" : ",") + std::to_string(value);
    return out;
}

}  // namespace

TEST(TLPVideoServerTest, TheModuleIsRegistered) {
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    bool isRegistered = false;
    for (int64_t i = 0; i < factory->implementationCount(true, TLPServerModule::kClassName); ++i) {
        ZRef<ZObject> module = factory->createInstance(true, TLPServerModule::kClassName, i);
        isRegistered = isRegistered || std::strcmp(module->className(), TLPVideoServer::kClassName) == 0;
    }
    EXPECT_TRUE(isRegistered);
}

TEST(TLPVideoServerTest, ClaimsChannelsNamedVideoUntilStarted) {
    const struct {
        const char* name;
        bool isClaimed;
    } cases[] = {{"VIDEO", true}, {"VIDEOX", true}, {"VIDE", false}, {"video", false}, {"", false}, {"XVIDEO", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<TLPVideoServer> server = TLPVideoServer::createWithDeviceInfo(nullptr);
        EXPECT_EQ(server->acceptsChannel(5, reinterpret_cast<const uint8_t*>(c.name), std::strlen(c.name)),
                  c.isClaimed);
        EXPECT_TRUE(server->requiresAuthentication());
    }
    Fixture f;
    EXPECT_FALSE(f.server->acceptsChannel(6, reinterpret_cast<const uint8_t*>("VIDEO"), 5));
}

// The media runtime's H.264 encoder is a hardware one: with the stand-in
// runtime this system has, hardware H.264 is offered; without a runtime the
// fake encoder's answers decide.
TEST(TLPVideoServerTest, ServerInfoFollowsTheSystemVersionAndTheEncoders) {
    ZRef<ZDeviceInfo> standIn = ZDeviceInfo::sharedInstance();
    ASSERT_TRUE(standIn);
    const struct {
        const char* name;
        ZRef<ZDeviceInfo> device;
        bool hasMediaRuntime;
        bool isH264Hardware;
        bool isHEVCHardware;
        const char* formats;
        const char* features;
    } cases[] = {
        {"this system's stand-in", standIn, true, false, false, "2,1", "0,2,3,4"},
        {"this system's stand-in without a media runtime", standIn, false, false, false, "2,1", "2,3,4"},
        {"another system", FakeDevice::create(kZDevicePlatformLinux, 1, 0), false, false, false, "2,1", "2,3,4"},
        {"Windows 6.1", FakeDevice::create(kZDevicePlatformWindows, 6, 1), false, false, false, "1", "3,4"},
        {"Windows 6.2", FakeDevice::create(kZDevicePlatformWindows, 6, 2), false, false, false, "2,1", "2,3,4"},
        {"Windows 6.2, hardware H.264", FakeDevice::create(kZDevicePlatformWindows, 6, 2), false, true, false, "2,1",
         "0,2,3,4"},
        {"Windows 6.1, hardware H.264 and HEVC", FakeDevice::create(kZDevicePlatformWindows, 6, 1), false, true, true,
         "1", "0,5,3,4"},
        {"Windows 10, hardware H.264 and HEVC", FakeDevice::create(kZDevicePlatformWindows, 10, 0), false, true, true,
         "2,5,1", "0,5,2,3,4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHardwareEncoder::s_isH264Hardware = c.isH264Hardware;
        FakeHardwareEncoder::s_isHEVCHardware = c.isHEVCHardware;
        ZMFApiLoader::setSharedLoader(c.hasMediaRuntime ? nullptr : ZMFApiLoader::createWithRuntime(nullptr));
        Fixture f(c.device.get());
        f.hello();
        ZRef<TLPVideoMessageServerInfo> info = decodeAs<TLPVideoMessageServerInfo>(f.next());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->version(), 3);
        EXPECT_EQ(joined(info->formats()), c.formats);
        EXPECT_EQ(joined(info->features()), c.features);
        EXPECT_EQ(joined(info->requestCodes()), "4,5,8,12,30");
    }
    ZMFApiLoader::setSharedLoader(nullptr);
    FakeHardwareEncoder::s_isH264Hardware = false;
    FakeHardwareEncoder::s_isHEVCHardware = false;
}

TEST(TLPVideoServerTest, HelloIsAnsweredEachTimeAndOtherMessagesDoNotStopTheQueue) {
    Fixture f;
    f.hello();
    f.send(codeBody(99));                   // unknown code
    f.send(Bytes{0xff, 0xff, 0xff});        // not a body at all
    f.send(Bytes{});                        // no code
    f.send(codeBody(1));                    // the server's own code
    ZRef<TLPVideoMessageStartVideo> start = TLPVideoMessageStartVideo::init();
    f.send(*start);                         // before client info: ignored
    f.send(codeBody(5));                    // stop video without video
    f.hello();
    EXPECT_EQ(f.nextCode(), 1);
    EXPECT_EQ(f.nextCode(), 1);
    f.expectNothingMore();
    EXPECT_TRUE(f.failures->codes().empty());
}

TEST(TLPVideoServerTest, ClientInfoIsAnsweredWithDisplayInfo) {
    std::vector<TLMonitorDescription> monitors(2);
    monitors[0].displayId = 11;
    monitors[0].rect = ZIntRect{-1280, 0, 1280, 1024};
    monitors[1].displayId = 12;
    monitors[1].rect = ZIntRect{0, 0, 1920, 1080};

    {
        SCOPED_TRACE("without a display manager");
        Fixture f;
        f.clientInfo(0);
        ZRef<TLPVideoMessageDisplayInfo> info = decodeAs<TLPVideoMessageDisplayInfo>(f.next());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->mainDisplayId(), 0u);
        EXPECT_TRUE(info->displays().empty());
        EXPECT_EQ(info->isWithoutDisplayManager(), 1);
    }
    {
        SCOPED_TRACE("the connection's display manager");
        ZRef<FakeDisplayManager> manager = FakeDisplayManager::create(&monitors);
        Fixture f(nullptr, [&](TLPServerParams& p) {
            p.usesDisplayManager = true;
            p.setDisplayManager(manager);
        });
        f.clientInfo(0);
        ZRef<TLPVideoMessageDisplayInfo> info = decodeAs<TLPVideoMessageDisplayInfo>(f.next());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->mainDisplayId(), 12u);
        EXPECT_EQ(info->physicalRect(), (ZIntRect{-1280, 0, 3200, 1080}));
        ASSERT_EQ(info->displays().size(), 2u);
        EXPECT_EQ(info->displays()[0]->physicalRect(), monitors[0].rect);
        EXPECT_EQ(info->displays()[1]->physicalRect(), monitors[1].rect);
        EXPECT_EQ(info->isWithoutDisplayManager(), 0);
        EXPECT_EQ(manager->listeningStarts.load(), 1);
        // A second client info describes the same displays and listens once.
        f.clientInfo(0);
        EXPECT_EQ(f.nextCode(), 3);
        EXPECT_EQ(manager->listeningStarts.load(), 1);
        f.server->stop();
        EXPECT_EQ(manager->listeningStops.load(), 1);
    }
    {
        SCOPED_TRACE("a display manager without a configuration");
        ZRef<FakeDisplayManager> manager = FakeDisplayManager::create(nullptr);
        Fixture f(nullptr, [&](TLPServerParams& p) {
            p.usesDisplayManager = true;
            p.setDisplayManager(manager);
        });
        f.clientInfo(0);
        // The next client info finds the manager taken: its display info
        // has no displays.
        f.clientInfo(0);
        ZRef<TLPVideoMessageDisplayInfo> info = decodeAs<TLPVideoMessageDisplayInfo>(f.next());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->mainDisplayId(), 0u);
        EXPECT_TRUE(info->displays().empty());
        f.expectNothingMore();
        // One failure per module, whatever follows.
        EXPECT_EQ(f.failures->codes(), (std::vector<int64_t>{TLPVideoServer::kErrNoDisplayConfig}));
    }
}

TEST(TLPVideoServerTest, CursorPositionsShapesAndVisibilityReachTheViewer) {
    Fixture f;
    f.clientInfo(2);
    EXPECT_EQ(f.nextCode(), 3);
    ZRef<FakeMonitor> monitor = FakeMonitor::create();
    f.server->setMouseMonitor(monitor.get());
    // The monitor has no cursor: the built-in arrow goes first.
    f.server->startCursorUpdates();
    EXPECT_EQ(monitor->starts.load(), 1);
    ZRef<TLPVideoMessageNewCursorImage> arrow = decodeAs<TLPVideoMessageNewCursorImage>(f.next());
    ASSERT_TRUE(arrow && arrow->image());
    EXPECT_EQ(arrow->image()->size(), (ZIntSize{48, 48}));
    EXPECT_EQ(arrow->image()->format(), kZBitmapFormatBGRA32);
    EXPECT_EQ(arrow->hotSpotX(), 3);
    EXPECT_EQ(arrow->hotSpotY(), 6);
    EXPECT_EQ(arrow->scale(), 2.0);
    EXPECT_EQ(arrow->slot(), 0);

    monitor->move(10, 20);
    ZRef<TLPVideoMessageCursorLocation> location = decodeAs<TLPVideoMessageCursorLocation>(f.next());
    ASSERT_TRUE(location);
    EXPECT_EQ(location->x(), 10);
    EXPECT_EQ(location->y(), 20);
    // A move to the spot last sent is no news; the visibility after it is.
    monitor->move(10, 20);
    monitor->visibility(0);
    ZRef<TLPVideoMessageCursorVisibility> hidden = decodeAs<TLPVideoMessageCursorVisibility>(f.next());
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->isVisible());

    // Two slots, least recently used replaced: the arrow holds slot 0.
    ZRef<ZBitmap> s1 = filledBitmap(4, 4, 0x11);
    ZRef<ZBitmap> s2 = filledBitmap(4, 4, 0x22);
    const ZIntPoint hot{1, 1};
    const struct {
        ZBitmap* shape;
        ZIntPoint hotspot;
        int code;
        int64_t slot;
    } steps[] = {
        {s1.get(), hot, 16, 1},
        {arrow->image(), TLPVideoServer::kBuiltInArrowHotspot, 17, 0},
        {s2.get(), hot, 16, 1},   // s1 was used longest ago
        {s1.get(), hot, 16, 0},   // the arrow now was
        {s2.get(), hot, 17, 1},
        {s2.get(), ZIntPoint{2, 2}, 16, 0},  // another hotspot is another shape
    };
    for (const auto& step : steps) {
        monitor->shape(step.shape, step.hotspot);
        const Bytes body = f.next();
        ASSERT_EQ(RecordingOutput::codeOf(body), step.code);
        if (step.code == 16) {
            EXPECT_EQ(decodeAs<TLPVideoMessageNewCursorImage>(body)->slot(), step.slot);
        } else {
            EXPECT_EQ(decodeAs<TLPVideoMessageUseCachedCursor>(body)->slot(), step.slot);
        }
    }
    f.server->stop();
    EXPECT_EQ(monitor->stops.load(), 1);
    EXPECT_EQ(monitor->positionListeners.count() + monitor->cursorListeners.count(), 0u);
}

TEST(TLPVideoServerTest, OnlyTheLastShapeOfAPassIsSent) {
    Fixture f;
    f.clientInfo(0);
    EXPECT_EQ(f.nextCode(), 3);
    ZRef<FakeMonitor> monitor = FakeMonitor::create();
    f.server->setMouseMonitor(monitor.get());
    // The video thread stops in the write of the position ...
    f.server->output->holdWrites();
    monitor->move(5, 5);
    ASSERT_TRUE(f.server->output->waitForHeldWrite());
    // ... while three shapes arrive.
    ZRef<ZBitmap> shapes[] = {filledBitmap(2, 2, 1), filledBitmap(2, 2, 2), filledBitmap(3, 3, 3)};
    for (const ZRef<ZBitmap>& shape : shapes)
        monitor->shape(shape.get(), ZIntPoint{0, 0});
    ASSERT_TRUE(f.looper.drain());
    f.server->output->releaseWrites();
    EXPECT_EQ(f.nextCode(), 15);
    ZRef<TLPVideoMessageNewCursorImage> image = decodeAs<TLPVideoMessageNewCursorImage>(f.next());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image()->size(), (ZIntSize{3, 3}));
    EXPECT_EQ(image->slot(), -1);  // no cache
    f.expectNothingMore();
}

TEST(TLPVideoServerTest, CapabilityFourSendsNoCursorAndNoDisplayNotifications) {
    std::vector<TLMonitorDescription> monitors(1);
    monitors[0].displayId = 7;
    monitors[0].rect = ZIntRect{0, 0, 800, 600};
    ZRef<FakeDisplayManager> manager = FakeDisplayManager::create(&monitors);
    Fixture f(nullptr, [&](TLPServerParams& p) {
        p.usesDisplayManager = true;
        p.setDisplayManager(manager);
    });
    ZRef<FakeMonitor> monitor = FakeMonitor::create();
    f.server->setMouseMonitor(monitor.get());
    f.clientInfo(4, {TLPVideoServer::kCapabilityNoCursor});
    EXPECT_EQ(f.nextCode(), 3);
    EXPECT_EQ(manager->listeningStarts.load(), 0);
    f.server->setMouseMonitor(monitor.get());
    f.server->startCursorUpdates();
    monitor->move(1, 2);
    monitor->shape(filledBitmap(2, 2, 9).get(), ZIntPoint{0, 0});
    monitor->visibility(0);
    ASSERT_TRUE(f.looper.drain());
    f.expectNothingMore();
    EXPECT_EQ(monitor->starts.load(), 0);
}

TEST(TLPVideoServerTest, CacheSizeZeroDropsTheCacheAndLargeSizesAreCut) {
    Fixture f;
    ZRef<FakeMonitor> monitor = FakeMonitor::create();
    f.server->setMouseMonitor(monitor.get());
    auto shapeSlot = [&](uint8_t value) {
        monitor->shape(filledBitmap(1, 1, value).get(), ZIntPoint{0, 0});
        ZRef<TLPVideoMessageNewCursorImage> image = decodeAs<TLPVideoMessageNewCursorImage>(f.next());
        return image ? image->slot() : -2;
    };
    f.clientInfo(2);
    EXPECT_EQ(f.nextCode(), 3);
    EXPECT_EQ(shapeSlot(1), 0);
    f.clientInfo(0);
    EXPECT_EQ(f.nextCode(), 3);
    EXPECT_EQ(shapeSlot(2), -1);
    // A billion slots asked: the cache keeps the most it allows, and the
    // shape after that many takes the least recently used slot, 0.
    f.clientInfo(1000000000);
    EXPECT_EQ(f.nextCode(), 3);
    for (int64_t i = 0; i < TLPVideoServer::kMaxCursorCacheSize; ++i) {
        monitor->shape(filledBitmap(1, 2, static_cast<uint8_t>(i)).get(), ZIntPoint{i, 0});
        ASSERT_EQ(RecordingOutput::codeOf(f.next()), 16);
    }
    EXPECT_EQ(shapeSlot(3), 0);
}

TEST(TLPVideoServerTest, LockScreenRequestsGoToAnAvailableLockerOnly) {
    const struct {
        const char* name;
        bool hasLocker;
        bool isAvailable;
        bool isAgentless;
        bool isObserveOnly;
        const char* status;  // "" for no answer
        bool asksLocker;
    } cases[] = {
        {"no locker", false, false, false, false, "", false},
        {"agentless", true, true, true, false, "", false},
        {"observe only", true, true, false, true, "", false},
        {"available", true, true, false, false, "1 1", true},
        {"not available", true, false, false, false, "0 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(nullptr, [&](TLPServerParams& p) {
            p.setAgentless(c.isAgentless);
            p.observeOnly = c.isObserveOnly;
        });
        ZRef<FakeLocker> locker = c.hasLocker ? FakeLocker::create(c.isAvailable) : nullptr;
        f.server->locker = locker;
        ZRef<TLPVideoLockScreen> request = TLPVideoLockScreen::messageWith(1, ZString::constant("away"));
        f.send(*request);
        if (*c.status) {
            ZRef<TLPVideoLockScreenStatus> status = decodeAs<TLPVideoLockScreenStatus>(f.next());
            ASSERT_TRUE(status);
            EXPECT_EQ(std::to_string(status->isLocked()) + " " + std::to_string(status->isAvailable()), c.status);
        }
        if (locker) {
            EXPECT_EQ(locker->calls.load() > 0, c.asksLocker);
        }
        f.server->locker = nullptr;  // the hello below asks no locker
        f.expectNothingMore();
        EXPECT_TRUE(f.failures->codes().empty());
    }
}

TEST(TLPVideoServerTest, HelloWithALockerAddsFeatureOneAndItsStatus) {
    const struct {
        const char* name;
        bool hasLocker;
        bool isLocked;
        bool isAvailable;
        bool isAgentless;
        const char* status;  // "" for none
    } cases[] = {
        {"no locker", false, false, false, false, ""},
        {"agentless", true, true, true, true, ""},
        {"locked, not available", true, true, false, false, "1 0"},
        {"unlocked, available", true, false, true, false, "0 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(nullptr, [&](TLPServerParams& p) { p.setAgentless(c.isAgentless); });
        ZRef<FakeLocker> locker = c.hasLocker ? FakeLocker::create(c.isAvailable) : nullptr;
        if (locker && c.isLocked) {
            ASSERT_EQ(locker->lock(nullptr, 0), kZOK);
        }
        if (locker)
            locker->calls = 0;
        f.server->locker = locker;
        f.hello();
        ZRef<TLPVideoMessageServerInfo> info = decodeAs<TLPVideoMessageServerInfo>(f.next());
        ASSERT_TRUE(info);
        const std::vector<int64_t> features = info->features();
        // Feature 1 comes first, and only with a status to follow.
        EXPECT_EQ(!features.empty() && features[0] == 1, *c.status != 0);
        EXPECT_EQ(std::count(features.begin(), features.end(), 1), *c.status ? 1 : 0);
        if (*c.status) {
            ZRef<TLPVideoLockScreenStatus> status = decodeAs<TLPVideoLockScreenStatus>(f.next());
            ASSERT_TRUE(status);
            EXPECT_EQ(std::to_string(status->isLocked()) + " " + std::to_string(status->isAvailable()), c.status);
        }
        if (locker && c.isAgentless) {
            EXPECT_EQ(locker->calls.load(), 0);
        }
        f.expectNothingMore();
    }
}

TEST(TLPVideoServerTest, StopEndsTheThreadBeforeItReturns) {
    std::atomic<bool> destroyed{false};
    {
        Fixture f(nullptr, nullptr, &destroyed);
        f.hello();
        EXPECT_EQ(f.nextCode(), 1);
        f.server->stop();
        // The thread held the module until its body returned: with stop
        // done, the fixture's reference is the last.
        f.server.reset();
        EXPECT_TRUE(destroyed.load());
    }
    // A module stopped before any message never starts a thread.
    Fixture g;
    g.server->stop();
    g.hello();
    EXPECT_EQ(g.server->output->count(), 0u);
}

TEST(TLPVideoServerTest, AnIdleVideoThreadSleepsInItsWaits) {
    Fixture f;
    f.hello();
    EXPECT_EQ(f.nextCode(), 1);
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    // The span being measured: the module is left alone, so its thread can
    // only pass through its 1 s waits.
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock<std::mutex> held(lock);
    (void)never.wait_for(held, std::chrono::milliseconds(2500));
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double used = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                        seconds(before.ru_stime);
    EXPECT_LT(used, 0.1);
    f.expectNothingMore();
}
