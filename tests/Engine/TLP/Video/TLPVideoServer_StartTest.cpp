// Starting video and the frame loop with stand-in capture sources and
// encoders: the request's checks, the codec choice, the retries of a
// failing source, the hardware search, the restarts after an encoder
// failure, the pacing by acknowledgements and the repeats of a still
// frame. Waits and the clock are the test's: a wait that is not the frame
// loop's is recorded and returns at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Capture/MVideoInScreenCapture.h"
#include "ArborMedia/Capture/ZVideoIn.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/ScreenEncoder/MTLPEncoderInterfaces.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientHello.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameAck.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameData.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageStartVideo.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoServer.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"

using namespace TLPVideoTest;

namespace {

// What the stand-ins and the module's waits did, one line each.
class EventLog {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    // The events that start with one of the prefixes, joined by ", ".
    std::string only(std::initializer_list<const char*> prefixes) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string out;
        for (const std::string& event : m_events) {
            for (const char* prefix : prefixes) {
                if (event.rfind(prefix, 0) == 0) {
                    out += (out.empty() ? "" : ", ") + event;
                    break;
                }
            }
        }
        return out;
    }
    size_t count(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }
    // Waits up to 20 s until count events start with the prefix.
    bool waitFor(const std::string& prefix, size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(), [&](const std::string& e) {
                       return e.rfind(prefix, 0) == 0;
                   })) >= count;
        });
    }

private:
    std::mutex m_lock;  // guards m_events
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A capture source that accepts the subtypes given and delivers the frames
// the test allows.
class FakeSource : public ZVideoIn, public MVideoInScreenCapture {
public:
    static constexpr char kClassName[] = "FakeSource";
    ZClassName className() const override { return kClassName; }
    static ZRef<FakeSource> create(EventLog& log) { return ZRef<FakeSource>(new FakeSource(log)); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FakeSource, ZVideoIn, MVideoInScreenCapture>(this, name);
    }

    ZRef<ZArray> outputTypes() override { return ZArray::array(); }
    ZResult setOutputType(ZMediaType* type) override {
        if (!type || !subtypes.count(type->subtype()))
            return kZErrFail;
        m_type.reset(type);
        return kZOK;
    }
    ZRef<ZMediaType> outputType() override { return m_type; }
    ZResult setPlayState(int32_t state) override {
        m_log.add("play " + std::to_string(state));
        if (state != 1 || startResults.empty())
            return kZOK;
        const ZResult result = startResults.front();
        startResults.pop_front();
        return result;
    }
    ZRef<ZString> methodName() override { return ZString::constant("FAKE"); }
    bool announcesSamples() const override { return announces.load(); }
    ZResult readSample(ZRef<ZMediaSample>& sample, uint8_t& flag) override {
        flag = 1;
        if (frames.load() == 0 && lateFrames.load() > 0) {
            // The capture thread finishes a frame just after this read
            // found none, and says so.
            --lateFrames;
            ++frames;
            m_log.add("late frame");
            sampleReadyListeners().fire(ZSelectorArg(this));
            return kZOK;
        }
        if (frames.load() == 0) {
            if (failuresAfterFrames.exchange(0) > 0)
                failureListeners().fire(ZSelectorArg(this), ZSelectorArg(int64_t{TLPVideoServer::kErrVideoInFailed}),
                                        ZSelectorArg(ZString::constant("gone").get()));
            return kZOK;
        }
        if (frames.load() > 0)
            --frames;
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
        EXPECT_EQ(type->setIntForKey(kZMediaTypeWidth, 16), kZOK);
        EXPECT_EQ(type->setIntForKey(kZMediaTypeHeight, 16), kZOK);
        ZRef<ZMutableDictionary> attachments = ZMutableDictionary::dictionary();
        EXPECT_EQ(attachments->setObjectForKey(ZNumber::numberWithInteger(7).get(),
                                               ZString::constant(kZMediaSampleAttachmentLatency).get()),
                  kZOK);
        uint8_t pixels[16 * 16 * 4] = {};
        sample = ZMediaSample::sampleWithBytes(type.get(), pixels, sizeof pixels, 0, 1.0 + m_taken++,
                                               attachments.get());
        return kZOK;
    }
    ZResult setDisplayParams(uint32_t displayId, ZIntRect, ZIntRect destination, uint32_t flags) override {
        m_log.add("display " + std::to_string(displayId) + " " + std::to_string(destination.width) + "x" +
                  std::to_string(destination.height) + " flags " + std::to_string(flags));
        return kZOK;
    }
    uint8_t reservedFlag() override { return 0; }
    uint8_t captureState() override { return 0; }
    void setScreenSize(ZIntSize) override {}

    std::set<int32_t> subtypes{kZMediaTypeRGBA};
    std::deque<ZResult> startResults;  // answers of the next play-state-1 calls; then kZOK
    std::atomic<int> frames{0};        // frames to deliver; -1 without end
    std::atomic<int> lateFrames{0};    // frames announced by a read that delivers none
    std::atomic<bool> announces{false};  // says it announces every sample
    std::atomic<int> failuresAfterFrames{0};  // fails once when the frames are out

protected:
    explicit FakeSource(EventLog& log) : m_log(log) {}

private:
    EventLog& m_log;
    ZRef<ZMediaType> m_type;
    int m_taken = 0;
};

// A desktop-duplication source by name.
class FakeDDSource : public FakeSource {
public:
    static constexpr char kClassName[] = "ZVideoInDD";
    ZClassName className() const override { return kClassName; }
    static ZRef<FakeSource> create(EventLog& log) { return ZRef<FakeSource>(new FakeDDSource(log)); }

protected:
    using FakeSource::FakeSource;
};

// What an encoder stand-in offers and does.
struct EncoderTraits {
    bool isTileCodec = false;      // frame info, quality mode and OpenCL
    bool isH264 = false;           // H.264 and hardware parameters
    bool hasQuality = true;
    bool hasRate = false;
    bool isHardware = false;       // its hardware works when asked for
    bool isOpenCLAvailable = false;
    int32_t maxMacroblocks = 1 << 20;
    int64_t pendingFrames = 0;
    bool hasPendingTiles = false;
    int32_t widerFromFrame = 0;    // output type's width grows from this frame on (0: never)
};

class FakeEncoder : public ZMediaTransform,
                    public MHardwareCodecParams,
                    public MH264EncoderParams,
                    public MEncoderQualityControl,
                    public MEncoderRateControl,
                    public MTLPEncoderFrameInfo,
                    public MTLPEncoderQualityMode,
                    public MTLPEncoderOpenCL {
public:
    static constexpr char kClassName[] = "FakeEncoder";
    ZClassName className() const override { return kClassName; }
    static ZRef<ZObject> create(EventLog& log, const EncoderTraits& traits, std::deque<ZResult>& writeResults) {
        return ZRef<ZObject>(new FakeEncoder(log, traits, writeResults));
    }
    void* conformsTo(ZClassName name) override {
        if (name == MHardwareCodecParams::kClassName || name == MH264EncoderParams::kClassName)
            return m_traits.isH264 ? ZConformsToChain<FakeEncoder, ZMediaTransform, MHardwareCodecParams,
                                                      MH264EncoderParams>(this, name)
                                   : nullptr;
        if (name == MTLPEncoderFrameInfo::kClassName || name == MTLPEncoderQualityMode::kClassName ||
            name == MTLPEncoderOpenCL::kClassName)
            return m_traits.isTileCodec ? ZConformsToChain<FakeEncoder, ZMediaTransform, MTLPEncoderFrameInfo,
                                                           MTLPEncoderQualityMode, MTLPEncoderOpenCL>(this, name)
                                        : nullptr;
        if (name == MEncoderQualityControl::kClassName)
            return m_traits.hasQuality ? static_cast<MEncoderQualityControl*>(this) : nullptr;
        if (name == MEncoderRateControl::kClassName)
            return m_traits.hasRate ? static_cast<MEncoderRateControl*>(this) : nullptr;
        return ZConformsToChain<FakeEncoder, ZMediaTransform>(this, name);
    }
    ZRef<ZString> codecName() const override { return ZString::constant("FAKE"); }

    // MMediaDest and MMediaSourcePull.
    ZResult setSourceType(ZMediaType* type) override {
        m_log.add("source-type " + std::to_string(type->intForKey(kZMediaTypeWidth)) + "x" +
                  std::to_string(type->intForKey(kZMediaTypeHeight)));
        return kZOK;
    }
    ZResult writeSample(ZMediaSample* sample, uint64_t) override {
        m_log.add("write " + number(sample->storedTimestamp()));
        if (!m_writeResults.empty()) {
            const ZResult result = m_writeResults.front();
            m_writeResults.pop_front();
            if (result.failed())
                return result;
        }
        ++m_frames;
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeFormatZVS);
        const bool isWider = m_traits.widerFromFrame > 0 && m_frames >= m_traits.widerFromFrame;
        EXPECT_EQ(type->setIntForKey(kZMediaTypeWidth, isWider ? 32 : 16), kZOK);
        const uint8_t bytes[3] = {1, 2, 3};
        m_output = ZMediaSample::sampleWithBytes(type.get(), bytes, sizeof bytes, 0, sample->storedTimestamp(), nullptr);
        return kZOK;
    }
    ZRef<ZMediaSample> readSample() override { return std::move(m_output); }
    ZRef<ZArray> outputTypes() override { return ZArray::array(); }
    ZRef<ZMediaType> outputType() override { return nullptr; }
    ZResult setOutputType(ZMediaType*) override { return kZOK; }

    // MHardwareCodecParams.
    bool hardwareAvailable() override { return m_traits.isHardware; }
    // The search asks for a mode with setRequireHardware; this one is not it.
    ZResult setUseHardware(bool) override { return kZErrNotImplemented; }
    ZResult setRequireHardware(bool requireHardware) override {
        m_log.add(std::string("require-hardware ") + (requireHardware ? "1" : "0"));
        m_usesHardware = requireHardware && m_traits.isHardware;
        return kZOK;
    }
    bool usesHardware() override { return m_usesHardware; }
    // MH264EncoderParams.
    ZH264Resolution maxResolution() override { return ZH264Resolution{}; }
    int32_t maxMacroblocks() override { return m_traits.maxMacroblocks; }
    ZResult profileAndLevel(int32_t*, int32_t*) override { return kZErrNotImplemented; }
    ZResult setProfileAndLevel(int32_t, int32_t) override { return kZOK; }
    bool queryFlag() override { return false; }
    ZRef<ZObject> queryObject() override { return nullptr; }
    int64_t pendingFrameCount() override { return m_traits.pendingFrames; }
    ZResult setKeyFrameInterval(int32_t) override { return kZErrNotImplemented; }
    ZResult keyFrameInterval(int32_t*) override { return kZErrNotImplemented; }
    ZResult setKeyFrameDuration(double) override { return kZErrNotImplemented; }
    ZResult keyFrameDuration(double*) override { return kZErrNotImplemented; }
    ZResult furtherRequest() override { return kZErrNotImplemented; }
    ZResult setBFramesAllowed(bool) override { return kZErrNotImplemented; }
    // Quality and rate.
    double quality() override { return m_quality; }
    ZResult setQuality(double quality) override {
        m_quality = quality;
        m_log.add("quality " + number(quality));
        return kZOK;
    }
    int64_t bitrate() override { return m_bitrate; }
    ZResult setBitrate(int64_t bytesPerSecond) override {
        m_bitrate = bytesPerSecond;
        m_log.add("bitrate " + std::to_string(bytesPerSecond));
        return kZOK;
    }
    // The tile codec's interfaces.
    bool hasPendingTiles() override { return m_traits.hasPendingTiles; }
    void setQualityMode(int32_t mode) override { m_log.add("quality-mode " + std::to_string(mode)); }
    int32_t preferredInputSubtype() override { return kZMediaTypeRGBA; }
    bool isOpenCLAvailable() override { return m_traits.isOpenCLAvailable; }
    bool shouldUseOpenCL() override { return m_shouldUseOpenCL; }
    void setShouldUseOpenCL(bool shouldUse) override {
        m_shouldUseOpenCL = shouldUse;
        m_log.add(std::string("opencl ") + (shouldUse ? "1" : "0"));
    }
    void setAdapterInfo(MObject*) override {}

protected:
    FakeEncoder(EventLog& log, const EncoderTraits& traits, std::deque<ZResult>& writeResults)
        : m_log(log), m_traits(traits), m_writeResults(writeResults) {}

private:
    EventLog& m_log;
    EncoderTraits m_traits;
    std::deque<ZResult>& m_writeResults;  // the test's, shared by every encoder it makes
    ZRef<ZMediaSample> m_output;
    int32_t m_frames = 0;
    bool m_usesHardware = false;
    bool m_shouldUseOpenCL = false;
    double m_quality = 0;
    int64_t m_bitrate = 0;
};

// The module over the test's sources, encoders, clock and waits.
class StartTestServer : public TLPVideoServer {
public:
    static ZRef<StartTestServer> create() { return ZRef<StartTestServer>(new StartTestServer); }
    using TLPVideoServer::framesInFlight;
    void start(TLPChannelParams* params) override {
        TLPVideoServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }

    ZRef<RecordingOutput> output = RecordingOutput::create();
    EventLog log;
    std::vector<ZRef<FakeSource>> sources;
    std::vector<EncoderTraits> encoders;  // the registry's H.264 encoders
    bool hasTileCodec = true;
    EncoderTraits tileTraits{.isTileCodec = true};
    std::deque<ZResult> writeResults;  // answers of the next writes; then kZOK

protected:
    StartTestServer() : TLPVideoServer(nullptr) {}

    int64_t videoInCount() override { return static_cast<int64_t>(sources.size()); }
    ZRef<ZObject> createVideoInAtIndex(int64_t index) override {
        log.add("create source " + std::to_string(index));
        return ZRef<ZObject>(sources.at(static_cast<size_t>(index)).get());
    }
    int64_t videoEncoderCount() override { return static_cast<int64_t>(encoders.size()); }
    ZRef<ZObject> createVideoEncoderAtIndex(int64_t index) override {
        log.add("create encoder " + std::to_string(index));
        return FakeEncoder::create(log, encoders.at(static_cast<size_t>(index)), writeResults);
    }
    ZRef<ZObject> createTileEncoder() override {
        return hasTileCodec ? FakeEncoder::create(log, tileTraits, writeResults) : nullptr;
    }
    // Each reading is a millisecond after the last.
    int64_t monotonicMicroseconds() override { return m_clock += 1000; }
    bool pause(double seconds, bool isWakeable) override {
        if (seconds == kFrameWait || seconds == kQuietFrameWait) {
            const bool isWoken = TLPVideoServer::pause(seconds, isWakeable);
            const std::string wait = seconds == kFrameWait ? "frame wait" : "quiet frame wait";
            log.add(isWoken ? wait + " woken" : wait);
            return isWoken;
        }
        log.add("pause " + number(seconds) + (isWakeable ? "" : " sleeping"));
        return false;
    }

private:
    std::atomic<int64_t> m_clock{1000000000};
};

// The failures the module reported.
class FailureLog : public ZObject {
public:
    static constexpr char kClassName[] = "StartFailureLog";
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

// One started module with a display of 1920 x 1080 (id 12).
struct Fixture {
    TLPLocalServices::LoopThread looper;
    ZRef<TLPServerParams> params = TLPServerParams::create();
    ZRef<StartTestServer> server = StartTestServer::create();
    ZRef<FakeSource> source;
    ZRef<FailureLog> failureLog{new FailureLog};
    size_t read = 0;

    explicit Fixture(const std::function<void(Fixture&)>& configure = nullptr) {
        std::vector<TLMonitorDescription> monitors(1);
        monitors[0].displayId = 12;
        monitors[0].rect = ZIntRect{0, 0, 1920, 1080};
        params->setDisplayManager(FakeDisplayManager::create(&monitors));
        source = FakeSource::create(server->log);
        server->sources.push_back(source);
        if (configure)
            configure(*this);
        server->addFailureObserver(ZSelector::createWithMethod(failureLog.get(), &FailureLog::failed));
        server->start(TLPChannelParams::create(params.get(), 5, nullptr, nullptr, looper.loop.get()).get());
    }
    ~Fixture() { server->stop(); }
    std::vector<int64_t> failures() { return failureLog->codes(); }
    void send(MDataCoding& message) {
        const Bytes bytes = framed(bodyOf(message));
        server->receiveData(5, bytes.data(), bytes.size());
    }
    // Client info without the cursor, then the display info it brings.
    void clientInfo(std::vector<int64_t> formats, std::vector<int64_t> capabilities = {}) {
        ZRef<TLPVideoMessageClientInfo> info = TLPVideoMessageClientInfo::init();
        info->setFormats(std::move(formats));
        capabilities.push_back(TLPVideoServer::kCapabilityNoCursor);
        info->setFeatures(std::move(capabilities));
        send(*info);
        EXPECT_EQ(nextCode(), 3);
    }
    void startVideo(ZIntSize size, int64_t mode = -1, ZIntRect source = {0, 0, 1920, 1080},
                    const std::function<void(TLPVideoMessageStartVideo&)>& fill = nullptr) {
        ZRef<TLPVideoMessageStartVideo> start = TLPVideoMessageStartVideo::init();
        start->setDisplayId(12);
        start->setSourceRect(source);
        start->setDestinationSize(size);
        start->setPictureMode(mode);
        if (fill)
            fill(*start);
        send(*start);
    }
    void ack() {
        ZRef<TLPVideoMessageFrameAck> ack = TLPVideoMessageFrameAck::init();
        send(*ack);
    }
    // Everything queued before has been handled once hello's answer is out.
    void sync() {
        ZRef<TLPVideoMessageClientHello> hello = TLPVideoMessageClientHello::init();
        send(*hello);
        for (;;) {
            const int code = nextCode();
            if (code == 1 || code < 0)
                return;
        }
    }
    int nextCode() {
        const size_t index = read++;
        EXPECT_TRUE(server->output->waitForCount(index + 1)) << "message " << index << " did not come";
        return RecordingOutput::codeOf(server->output->body(index));
    }
    // The bodies with the code so far.
    std::vector<Bytes> bodiesWithCode(int code) {
        std::vector<Bytes> out;
        for (size_t i = 0; i < server->output->count(); ++i) {
            if (RecordingOutput::codeOf(server->output->body(i)) == code)
                out.push_back(server->output->body(i));
        }
        return out;
    }
    // Waits until count frames have been sent.
    bool waitForFrames(size_t count) {
        return server->output->waitUntil([&](const std::vector<Bytes>& bodies) {
            return static_cast<size_t>(std::count_if(bodies.begin(), bodies.end(), [](const Bytes& body) {
                       return RecordingOutput::codeOf(body) == 7;
                   })) >= count;
        });
    }
    // Waits until the frame loop has waited the passes given more.
    bool waitForFrameWaits(size_t passes) {
        return server->log.waitFor("frame wait", server->log.count("frame wait") + passes);
    }
};

}  // namespace

TEST(TLPVideoServerStartTest, LimitH264SizeKeepsTheBudgetAndEvenSides) {
    const struct {
        ZIntSize size;
        int64_t budget;
        int64_t maximum;
        ZIntSize limited;
    } cases[] = {
        {{1920, 1080}, 3600, 1 << 20, {1280, 720}},
        {{1920, 1080}, 1 << 20, 3600, {1280, 720}},
        {{1920, 1080}, 8160, 1 << 20, {1920, 1080}},
        {{1920, 1080}, 4000, 1 << 20, {1344, 756}},
        {{1919, 1079}, 8160, 1 << 20, {1920, 1080}},
        {{0, 0}, 0, 0, {0, 0}},
        {{640, 480}, -5, 1 << 20, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + " budget " +
                     std::to_string(c.budget) + " max " + std::to_string(c.maximum));
        EXPECT_EQ(TLPVideoServer::limitH264Size(c.size, c.budget, c.maximum), c.limited);
    }
}

TEST(TLPVideoServerStartTest, TheRequestIsCheckedAndTheDestinationKeptWithinTheDisplay) {
    const struct {
        const char* name;
        ZIntSize size;
        ZIntRect source;
        int64_t failure;      // 0: video runs
        const char* display;  // what the source was told
    } cases[] = {
        {"20000 x 20000 passes, clamped to the display", {20000, 20000}, {0, 0, 1920, 1080}, 0, "display 12 1920x1080 flags 5"},
        {"0 x 0 passes", {0, 0}, {0, 0, 1920, 1080}, 0, "display 12 0x0 flags 5"},
        {"within the display", {800, 2000}, {0, 0, 1920, 1080}, 0, "display 12 800x1080 flags 5"},
        {"20001 wide", {20001, 10}, {0, 0, 1920, 1080}, -1, ""},
        {"20001 high", {10, 20001}, {0, 0, 1920, 1080}, -1, ""},
        {"a negative width", {-1, 10}, {0, 0, 1920, 1080}, -1, ""},
        {"a source of negative width", {800, 600}, {0, 0, -5, 10}, -1, ""},
        {"a source of negative height", {800, 600}, {0, 0, 5, -10}, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.clientInfo({1});
        f.startVideo(c.size, -1, c.source);
        f.sync();
        EXPECT_EQ(f.failures(), c.failure ? std::vector<int64_t>{c.failure} : std::vector<int64_t>{});
        EXPECT_EQ(f.server->log.only({"display"}), c.display);
    }
}

TEST(TLPVideoServerStartTest, TheCodecFollowsTheModeTheFormatsAndTheBudget) {
    const EncoderTraits h264{.isH264 = true, .maxMacroblocks = 3600};
    const struct {
        const char* name;
        std::vector<int64_t> clientFormats;
        int64_t mode;
        std::function<void(TLPVideoMessageStartVideo&)> fill;
        int64_t failure;
        const char* events;
    } cases[] = {
        {"smooth without 2 or 5 falls to the tile codec", {1}, 0, nullptr, 0,
         "quality-mode 0, source-type 0x0, display 12 1920x1080 flags 5"},
        {"smooth without 1, 2 or 5 fails", {}, 0, nullptr, -1, ""},
        {"smooth with H.264 takes the request's picture size", {1, 2}, 0,
         [](TLPVideoMessageStartVideo& s) {
             s.setH264Width(640);
             s.setH264Height(480);
         },
         0, "source-type 736x414, display 12 736x414 flags 4"},
        {"a budget field goes first", {1, 2}, 0, [](TLPVideoMessageStartVideo& s) { s.setH264MacroblockBudget(900); },
         0, "source-type 640x360, display 12 640x360 flags 4"},
        {"no picture size: the encoder's maximum", {1, 2}, 0, nullptr, 0,
         "source-type 1280x720, display 12 1280x720 flags 4"},
        {"a request for the tile codec only", {1, 2}, 0, [](TLPVideoMessageStartVideo& s) { s.setFormats({1}); }, 0,
         "quality-mode 0, source-type 0x0, display 12 1920x1080 flags 5"},
        {"mode 2 is quality mode", {1, 2}, 2, nullptr, 0, "quality-mode 1, source-type 0x0, display 12 1920x1080 flags 5"},
        {"without format 1 no tile codec", {2}, 2, nullptr, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f([&](Fixture& f) {
            f.server->encoders = {h264};
            f.source->subtypes = {kZMediaTypeRGBA, TLPVideoServer::kSubtypeSmooth};
        });
        // Software only: one encoder search.
        f.clientInfo(c.clientFormats, {TLPVideoServer::kCapabilityNoHardwareH264});
        f.startVideo({1920, 1080}, c.mode, {0, 0, 1920, 1080}, c.fill);
        f.sync();
        EXPECT_EQ(f.failures(), c.failure ? std::vector<int64_t>{c.failure} : std::vector<int64_t>{});
        EXPECT_EQ(f.server->log.only({"source-type", "display", "quality-mode"}), c.events);
    }
}

TEST(TLPVideoServerStartTest, AFailingSourceIsRetriedThenTheNextOneTaken) {
    {
        SCOPED_TRACE("five failures move on");
        Fixture f([](Fixture& f) {
            f.source->startResults.assign(5, TLPVideoServer::kErrVideoInFailed);
            f.server->sources.push_back(FakeSource::create(f.server->log));
        });
        f.clientInfo({1});
        f.startVideo({640, 480});
        f.sync();
        EXPECT_EQ(f.server->log.only({"create source", "pause"}),
                  "create source 0, pause 0.5, create source 0, pause 1, create source 0, pause 2, create source 0, "
                  "pause 5, create source 0, create source 1");
        EXPECT_TRUE(f.failures().empty());
        // The next start keeps to the second source.
        f.startVideo({640, 480});
        f.sync();
        EXPECT_EQ(f.server->log.count("create source 1"), 2u);
        EXPECT_EQ(f.server->log.count("create source 0"), 5u);
    }
    {
        SCOPED_TRACE("a frame resets the count");
        Fixture f([](Fixture& f) {
            f.source->startResults.assign(2, TLPVideoServer::kErrVideoInFailed);
            f.source->frames = 1;
            f.source->failuresAfterFrames = 1;
        });
        f.clientInfo({1});
        f.startVideo({640, 480});
        ASSERT_TRUE(f.server->log.waitFor("create source", 4));
        f.sync();
        EXPECT_EQ(f.server->log.only({"create source", "pause", "write"}),
                  "create source 0, pause 0.5, create source 0, pause 1, create source 0, write 1, pause 0.5, "
                  "create source 0");
        EXPECT_TRUE(f.failures().empty());
    }
    {
        SCOPED_TRACE("the last source failing");
        Fixture f([](Fixture& f) { f.source->startResults.assign(5, TLPVideoServer::kErrVideoInFailed); });
        f.clientInfo({1});
        f.startVideo({640, 480});
        f.sync();
        EXPECT_EQ(f.server->log.count("create source 0"), 5u);
        EXPECT_EQ(f.failures(), std::vector<int64_t>{TLPVideoServer::kErrVideoInFailed});
    }
}

TEST(TLPVideoServerStartTest, DisabledDesktopDuplicationIsSkippedWithoutMovingOn) {
    Fixture f([](Fixture& f) {
        f.params->disableDD = true;
        f.server->sources.insert(f.server->sources.begin(), FakeDDSource::create(f.server->log));
    });
    f.clientInfo({1});
    f.startVideo({640, 480});
    f.startVideo({640, 480});
    f.sync();
    EXPECT_EQ(f.server->log.only({"create source", "play 1"}),
              "create source 0, create source 1, play 1, create source 0, create source 1, play 1");
}

TEST(TLPVideoServerStartTest, TheHardwareSearchWaitsThreeTimesBeforeSoftware) {
    const struct {
        const char* name;
        std::vector<int64_t> capabilities;
        bool isHardware;
        const char* events;
    } cases[] = {
        {"no hardware", {}, false,
         "require-hardware 1, pause 0.1 sleeping, require-hardware 1, pause 0.1 sleeping, require-hardware 1, "
         "pause 0.1 sleeping, require-hardware 1, require-hardware 0"},
        {"hardware", {}, true, "require-hardware 1"},
        {"the viewer refuses hardware", {TLPVideoServer::kCapabilityNoHardwareH264}, true, "require-hardware 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f([&](Fixture& f) {
            f.server->encoders = {EncoderTraits{.isH264 = true, .isHardware = c.isHardware}};
            f.source->subtypes = {TLPVideoServer::kSubtypeSmooth};
        });
        f.clientInfo({2}, c.capabilities);
        f.startVideo({640, 480}, 0);
        f.sync();
        EXPECT_EQ(f.server->log.only({"require-hardware", "pause"}), c.events);
        EXPECT_TRUE(f.failures().empty());
    }
}

TEST(TLPVideoServerStartTest, AnEncoderFailureRestartsVideoWithTheSameRequest) {
    const struct {
        const char* name;
        EncoderTraits traits;
        bool isTileCodec;
        ZResult failure;
        const char* events;
    } cases[] = {
        {"OpenCL goes off", EncoderTraits{.isTileCodec = true, .isOpenCLAvailable = true}, true,
         TLPVideoServer::kErrOpenCL, "opencl 1, display 12 640x480 flags 13, opencl 0, display 12 640x480 flags 5"},
        {"hardware goes off", EncoderTraits{.isH264 = true, .isHardware = true}, false, kZErrFail,
         "require-hardware 1, display 12 640x480 flags 4, require-hardware 0, display 12 640x480 flags 4"},
        {"another failure restarts as before", EncoderTraits{.isH264 = true}, false, kZErrFail,
         "require-hardware 1, pause 0.1 sleeping, require-hardware 1, pause 0.1 sleeping, require-hardware 1, pause 0.1 sleeping, "
         "require-hardware 1, require-hardware 0, display 12 640x480 flags 4, require-hardware 1, pause 0.1 sleeping, "
         "require-hardware 1, pause 0.1 sleeping, require-hardware 1, pause 0.1 sleeping, require-hardware 1, require-hardware 0, "
         "display 12 640x480 flags 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f([&](Fixture& f) {
            if (c.isTileCodec)
                f.server->tileTraits = c.traits;
            else
                f.server->encoders = {c.traits};
            f.server->writeResults = {c.failure};
            f.source->subtypes = {kZMediaTypeRGBA, TLPVideoServer::kSubtypeSmooth};
            f.source->frames = 2;
        });
        f.clientInfo({1, 2});
        f.startVideo({640, 480}, c.isTileCodec ? -1 : 0);
        ASSERT_TRUE(f.waitForFrames(1));
        f.sync();
        EXPECT_EQ(f.server->log.only({"opencl", "require-hardware", "display", "pause"}), c.events);
        EXPECT_EQ(f.server->log.only({"write"}), "write 1, write 2");
        EXPECT_TRUE(f.failures().empty());
    }
}

TEST(TLPVideoServerStartTest, AcknowledgementsPaceTheFramesAndANewFormatComesFirst) {
    Fixture f([](Fixture& f) {
        f.source->frames = -1;
        f.server->tileTraits.widerFromFrame = 3;
    });
    f.ack();  // nothing in flight: changes nothing
    f.clientInfo({1});
    f.startVideo({640, 480});
    // Five frames go out before the window is found full; then the loop
    // only waits.
    ASSERT_TRUE(f.waitForFrames(5));
    ASSERT_TRUE(f.waitForFrameWaits(20));
    EXPECT_EQ(f.bodiesWithCode(7).size(), 5u);
    // One acknowledgement leaves four in flight, still more than three.
    f.ack();
    f.sync();
    ASSERT_TRUE(f.waitForFrameWaits(20));
    EXPECT_EQ(f.bodiesWithCode(7).size(), 5u);
    f.ack();
    ASSERT_TRUE(f.waitForFrames(6));

    std::vector<int> codes;
    for (int code : f.server->output->codes()) {
        if (code == 6 || code == 7 || code == 14)
            codes.push_back(code);
    }
    codes.resize(17);
    // Markers around each frame; the media type again once the encoder's
    // output type changes.
    EXPECT_EQ(codes, (std::vector<int>{14, 6, 7, 14, 14, 7, 14, 14, 6, 7, 14, 14, 7, 14, 14, 7, 14}));
    const Bytes first = f.bodiesWithCode(7).at(0);
    ZRef<TLPVideoMessageFrameData> frame = decodeAs<TLPVideoMessageFrameData>(first);
    ASSERT_TRUE(frame);
    ZRef<ZBinaryDecoder> fields;
    ASSERT_EQ(ZBinaryDecoder::createWithBytes(first.data(), first.size(), fields), kZOK);
    uint32_t subtype = 0;
    ASSERT_EQ(fields->decodeUInt32(&subtype, 1, 0), kZOK);
    EXPECT_EQ(subtype, static_cast<uint32_t>(kZMediaTypeFormatZVS));
    EXPECT_TRUE(frame->expectsAck());
    EXPECT_EQ(frame->captureLatency(), 7);
    EXPECT_EQ(frame->encodeTime(), 1000);
    EXPECT_EQ(frame->totalTime(), 1007);
    EXPECT_TRUE(frame->hasQuality());
    EXPECT_FALSE(frame->hasBitRate());
    // The first step finds no blocked check and raises the quality.
    EXPECT_DOUBLE_EQ(frame->quality(), 0.55);
    ASSERT_TRUE(frame->encoderName() && frame->sourceName());
    EXPECT_STREQ(frame->encoderName()->UTF8String(), "FAKE");
    EXPECT_STREQ(frame->sourceName()->UTF8String(), "FAKE");
    EXPECT_EQ(frame->encoderValue(), 0);
    EXPECT_EQ(f.server->log.only({"quality "}), "quality 0.55");
    EXPECT_TRUE(f.failures().empty());
}

TEST(TLPVideoServerStartTest, AnAcknowledgementIsHandledAtOnceUnlessAMessageIsAheadOfIt) {
    Fixture f([](Fixture& f) { f.source->frames = 6; });
    f.clientInfo({1});
    f.startVideo({640, 480});
    ASSERT_TRUE(f.waitForFrames(5));
    ASSERT_TRUE(f.waitForFrameWaits(2));
    ASSERT_EQ(f.server->framesInFlight(), 5u);
    // Two acknowledgements open the window: the sixth frame goes out and
    // its write is held, with the video thread in it.
    f.server->output->holdWrites();
    f.ack();
    f.ack();
    ASSERT_TRUE(f.server->output->waitForHeldWrite());
    EXPECT_EQ(f.server->framesInFlight(), 4u);
    // Nothing ahead: handled while the video thread still writes.
    f.ack();
    EXPECT_EQ(f.server->framesInFlight(), 3u);
    // Behind a queued message it waits for its turn.
    ZRef<TLPVideoMessageClientHello> hello = TLPVideoMessageClientHello::init();
    f.send(*hello);
    f.ack();
    EXPECT_EQ(f.server->framesInFlight(), 3u);
    auto waitForServerInfos = [&](size_t count) {
        return f.server->output->waitUntil([&](const std::vector<Bytes>& bodies) {
            return static_cast<size_t>(std::count_if(bodies.begin(), bodies.end(), [](const Bytes& body) {
                       return RecordingOutput::codeOf(body) == 1;
                   })) >= count;
        });
    };
    f.server->output->releaseWrites();
    f.send(*hello);
    ASSERT_TRUE(waitForServerInfos(2));
    EXPECT_EQ(f.server->framesInFlight(), 2u);
    // Behind a message being handled, whose answer is held, too.
    f.server->output->holdWrites();
    f.send(*hello);
    ASSERT_TRUE(f.server->output->waitForHeldWrite());
    f.ack();
    EXPECT_EQ(f.server->framesInFlight(), 2u);
    f.server->output->releaseWrites();
    f.send(*hello);
    ASSERT_TRUE(waitForServerInfos(4));
    EXPECT_EQ(f.server->framesInFlight(), 1u);
    EXPECT_EQ(f.bodiesWithCode(7).size(), 6u);
    EXPECT_TRUE(f.failures().empty());
}

TEST(TLPVideoServerStartTest, AFramesMessagesLeaveInOneWrite) {
    // The markers, a new media type and the frame data of one frame go to
    // the channel together, each after its length, as one write.
    Fixture f([](Fixture& f) { f.source->frames = 2; });
    f.clientInfo({1});
    f.startVideo({640, 480});
    ASSERT_TRUE(f.waitForFrames(2));
    std::vector<std::vector<int>> frameWrites;
    for (const std::vector<int>& codes : f.server->output->writeCodes())
        if (std::find(codes.begin(), codes.end(), 7) != codes.end())
            frameWrites.push_back(codes);
    EXPECT_EQ(frameWrites, (std::vector<std::vector<int>>{{14, 6, 7, 14}, {14, 7, 14}}));
    EXPECT_TRUE(f.failures().empty());
}

TEST(TLPVideoServerStartTest, AStillFrameIsRepeatedWhileTheEncoderRefinesIt) {
    const struct {
        const char* name;
        EncoderTraits traits;
        size_t writes;
        const char* events;
    } cases[] = {
        {"pending H.264 frames: three repeats", EncoderTraits{.isH264 = true, .pendingFrames = 1}, 4,
         "write 1, write 1.01667, write 1.03333, write 1.05"},
        {"no pending frames: none", EncoderTraits{.isH264 = true}, 1, "write 1"},
        {"pending tiles: as long as they are pending", EncoderTraits{.isTileCodec = true, .hasPendingTiles = true}, 7,
         "write 1, write 1.01667, write 1.03333, write 1.05, write 1.06667, write 1.08333, write 1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f([&](Fixture& f) {
            if (c.traits.isTileCodec)
                f.server->tileTraits = c.traits;
            else
                f.server->encoders = {c.traits};
            f.source->subtypes = {kZMediaTypeRGBA, TLPVideoServer::kSubtypeSmooth};
            f.source->frames = 1;
        });
        f.clientInfo({1, 2}, {TLPVideoServer::kCapabilityNoHardwareH264});
        f.startVideo({640, 480}, c.traits.isTileCodec ? -1 : 0);
        ASSERT_TRUE(f.server->log.waitFor("write", c.writes));
        if (!c.traits.hasPendingTiles) {
            // Nothing more comes however long the loop waits.
            ASSERT_TRUE(f.waitForFrameWaits(20));
            EXPECT_EQ(f.server->log.only({"write"}), c.events);
        } else {
            const std::string events = f.server->log.only({"write"});
            EXPECT_EQ(events.substr(0, std::strlen(c.events)), c.events);
        }
    }
}

TEST(TLPVideoServerStartTest, AFrameAnnouncedDuringAnEmptyReadEndsTheFrameWait) {
    // Each frame is announced on the capture thread, without the module
    // lock, just after the loop found none and before it waits: the wait
    // must end at once, not run out, and the frame go out.
    Fixture f([](Fixture& f) { f.source->lateFrames = 3; });
    f.clientInfo({1});
    f.startVideo({640, 480});
    ASSERT_TRUE(f.waitForFrames(3));
    const std::string woken = "late frame, frame wait woken";
    EXPECT_EQ(f.server->log.only({"late frame", "frame wait"}).substr(0, 3 * woken.size() + 4),
              woken + ", " + woken + ", " + woken);
    EXPECT_EQ(f.server->log.count("write"), 3u);
    EXPECT_TRUE(f.failures().empty());
}

TEST(TLPVideoServerStartTest, ASourceThatAnnouncesItsFramesIsWaitedForNotAskedAgain) {
    // With nothing to repeat and the window open, the loop waits for the
    // source's announcement (or a message) instead of a frame wait's time.
    Fixture f([](Fixture& f) {
        f.source->announces = true;
        f.source->lateFrames = 3;
    });
    f.clientInfo({1});
    f.startVideo({640, 480});
    ASSERT_TRUE(f.waitForFrames(3));
    const std::string woken = "late frame, quiet frame wait woken";
    EXPECT_EQ(f.server->log.only({"late frame", "quiet frame wait", "frame wait"}).substr(0, 3 * woken.size() + 4),
              woken + ", " + woken + ", " + woken);
    EXPECT_EQ(f.server->log.count("frame wait"), 0u);
    EXPECT_EQ(f.server->log.count("write"), 3u);
    EXPECT_TRUE(f.failures().empty());
}

TEST(TLPVideoServerStartTest, TheSourcesStateChangeAndFailureReachTheLoop) {
    Fixture f([](Fixture& f) { f.source->frames = 1; });
    f.clientInfo({1});
    f.startVideo({640, 480});
    ASSERT_TRUE(f.waitForFrames(1));
    // A state change goes through the channel's run loop to the viewer.
    f.source->stateListeners().fire(ZSelectorArg(f.source.get()));
    ASSERT_TRUE(f.server->output->waitUntil([](const std::vector<Bytes>& bodies) {
        return std::any_of(bodies.begin(), bodies.end(),
                           [](const Bytes& body) { return RecordingOutput::codeOf(body) == 20; });
    }));
    // A failure the source reports ends the frame loop: the source is
    // started again after the first retry's wait.
    f.source->failureListeners().fire(ZSelectorArg(f.source.get()),
                                      ZSelectorArg(int64_t{TLPVideoServer::kErrVideoInFailed}),
                                      ZSelectorArg(ZString::constant("gone").get()));
    ASSERT_TRUE(f.server->log.waitFor("create source", 2));
    f.sync();
    EXPECT_EQ(f.server->log.only({"create source", "pause", "play"}),
              "create source 0, play 1, pause 0.5, play 0, create source 0, play 1");
    EXPECT_TRUE(f.failures().empty());
}
