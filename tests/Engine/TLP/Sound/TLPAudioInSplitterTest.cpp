// The shared capture: the type the consumers share, one consumer at a time
// with this system's switcher, what consumers get by play state, the base's
// stop after the last consumer, and a real capture on a private PulseAudio.
#include "Engine/TLP/Sound/TLPAudioInSplitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Audio/ZAudioDevice.h"
#include "Engine/TLP/Sound/TLPSoundSwitcher.h"
#include "Engine/TLP/Sound/TLPSoundTestSupport.h"
#include "Engine/TLP/Sound/TLPSplitterAudioIn.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "PlatformBackends/ArborMedia/Audio/ZAudioInPulse.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPulseAudioServer.h"

using namespace TLPSoundTest;

namespace {

// A splitter whose base captures are fakes offering the test's types.
class TestSplitter : public TLPAudioInSplitter {
public:
    static ZRef<TestSplitter> create(std::vector<ZRef<ZMediaType>> types) {
        ZRef<TestSplitter> splitter(new TestSplitter);
        splitter->m_types = std::move(types);
        return splitter;
    }
    ZRef<ZAudioIn> makeBaseAudioIn() override {
        std::lock_guard<std::mutex> guard(m_basesLock);
        m_bases.push_back(FakeAudioIn::create(m_types));
        return ZRef<ZAudioIn>(m_bases.back().get());
    }
    ZRef<FakeAudioIn> base(size_t index) {
        std::lock_guard<std::mutex> guard(m_basesLock);
        return index < m_bases.size() ? m_bases[index] : nullptr;
    }

    std::atomic<bool>* destroyed = nullptr;  // set by the destructor

protected:
    TestSplitter() = default;
    ~TestSplitter() override {
        if (destroyed)
            *destroyed = true;
    }

private:
    std::vector<ZRef<ZMediaType>> m_types;
    std::mutex m_basesLock;  // guards m_bases
    std::vector<ZRef<FakeAudioIn>> m_bases;
};

ZRef<ZMediaType> pcm(int32_t channels, int32_t rate, int32_t bits) { return ZMediaType::pcmType(channels, rate, bits); }

int64_t switcherUsers() { return TLPSoundSwitcher::shared()->useCount(); }

}  // namespace

TEST(TLPAudioInSplitterTest, TheSharedTypeIsTheFirstStereoTypeAt48Or44kHz) {
    struct Case {
        const char* what;
        std::vector<ZRef<ZMediaType>> offered;
        ZRef<ZMediaType> shared;  // null: no consumer
    };
    const std::vector<Case> cases = {
        {"48 kHz 24-bit stereo kept", {pcm(2, 48000, 24)}, pcm(2, 48000, 24)},
        {"44.1 kHz", {pcm(2, 44100, 16)}, pcm(2, 44100, 16)},
        {"six channels become two", {pcm(6, 48000, 32)}, pcm(2, 48000, 32)},
        {"the first that fits", {pcm(1, 48000, 16), pcm(2, 96000, 16), pcm(2, 44100, 32)}, pcm(2, 44100, 32)},
        {"mono only", {pcm(1, 48000, 16)}, nullptr},
        {"96 kHz only", {pcm(2, 96000, 16)}, nullptr},
        {"nothing", {}, nullptr},
    };
    for (const Case& c : cases) {
        ZLogCapture log;
        ZRef<TestSplitter> splitter = TestSplitter::create(c.offered);
        ZRef<TLPSplitterAudioIn> consumer = splitter->createAudioIn();
        ZRef<FakeAudioIn> base = splitter->base(0);
        ASSERT_TRUE(base) << c.what;
        if (!c.shared) {
            EXPECT_FALSE(consumer) << c.what;
            EXPECT_NE(log.text().find("no suitable pcm type is found"), std::string::npos) << c.what;
            EXPECT_TRUE(base->states().empty()) << c.what;
            EXPECT_EQ(switcherUsers(), 0) << c.what;  // switched off again
            continue;
        }
        ASSERT_TRUE(consumer) << c.what;
        EXPECT_EQ(switcherUsers(), 1) << c.what;
        ZRef<ZArray> types = consumer->outputTypes();
        ASSERT_EQ(types->count(), 1u) << c.what;
        EXPECT_TRUE(ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(0))->isEqual(c.shared.get())) << c.what;
        ASSERT_TRUE(base->outputType) << c.what;
        EXPECT_TRUE(base->outputType->isEqual(c.shared.get())) << c.what;
        EXPECT_EQ(base->states(), std::vector<int32_t>{kZAudioInPlaying}) << c.what;
        // A consumer takes any type and no device.
        EXPECT_EQ(consumer->setOutputType(pcm(1, 8000, 8).get()), kZOK);
        EXPECT_EQ(consumer->setDevice(nullptr), kZErrNotImplemented);
        consumer = nullptr;
        EXPECT_EQ(switcherUsers(), 0) << c.what;
    }
}

TEST(TLPAudioInSplitterTest, OneConsumerAtATimeAndTheBaseStopsAtItsNextCallback) {
    ZLogCapture log;
    ZRef<TestSplitter> splitter = TestSplitter::create({pcm(2, 48000, 16)});
    ZRef<TLPSplitterAudioIn> first = splitter->createAudioIn();
    ASSERT_TRUE(first);
    // This system's switcher holds no device: no second consumer.
    EXPECT_FALSE(splitter->createAudioIn());
    EXPECT_NE(log.text().find("don't have switcher"), std::string::npos);
    EXPECT_EQ(switcherUsers(), 1);

    first = nullptr;
    EXPECT_EQ(splitter->consumerCount(), 0u);
    EXPECT_EQ(switcherUsers(), 0);
    // The base runs on until it calls back, and meanwhile serves a new
    // consumer rather than run on beside a second base.
    ZRef<FakeAudioIn> base = splitter->base(0);
    EXPECT_TRUE(splitter->isBaseRunning());
    ZRef<TLPSplitterAudioIn> meanwhile = splitter->createAudioIn();
    ASSERT_TRUE(meanwhile);
    EXPECT_FALSE(splitter->base(1));
    EXPECT_EQ(base->states(), std::vector<int32_t>{kZAudioInPlaying});
    meanwhile = nullptr;
    base->deliver(pcmSample(pcm(2, 48000, 16).get(), 480, 100, 0).get());
    EXPECT_FALSE(splitter->isBaseRunning());
    EXPECT_EQ(base->states(), (std::vector<int32_t>{kZAudioInPlaying, kZAudioInStopped}));
    EXPECT_TRUE(base->sampleCallbacks().isEmpty());
    EXPECT_NE(log.text().find("stopping playback"), std::string::npos);

    // The next consumer starts a fresh base.
    ZRef<TLPSplitterAudioIn> next = splitter->createAudioIn();
    ASSERT_TRUE(next);
    ASSERT_TRUE(splitter->base(1));
    EXPECT_EQ(splitter->base(1)->states(), std::vector<int32_t>{kZAudioInPlaying});
}

TEST(TLPAudioInSplitterTest, ASplitterLetGoWhileItsBaseRunsStopsItAndHearsNoMore) {
    std::atomic<bool> destroyed{false};
    ZRef<TestSplitter> splitter = TestSplitter::create({pcm(2, 48000, 16)});
    splitter->destroyed = &destroyed;
    ZRef<TLPSplitterAudioIn> consumer = splitter->createAudioIn();
    ASSERT_TRUE(consumer);
    ZRef<FakeAudioIn> base = splitter->base(0);
    consumer = nullptr;
    splitter = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(base->states(), (std::vector<int32_t>{kZAudioInPlaying, kZAudioInStopped}));
    EXPECT_TRUE(base->sampleCallbacks().isEmpty());
    EXPECT_TRUE(base->stateCallbacks().isEmpty());
    // A capture thread already past the list reaches nothing that has gone.
    base->deliver(pcmSample(pcm(2, 48000, 16).get(), 480, 100, 0).get());
}

TEST(TLPAudioInSplitterTest, OnlyPlayingConsumersGetSamplesAndEveryOneGetsStateCodes) {
    struct Case {
        int32_t playState;
        uint64_t samples;
    };
    for (const Case& c : {Case{kZAudioInStopped, 0}, Case{kZAudioInPaused, 0}, Case{kZAudioInPlaying, 2}}) {
        ZRef<TestSplitter> splitter = TestSplitter::create({pcm(2, 48000, 16)});
        ZRef<TLPSplitterAudioIn> consumer = splitter->createAudioIn();
        ASSERT_TRUE(consumer);
        ZRef<CaptureCollector> collector = CaptureCollector::create();
        collector->attach(*consumer);
        ASSERT_EQ(consumer->setPlayState(c.playState), kZOK);
        ZRef<FakeAudioIn> base = splitter->base(0);
        base->deliver(pcmSample(pcm(2, 48000, 16).get(), 480, 100, 0).get());
        base->deliver(pcmSample(pcm(2, 48000, 16).get(), 480, 100, 0.01).get());
        base->deliverState(-10123);
        EXPECT_TRUE(collector->waitFor(0, [&](CaptureCollector& got) {
            return got.samples == c.samples && got.codes == std::vector<int32_t>{-10123};
        })) << c.playState;
        consumer->sampleCallbacks().removeCallbacksForTarget(collector.get());
        consumer->stateCallbacks().removeCallbacksForTarget(collector.get());
    }
}

// A capture thread calling back with its lock held while consumers come and
// go: neither side waits for the other for good, and every base started is
// stopped once, after its last consumer.
TEST(TLPAudioInSplitterTest, ConsumersComeAndGoWhileTheCaptureCallsBack) {
    ZRef<TestSplitter> splitter = TestSplitter::create({pcm(2, 48000, 16)});
    ZRef<ZMediaSample> sample = pcmSample(pcm(2, 48000, 16).get(), 48, 100, 0);
    std::atomic<bool> isStopping{false};
    std::atomic<bool> isCaptureDone{false};
    std::thread capture([&] {
        for (uint64_t round = 0; !isStopping; ++round) {
            for (size_t i = 0; ZRef<FakeAudioIn> base = splitter->base(i); ++i) {
                base->deliver(sample.get());
                if (round % 8 == 0)
                    base->deliverState(kZAudioInReinit);
            }
        }
        isCaptureDone = true;
    });
    ZRef<TLPSplitterAudioIn> consumer;
    for (int round = 0; round < 300; ++round) {
        consumer = nullptr;
        consumer = splitter->createAudioIn();
        ASSERT_TRUE(consumer) << round;
        ASSERT_EQ(consumer->setPlayState(kZAudioInPlaying), kZOK);
    }
    consumer = nullptr;
    isStopping = true;
    const bool isJoinable = TLPTest::waitUntil([&] { return isCaptureDone.load(); });
    if (!isJoinable) {
        ADD_FAILURE() << "the capture thread is stuck";
        std::abort();  // it cannot be joined, and the splitter cannot go while it runs
    }
    capture.join();
    // The running base, if any, stops at its next callback.
    for (size_t i = 0; ZRef<FakeAudioIn> base = splitter->base(i); ++i)
        base->deliver(sample.get());
    EXPECT_FALSE(splitter->isBaseRunning());
    EXPECT_EQ(switcherUsers(), 0);
    for (size_t i = 0; ZRef<FakeAudioIn> base = splitter->base(i); ++i) {
        EXPECT_EQ(base->states(), (std::vector<int32_t>{kZAudioInPlaying, kZAudioInStopped})) << i;
        EXPECT_TRUE(base->sampleCallbacks().isEmpty()) << i;
    }
}

TEST(TLPAudioInSplitterTest, TheRegistryMakesBothByName) {
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    EXPECT_TRUE(ZConformsTo<TLPAudioInSplitter>(factory->createInstance(true, TLPAudioInSplitter::kClassName)));
    EXPECT_TRUE(ZConformsTo<TLPSoundSwitcher>(factory->sharedInstance(true, TLPSoundSwitcher::kClassName)));
}

// A consumer of the registry's capture hears what the default sink plays.
TEST(TLPAudioInSplitterTest, AConsumerOfTheRealCaptureHearsTheDefaultSink) {
    ZPulseAudioServer server;
    Z_START_PULSEAUDIO_OR_SKIP(server, {"load-module module-null-sink sink_name=speakers rate=48000 channels=2"});
    ZRef<TLPAudioInSplitter> splitter(ZConformsTo<TLPAudioInSplitter>(
        ZClassFactory::shared()->createInstance(true, TLPAudioInSplitter::kClassName)));
    ASSERT_TRUE(splitter);
    ZRef<TLPSplitterAudioIn> consumer = splitter->createAudioIn();
    ASSERT_TRUE(consumer);
    ZRef<ZArray> types = consumer->outputTypes();
    EXPECT_TRUE(ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(0))->isEqual(pcm(2, 48000, 16).get()));
    ZRef<CaptureCollector> collector = CaptureCollector::create();
    collector->attach(*consumer);
    ASSERT_EQ(consumer->setPlayState(kZAudioInPlaying), kZOK);
    const std::string wav = server.folder() + "/tone.wav";
    ZPeerOutput made = server.run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 1 sine 1000 vol 0.5");
    ASSERT_TRUE(made.ok) << made.text;
    ZPeerOutput played = server.run("paplay " + wav);
    ASSERT_TRUE(played.ok) << played.text;
    EXPECT_TRUE(collector->waitFor(10, [](CaptureCollector& got) { return got.nonZeroBytes > 48000; }));
    consumer->sampleCallbacks().removeCallbacksForTarget(collector.get());
    consumer->stateCallbacks().removeCallbacksForTarget(collector.get());
    consumer = nullptr;
    // The base's next callback stops it; the splitter goes after that.
    EXPECT_TRUE(TLPTest::waitUntil([&] { return !splitter->isBaseRunning(); }));
}
