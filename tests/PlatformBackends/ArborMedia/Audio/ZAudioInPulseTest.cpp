#include "PlatformBackends/ArborMedia/Audio/ZAudioInPulse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Audio/ZAudioDevice.h"
#include "ArborMedia/Audio/ZAudioDevices.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioDevice.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPulseAudioServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps what a capture source tells its owner; tests wait on it with a
// deadline.
class ZCaptureCollector : public ZObject {
public:
    static ZRef<ZCaptureCollector> create() { return ZRef<ZCaptureCollector>(new ZCaptureCollector()); }

    void onSample(ZAudioIn* source, ZMediaSample* sample) {
        std::lock_guard<std::mutex> guard(m_lock);
        const ZMediaSampleBuffer* buffer = sample->buffer();
        m_pcm.insert(m_pcm.end(), buffer->bytes(), buffer->bytes() + buffer->length());
        m_samples.push_back({sample->timestamp(), sample->flags(), buffer->length()});
        m_changed.notify_all();
    }
    void onState(ZAudioIn* source, int32_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_codes.push_back(code);
        m_stateTime = Clock::now();
        m_changed.notify_all();
    }

    void attach(ZAudioIn& source) {
        source.sampleCallbacks().add(ZSelector::createWithMethod(this, &ZCaptureCollector::onSample));
        source.stateCallbacks().add(ZSelector::createWithMethod(this, &ZCaptureCollector::onState));
    }

    // Waits until the predicate holds over (samples, codes) or the seconds pass.
    template <typename Predicate>
    bool waitFor(double seconds, Predicate predicate) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return predicate(*this); });
    }

    struct Sample {
        double time;
        uint64_t flags;
        uint64_t bytes;
    };
    // Read under waitFor's predicate or after the source stopped.
    std::vector<Sample> m_samples;
    std::vector<uint8_t> m_pcm;
    std::vector<int32_t> m_codes;
    Clock::time_point m_stateTime;

    std::vector<int32_t> codes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_codes;
    }
    size_t sampleCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_samples.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// The bytes recorded so far, as 16-bit values.
uint64_t nonSilentFrames(const ZCaptureCollector& c, int channels) {
    uint64_t n = 0;
    const auto* pcm = reinterpret_cast<const int16_t*>(c.m_pcm.data());
    for (size_t f = 0; f < c.m_pcm.size() / 2 / static_cast<size_t>(channels); ++f)
        n += pcm[f * static_cast<size_t>(channels)] != 0;
    return n;
}

ZRef<ZAudioIn> newSource() { return ZCreateInstance<ZAudioIn>(); }

// `pactl load-module` answers the module's index.
std::string loadSink(ZPulseAudioServer& server, const std::string& arguments) {
    ZPeerOutput out = server.run("pactl load-module module-null-sink " + arguments);
    EXPECT_TRUE(out.ok) << out.text;
    std::string index = out.text;
    while (!index.empty() && (index.back() == '\n' || index.back() == '\r'))
        index.pop_back();
    return index;
}

// A started capture of the default sink in 48 kHz stereo 16-bit.
struct ZRunningCapture {
    ZRef<ZAudioIn> source;
    ZRef<ZCaptureCollector> collector = ZCaptureCollector::create();

    void start(ZAudioDevice* device = nullptr, std::chrono::milliseconds defaultDeviceWait = std::chrono::milliseconds(1000)) {
        source = newSource();
        ASSERT_TRUE(source);
        ZAudioInPulse* pulse = ZConformsTo<ZAudioInPulse>(source.get());
        ASSERT_TRUE(pulse);
        pulse->setDefaultDeviceWait(defaultDeviceWait);
        ASSERT_TRUE(source->setDevice(device).ok());
        ASSERT_TRUE(source->setOutputType(ZMediaType::pcmType(2, 48000, 16).get()).ok());
        collector->attach(*source);
        ASSERT_TRUE(source->setPlayState(kZAudioInPlaying).ok());
        // The null sink's monitor delivers silence in real time.
        ASSERT_TRUE(collector->waitFor(10, [](ZCaptureCollector& c) { return c.m_samples.size() >= 2; }));
    }
    ~ZRunningCapture() {
        if (source) {
            (void)source->setPlayState(kZAudioInStopped);  // a source that ended may refuse; nothing to do then
            source->sampleCallbacks().removeCallbacksForTarget(collector.get());
            source->stateCallbacks().removeCallbacksForTarget(collector.get());
        }
    }
};

// A 1 kHz tone played with paplay comes back from the default sink's
// monitor; sample times advance by frames over the rate.
TEST(ZAudioInPulseTest, CapturesWhatTheDefaultSinkPlays) {
    ZPulseAudioServer server;
    Z_START_PULSEAUDIO_OR_SKIP(server, {"load-module module-null-sink sink_name=speakers rate=48000 channels=2"});
    ZRef<ZAudioIn> probe = newSource();
    ASSERT_TRUE(ZConformsTo<ZAudioInPulse>(probe));
    ZRef<ZArray> types = probe->outputTypes();
    ASSERT_EQ(types->count(), 1u);
    EXPECT_TRUE(ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(0))->isEqual(ZMediaType::pcmType(2, 48000, 16).get()));

    ZRunningCapture capture;
    ASSERT_NO_FATAL_FAILURE(capture.start());
    EXPECT_EQ(std::string(capture.source->device()->uid()->UTF8String()), "speakers");
    // The capture thread holds the source while it runs.
    EXPECT_GE(capture.source->retainCount(), 2);

    const std::string wav = server.folder() + "/tone.wav";
    ZPeerOutput made = server.run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 1.5 sine 1000 vol 0.5");
    ASSERT_TRUE(made.ok) << made.text;
    ZPeerOutput played = server.run("paplay " + wav);
    ASSERT_TRUE(played.ok) << played.text;
    ASSERT_TRUE(capture.collector->waitFor(10, [](ZCaptureCollector& c) { return nonSilentFrames(c, 2) >= 48000; }));
    ASSERT_TRUE(capture.source->setPlayState(kZAudioInStopped).ok());

    ZCaptureCollector& c = *capture.collector;
    uint64_t frames = 0;
    for (const ZCaptureCollector::Sample& s : c.m_samples) {
        EXPECT_DOUBLE_EQ(s.time, static_cast<double>(frames) / 48000);
        EXPECT_TRUE(s.flags & kZMediaSampleHasTimestamp);
        EXPECT_EQ(s.bytes % 4, 0u);
        frames += s.bytes / 4;
    }
    // The tone's strongest frequency, measured by the spectrum tool.
    const std::string raw = server.folder() + "/captured.raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(c.m_pcm.data()),
                                               static_cast<std::streamsize>(c.m_pcm.size()));
    const char* source = getenv("TELVANE_SOURCE_DIR");
    ZPeerOutput peak = ZRunPeerCommand("/usr/bin/python3 " + std::string(source ? source : ".") +
                                       "/tests/ArborMedia/Audio/tone_peak.py 48000 " + raw + " 2>&1");
    ASSERT_TRUE(peak.ok) << peak.text;
    EXPECT_NEAR(std::stod(peak.text), 1000.0, 3.0) << peak.text;
}

// What ends a capture of the default sink: another default (-10123 at
// once), the default sink unloaded with another left (-10123), the last
// sink unloaded (-1 after the 1000 ms wait for a new default).
TEST(ZAudioInPulseTest, DefaultSinkChangesEndTheCapture) {
    struct Case {
        const char* name;
        bool keepsAnotherSink;
        bool unloads;  // else set-default-sink
        int32_t code;
        double minimumSeconds;
    };
    const Case cases[] = {
        {"set-default-sink", true, false, kZAudioInReinit, 0.0},
        {"unload with another left", true, true, kZAudioInReinit, 0.0},
        {"unload the last", false, true, kZAudioInFailed, 0.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZPulseAudioServer server;
        Z_START_PULSEAUDIO_OR_SKIP(server, {});
        const std::string first = loadSink(server, "sink_name=first");
        if (c.keepsAnotherSink)
            (void)loadSink(server, "sink_name=second");
        ASSERT_TRUE(server.run("pactl set-default-sink first").ok);
        ZRunningCapture capture;
        // Where a new default comes, a loaded machine may take longer than
        // the 1 s the capture waits for it by default.
        ASSERT_NO_FATAL_FAILURE(capture.start(nullptr, c.code == kZAudioInReinit ? std::chrono::milliseconds(10000)
                                                                                : std::chrono::milliseconds(1000)));
        const Clock::time_point changed = Clock::now();
        ZPeerOutput out = server.run(c.unloads ? "pactl unload-module " + first : "pactl set-default-sink second");
        ASSERT_TRUE(out.ok) << out.text;
        ASSERT_TRUE(capture.collector->waitFor(10, [](ZCaptureCollector& k) { return !k.m_codes.empty(); }));
        EXPECT_EQ(capture.collector->codes(), std::vector<int32_t>{c.code});
        const double elapsed = std::chrono::duration<double>(capture.collector->m_stateTime - changed).count();
        EXPECT_GE(elapsed, c.minimumSeconds);
        // The capture has ended: a new start needs a new source.
        EXPECT_EQ(capture.source->setPlayState(kZAudioInPaused).code(), 0);
    }
}

// A chosen sink is captured whatever the default is; it ends with -10123
// when it goes away.
TEST(ZAudioInPulseTest, AChosenDeviceIgnoresTheDefault) {
    ZPulseAudioServer server;
    Z_START_PULSEAUDIO_OR_SKIP(server, {"load-module module-null-sink sink_name=main",
                                        "load-module module-null-sink sink_name=other", "set-default-sink main"});
    const std::string third = loadSink(server, "sink_name=chosen");
    ZRef<ZPulseAudioDevice> chosen = ZPulseAudioDevice::createWithUid(ZString::constant("chosen").get());
    ZRunningCapture capture;
    ASSERT_NO_FATAL_FAILURE(capture.start(chosen.get()));
    EXPECT_EQ(std::string(capture.source->device()->uid()->UTF8String()), "chosen");
    ASSERT_TRUE(server.run("pactl set-default-sink other").ok);
    // Capture goes on well past the change: more samples, no state code.
    const size_t before = capture.collector->sampleCount();
    ASSERT_TRUE(capture.collector->waitFor(10, [&](ZCaptureCollector& c) { return c.m_samples.size() >= before + 30; }));
    EXPECT_TRUE(capture.collector->codes().empty());
    ASSERT_TRUE(server.run("pactl unload-module " + third).ok);
    ASSERT_TRUE(capture.collector->waitFor(10, [](ZCaptureCollector& c) { return !c.m_codes.empty(); }));
    EXPECT_EQ(capture.collector->codes(), std::vector<int32_t>{kZAudioInReinit});
}

TEST(ZAudioInPulseTest, CallOrderAndStateEdges) {
    ZPulseAudioServer server;
    Z_START_PULSEAUDIO_OR_SKIP(server, {"load-module module-null-sink sink_name=speakers"});
    ZRef<ZAudioIn> source = newSource();
    ZDebugCapture debug;
    // Starting needs an opened stream.
    EXPECT_EQ(source->setPlayState(kZAudioInPlaying).code(), -1);
    // Pausing before the first start only records the state.
    EXPECT_TRUE(source->setPlayState(kZAudioInPaused).ok());
    EXPECT_TRUE(source->setPlayState(kZAudioInStopped).ok());

    struct TypeCase {
        ZRef<ZMediaType> type;
        bool isUnsupported;  // refused before any device is opened
    };
    ZRef<ZMutableMediaType> noRate = ZMutableMediaType::audioType(kZMediaTypePCM);
    ASSERT_TRUE(noRate->setIntForKey(kZMediaTypeChannels, 2).ok());
    const TypeCase refused[] = {{ZMediaType::audioTypeWithSubtype(kZMediaTypeOpus), true},
                                {noRate, true},
                                {ZMediaType::pcmType(2, 48000, 8), false},
                                {ZMediaType::pcmType(0, 48000, 16), false}};
    for (const TypeCase& c : refused) {
        const size_t logged = debug.count("upsupported type:");
        EXPECT_EQ(source->setOutputType(c.type.get()).code(), -1);
        EXPECT_EQ(debug.count("upsupported type:") - logged, c.isUnsupported ? 1u : 0u);
    }
    ASSERT_TRUE(source->setOutputType(ZMediaType::pcmType(2, 48000, 16).get()).ok());
    const size_t before = debug.count("you must set device just after constructor.");
    EXPECT_EQ(source->setDevice(nullptr).code(), -1);
    EXPECT_EQ(debug.count("you must set device just after constructor."), before + 1);

    ZRef<ZCaptureCollector> collector = ZCaptureCollector::create();
    collector->attach(*source);
    ASSERT_TRUE(source->setPlayState(kZAudioInPlaying).ok());
    ASSERT_TRUE(collector->waitFor(10, [](ZCaptureCollector& c) { return c.m_samples.size() >= 2; }));
    // The same state again is a no-op that logs nothing.
    const size_t changes = debug.count("changing play state");
    EXPECT_TRUE(source->setPlayState(kZAudioInPlaying).ok());
    EXPECT_EQ(debug.count("changing play state"), changes);
    // No new format while capturing.
    EXPECT_EQ(source->setOutputType(ZMediaType::pcmType(2, 44100, 16).get()).code(), -1);
    // Paused, then resumed: samples come again, their times still counting
    // every frame delivered.
    ASSERT_TRUE(source->setPlayState(kZAudioInPaused).ok());
    ASSERT_TRUE(source->setPlayState(kZAudioInPlaying).ok());
    const size_t resumed = collector->sampleCount();
    ASSERT_TRUE(collector->waitFor(10, [&](ZCaptureCollector& c) { return c.m_samples.size() >= resumed + 3; }));
    // Stopped and released at once: the capture thread keeps the source
    // alive until it has left (the sanitizer sees any use after free).
    ASSERT_TRUE(source->setPlayState(kZAudioInStopped).ok());
    source->sampleCallbacks().removeCallbacksForTarget(collector.get());
    source->stateCallbacks().removeCallbacksForTarget(collector.get());
    source = nullptr;
    EXPECT_TRUE(collector->codes().empty());
}

}  // namespace
