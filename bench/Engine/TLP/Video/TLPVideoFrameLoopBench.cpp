// The video frame loop on a private Xvfb at 1920 x 1080, with the polled
// capture source and the tile codec the registry gives, and a viewer that
// acknowledges every frame at once. Three scenes, painted one step at a
// time by the benchmark: a text window that scrolls a line per step, a
// detailed picture that moves 8 pixels per step, and an idle screen.
//
// Counters: frames per second (fps), p50 and p95 of the frames' capture
// latency plus encoding time (field 12, microseconds), bytes per frame
// message, the video thread's CPU time per frame, and, on the very same
// frames, the CPU time spent inside the capture source's and the encoder's
// own calls (alone_cpu_us_per_frame: the capture and encoder run alone);
// ratio_to_alone is their ratio, so the loop's own overhead is
// ratio_to_alone - 1. The viewer's acknowledgements are decoded on the
// video thread (in its writes) and count as loop. The polled source hands
// out a sample at every read, changed or not, so the loop sends frames as
// fast as the viewer acknowledges them, idle screen included: cpu_ms_per_s
// is the video thread's CPU per second.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Capture/MVideoInScreenCapture.h"
#include "ArborMedia/Capture/ZVideoIn.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/ScreenEncoder/MTLPEncoderInterfaces.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientHello.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameAck.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageFrameData.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageStartVideo.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoServer.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZBenchXvfbScreen.h"

namespace {

enum Scene { kScroll = 0, kPicture = 1, kIdle = 2 };
constexpr int kSteps = 60;
// How long a step waits for its frame, and an idle step lasts.
constexpr double kStepLimit = 0.25;
constexpr double kIdleStep = 1.0 / 60.0;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

std::vector<uint8_t> framedBody(MDataCoding& message) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ZBenchRequire(message.encodeWithCoder(*encoder), "message encoded");
    ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
    ZBenchRequire(framed->writeVarint(static_cast<int64_t>(encoder->data()->length())), "message framed");
    ZBenchRequire(framed->write(encoder->data()->bytes(), encoder->data()->length()), "message framed");
    return std::vector<uint8_t>(framed->bytes(), framed->bytes() + framed->length());
}

class FrameLoopServer;

// The viewer: records each frame message and acknowledges it at once.
class AcknowledgingOutput : public ZOutputStream {
public:
    ZResult write(const void* bytes, uint64_t length) override;

    int frames() {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(m_totals.size());
    }
    // Waits up to the seconds for more than count frames.
    bool waitForMore(int count, double seconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return static_cast<int>(m_totals.size()) > count; });
    }
    // The field-12 times and message sizes from the frame given on.
    void take(int from, std::vector<double>& totals, std::vector<double>& sizes) {
        std::lock_guard<std::mutex> guard(m_lock);
        totals.insert(totals.end(), m_totals.begin() + from, m_totals.end());
        sizes.insert(sizes.end(), m_sizes.begin() + from, m_sizes.end());
    }

    // Waits for the answers to more than count hellos.
    bool waitForAnswers(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_answers > count; });
    }
    int answers() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_answers;
    }

    FrameLoopServer* server = nullptr;  // set once before video starts

private:
    static constexpr uint8_t kServerInfoCode = 1;
    int m_answers = 0;
    std::mutex m_lock;  // guards the lists
    std::condition_variable m_changed;
    std::vector<double> m_totals;
    std::vector<double> m_sizes;
};

double threadCPUSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time of the video thread: in all, and inside the capture source's and
// the encoder's calls. Written by the video thread, read between phases.
struct CPUShares {
    std::atomic<double> inside{0};
    std::atomic<double> threadNow{0};  // the video thread's CPU at its last call
    void add(double start) {
        const double end = threadCPUSeconds();
        inside = inside + (end - start);
        threadNow = end;
    }
};
CPUShares s_shares;

// The registry's capture source with its reads timed.
class TimedSource : public ZVideoIn {
public:
    static constexpr char kClassName[] = "TimedSource";
    ZClassName className() const override { return kClassName; }
    explicit TimedSource(ZRef<ZObject> inner) : m_object(std::move(inner)), m_inner(ZConformsTo<ZVideoIn>(m_object.get())) {}
    void* conformsTo(ZClassName name) override {
        if (name == ZVideoIn::kClassName || name == kClassName)
            return static_cast<ZVideoIn*>(this);
        void* found = m_object->conformsTo(name);
        return found ? found : ZVideoIn::conformsTo(name);
    }
    ZRef<ZArray> outputTypes() override { return m_inner->outputTypes(); }
    ZResult setOutputType(ZMediaType* type) override { return m_inner->setOutputType(type); }
    ZRef<ZMediaType> outputType() override { return m_inner->outputType(); }
    ZResult setPlayState(int32_t state) override { return m_inner->setPlayState(state); }
    ZRef<ZString> methodName() override { return m_inner->methodName(); }
    ZResult readSample(ZRef<ZMediaSample>& sample, uint8_t& flag) override {
        const double start = threadCPUSeconds();
        const ZResult result = m_inner->readSample(sample, flag);
        s_shares.add(start);
        return result;
    }

private:
    ZRef<ZObject> m_object;
    ZRef<ZVideoIn> m_inner;
};

// The registry's tile codec with its writes and reads timed.
class TimedEncoder : public ZMediaTransform {
public:
    static constexpr char kClassName[] = "TimedEncoder";
    ZClassName className() const override { return kClassName; }
    explicit TimedEncoder(ZRef<ZObject> inner)
        : m_object(std::move(inner)), m_inner(ZConformsTo<ZMediaTransform>(m_object.get())) {}
    void* conformsTo(ZClassName name) override {
        if (name == ZMediaTransform::kClassName || name == MMediaDest::kClassName ||
            name == MMediaSourcePull::kClassName || name == kClassName)
            return ZMediaTransform::conformsTo(name == kClassName ? ZMediaTransform::kClassName : name);
        void* found = m_object->conformsTo(name);
        return found ? found : ZMediaTransform::conformsTo(name);
    }
    ZRef<ZString> codecName() const override { return m_inner->codecName(); }
    ZResult setSourceType(ZMediaType* type) override { return m_inner->setSourceType(type); }
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override {
        const double start = threadCPUSeconds();
        const ZResult result = m_inner->writeSample(sample, options);
        s_shares.add(start);
        return result;
    }
    ZRef<ZMediaSample> readSample() override {
        const double start = threadCPUSeconds();
        ZRef<ZMediaSample> sample = m_inner->readSample();
        s_shares.add(start);
        return sample;
    }
    ZRef<ZArray> outputTypes() override { return m_inner->outputTypes(); }
    ZRef<ZMediaType> outputType() override { return m_inner->outputType(); }
    ZResult setOutputType(ZMediaType* type) override { return m_inner->setOutputType(type); }

private:
    ZRef<ZObject> m_object;
    ZRef<ZMediaTransform> m_inner;
};

class FrameLoopServer : public TLPVideoServer {
public:
    static ZRef<FrameLoopServer> create() { return ZRef<FrameLoopServer>(new FrameLoopServer); }
    void start(TLPChannelParams* params) override {
        TLPVideoServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<AcknowledgingOutput> output{new AcknowledgingOutput};

protected:
    FrameLoopServer() : TLPVideoServer(nullptr) {}

    ZRef<ZObject> createVideoInAtIndex(int64_t index) override {
        ZRef<ZObject> inner = TLPVideoServer::createVideoInAtIndex(index);
        return inner ? ZRef<ZObject>(new TimedSource(inner)) : nullptr;
    }
    ZRef<ZObject> createTileEncoder() override {
        ZRef<ZObject> inner = TLPVideoServer::createTileEncoder();
        return inner ? ZRef<ZObject>(new TimedEncoder(inner)) : nullptr;
    }
};

ZResult AcknowledgingOutput::write(const void* bytes, uint64_t length) {
    ZByteBuffer reader(static_cast<const uint8_t*>(bytes), length);
    int64_t size = 0;
    ZRef<ZBinaryDecoder> decoder;
    uint8_t code = 0;
    if (reader.readVarint(&size).failed() ||
        ZBinaryDecoder::createWithBytes(reader.currentPointer(), reader.remaining(), decoder).failed() ||
        decoder->decodeUInt8(&code, 0, 0).failed())
        return kZOK;
    if (code == kServerInfoCode) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_answers;
        m_changed.notify_all();
        return kZOK;
    }
    if (code != TLPVideoMessageFrameData::kCode)
        return kZOK;
    int64_t total = 0;
    ZBenchRequire(decoder->decodeInt64(&total, 12, 0), "field 12");
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_totals.push_back(static_cast<double>(total));
        m_sizes.push_back(static_cast<double>(size));
        m_changed.notify_all();
    }
    // The module has its lock released while it writes.
    static const std::vector<uint8_t> ack = [] {
        ZRef<TLPVideoMessageFrameAck> message = TLPVideoMessageFrameAck::init();
        return framedBody(*message);
    }();
    server->receiveData(5, ack.data(), ack.size());
    return kZOK;
}

// Paints the scenes on the shared screen.
class Painter {
public:
    explicit Painter(Display* connection) : m_connection(connection) {
        const int screen = DefaultScreen(m_connection);
        m_gc = XCreateGC(m_connection, DefaultRootWindow(m_connection), 0, nullptr);
        m_font = XLoadQueryFont(m_connection, "fixed");
        if (m_font)
            XSetFont(m_connection, m_gc, m_font->fid);
        // A detailed picture: smooth shading with fine texture, like a photo.
        m_picture = XCreateImage(m_connection, DefaultVisual(m_connection, screen), DefaultDepth(m_connection, screen),
                                 ZPixmap, 0, nullptr, kPictureWidth, kPictureHeight, 32, 0);
        m_picture->data = static_cast<char*>(std::malloc(static_cast<size_t>(m_picture->bytes_per_line) * kPictureHeight));
        for (int y = 0; y < kPictureHeight; ++y) {
            for (int x = 0; x < kPictureWidth; ++x) {
                const int r = (x / 3 + ((x * y) >> 9)) & 255, g = (y / 2 + (x ^ y) % 13) & 255,
                          b = ((x + y) / 4 + (x * 7 + y * 3) % 9) & 255;
                XPutPixel(m_picture, x, y, static_cast<unsigned long>((r << 16) | (g << 8) | b));
            }
        }
    }
    ~Painter() {
        XDestroyImage(m_picture);
        if (m_font)
            XFreeFont(m_connection, m_font);
        XFreeGC(m_connection, m_gc);
    }

    void step(Scene scene) {
        const Window root = DefaultRootWindow(m_connection);
        ++m_step;
        if (scene == kScroll) {
            // A text area of 1200 x 800 scrolls up one 16-pixel line.
            XCopyArea(m_connection, root, root, m_gc, 100, 116, 1200, 784, 100, 100);
            XSetForeground(m_connection, m_gc, 0xffffff);
            XFillRectangle(m_connection, root, m_gc, 100, 884, 1200, 16);
            XSetForeground(m_connection, m_gc, 0x202020);
            char line[160];
            const int n = std::snprintf(line, sizeof line,
                                        "%05d  the quick brown fox jumps over the lazy dog; int value = %d * %d;",
                                        m_step, m_step * 37, m_step % 97);
            XDrawString(m_connection, root, m_gc, 108, 897, line, n);
        } else if (scene == kPicture) {
            const int x = 200 + (m_step * 8) % 800;
            XSetForeground(m_connection, m_gc, 0x3366aa);
            XFillRectangle(m_connection, root, m_gc, x - 8, 200, 8, kPictureHeight);
            XPutImage(m_connection, root, m_gc, m_picture, 0, 0, x, 200, kPictureWidth, kPictureHeight);
        }
        XSync(m_connection, False);
    }

private:
    static constexpr int kPictureWidth = 640;
    static constexpr int kPictureHeight = 480;
    Display* m_connection;
    GC m_gc;
    XFontStruct* m_font = nullptr;
    XImage* m_picture = nullptr;
    int m_step = 0;
};

// The module showing the screen to the acknowledging viewer, once per
// program.
class FrameLoop {
public:
    static FrameLoop& shared() {
        static FrameLoop loop;
        return loop;
    }
    FrameLoopServer& server() { return *m_server; }

    // Starts video and waits for its first frame.
    void startVideo() {
        const int before = m_server->output->frames();
        send(m_start);
        ZBenchRequire(m_server->output->waitForMore(before, 10) ? 0 : -2, "first frame");
    }
    // Stops video; once hello is answered the stop has been handled.
    void stopVideo() {
        const int answers = m_server->output->answers();
        send(m_stop);
        send(m_hello);
        ZBenchRequire(m_server->output->waitForAnswers(answers) ? 0 : -2, "video stopped");
    }

private:
    FrameLoop() {
        ZBenchXvfbScreen& screen = ZBenchXvfbScreen::shared();
        (void)screen;  // started first: the module and the capture find it through DISPLAY
        m_params = TLPServerParams::create();
        m_server = FrameLoopServer::create();
        m_server->output->server = m_server.get();
        m_server->start(TLPChannelParams::create(m_params.get(), 5, nullptr, nullptr, m_loop.get()).get());
        ZRef<TLPVideoMessageClientInfo> info = TLPVideoMessageClientInfo::init();
        info->setFormats({TLPVideoServer::kFormatTileCodec});
        info->setFeatures({TLPVideoServer::kCapabilityNoCursor});
        send(framedBody(*info));
        ZRef<TLPVideoMessageStartVideo> start = TLPVideoMessageStartVideo::init();
        ZRef<TLDisplayManager> displays = TLDisplayManager::create();
        ZBenchRequire(displays && displays->currentConfig() ? 0 : -1, "displays");
        start->setDisplayId(displays->currentConfig()->mainDisplay());
        start->setSourceRect(ZIntRect{0, 0, ZBenchXvfbScreen::kWidth, ZBenchXvfbScreen::kHeight});
        start->setDestinationSize(ZIntSize{ZBenchXvfbScreen::kWidth, ZBenchXvfbScreen::kHeight});
        m_start = framedBody(*start);
        ZRef<ZBinaryEncoder> stop = ZBinaryEncoder::create();
        ZBenchRequire(stop->encodeUInt8(5, 0), "stop encoded");
        ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
        ZBenchRequire(framed->writeVarint(static_cast<int64_t>(stop->data()->length())), "stop framed");
        ZBenchRequire(framed->write(stop->data()->bytes(), stop->data()->length()), "stop framed");
        m_stop.assign(framed->bytes(), framed->bytes() + framed->length());
        ZRef<TLPVideoMessageClientHello> hello = TLPVideoMessageClientHello::init();
        m_hello = framedBody(*hello);
    }
    void send(const std::vector<uint8_t>& bytes) { m_server->receiveData(5, bytes.data(), bytes.size()); }

    ~FrameLoop() {
        m_server->stop();
        m_loop->stop();
        m_loopThread.join();
    }

    ZRef<ZRunLoop> m_loop = ZRunLoop::create();
    std::thread m_loopThread{[loop = m_loop] { (void)loop->run(); }};  // runs until the program ends
    ZRef<TLPServerParams> m_params;
    ZRef<FrameLoopServer> m_server;
    std::vector<uint8_t> m_start, m_stop, m_hello;
};

void BM_FrameLoop1080p(benchmark::State& state) {
    const Scene scene = static_cast<Scene>(state.range(0));
    FrameLoop& loop = FrameLoop::shared();
    Painter painter(ZBenchXvfbScreen::shared().connection());
    std::vector<double> totals, sizes;
    double loopSeconds = 0, threadCPU = 0, insideCPU = 0;
    int loopFrames = 0;
    for (auto _ : state) {
        // Each step painted, then its frame awaited.
        loop.startVideo();
        const int first = loop.server().output->frames();
        const double insideBefore = s_shares.inside, threadBefore = s_shares.threadNow;
        const double start = now();
        for (int step = 0; step < kSteps; ++step) {
            const int before = loop.server().output->frames();
            painter.step(scene);
            if (scene == kIdle)
                std::this_thread::sleep_for(std::chrono::duration<double>(kIdleStep));  // the idle screen's pace
            else
                (void)loop.server().output->waitForMore(before, kStepLimit);  // a missed frame shows in fps
        }
        const double elapsed = now() - start;
        const int last = loop.server().output->frames();
        const double insideAfter = s_shares.inside, threadAfter = s_shares.threadNow;
        loopSeconds += elapsed;
        threadCPU += threadAfter - threadBefore;
        insideCPU += insideAfter - insideBefore;
        loopFrames += last - first;
        loop.server().output->take(first, totals, sizes);
        state.SetIterationTime(elapsed);
        loop.stopVideo();
    }
    state.counters["fps"] = loopFrames / std::max(loopSeconds, 1e-9);
    state.counters["p50_us"] = percentile(totals, 0.5);
    state.counters["p95_us"] = percentile(totals, 0.95);
    double bytes = 0;
    for (double size : sizes)
        bytes += size;
    state.counters["bytes_per_frame"] = sizes.empty() ? 0 : bytes / static_cast<double>(sizes.size());
    state.counters["cpu_ms_per_s"] = threadCPU * 1e3 / std::max(loopSeconds, 1e-9);
    const double ours = threadCPU / std::max(loopFrames, 1), theirs = insideCPU / std::max(loopFrames, 1);
    state.counters["cpu_us_per_frame"] = ours * 1e6;
    state.counters["alone_cpu_us_per_frame"] = theirs * 1e6;
    state.counters["ratio_to_alone"] = ours / std::max(theirs, 1e-12);
}
BENCHMARK(BM_FrameLoop1080p)
    ->ArgName("scroll_picture_idle")
    ->Arg(kScroll)
    ->Arg(kPicture)
    ->Arg(kIdle)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
