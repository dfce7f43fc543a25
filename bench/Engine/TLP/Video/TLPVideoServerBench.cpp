// The video channel module on a private Xvfb:
//  - pointer latency: a move of the server's own mouse until the module has
//    written the position message (code 15), against the XInput 2 raw
//    motion event that a bare client of the server receives for the same
//    move (ratio_to_x_event); p50 and p95 in microseconds. The move goes
//    through the server's mouse device, not xdotool: the cursor monitor
//    leaves out the XTest device's moves, which are the agent's own input.
//  - hello to server info with every registered encoder created and
//    released by the hardware probes, against creating and releasing them
//    alone (ratio_to_probes).
#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientHello.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoServer.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "PlatformBackends/ArborMedia/Input/ZXvfbMouse.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Counts the module's messages by code; waits for a count.
class CountingOutput : public ZOutputStream {
public:
    ZResult write(const void* bytes, uint64_t length) override {
        ZByteBuffer reader(static_cast<const uint8_t*>(bytes), length);
        int64_t size = 0;
        ZRef<ZBinaryDecoder> decoder;
        uint8_t code = 0;
        if (reader.readVarint(&size).ok() &&
            ZBinaryDecoder::createWithBytes(reader.currentPointer(), reader.remaining(), decoder).ok() &&
            decoder->decodeUInt8(&code, 0, 0).ok()) {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_counts[code];
            m_changed.notify_all();
        }
        return kZOK;
    }
    int count(uint8_t code) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts[code];
    }
    bool waitFor(uint8_t code, int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_counts[code] >= count; });
    }

private:
    std::mutex m_lock;  // guards m_counts
    std::condition_variable m_changed;
    int m_counts[256] = {};
};

class BenchVideoServer : public TLPVideoServer {
public:
    static ZRef<BenchVideoServer> create() { return ZRef<BenchVideoServer>(new BenchVideoServer); }
    void start(TLPChannelParams* params) override {
        TLPVideoServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<CountingOutput> output{new CountingOutput};

protected:
    BenchVideoServer() : TLPVideoServer(nullptr) {}
};

std::vector<uint8_t> framedHello() {
    ZRef<TLPVideoMessageClientHello> hello = TLPVideoMessageClientHello::init();
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ZBenchRequire(hello->encodeWithCoder(*encoder), "hello encoded");
    ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
    ZBenchRequire(framed->writeVarint(static_cast<int64_t>(encoder->data()->length())), "hello framed");
    ZBenchRequire(framed->write(encoder->data()->bytes(), encoder->data()->length()), "hello framed");
    return std::vector<uint8_t>(framed->bytes(), framed->bytes() + framed->length());
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// The server, a mover, a bare raw-motion watcher and a module whose cursor
// monitor is the registry's.
class Scene {
public:
    static Scene& shared() {
        static Scene scene;
        return scene;
    }

    // One move: the seconds until the bare client saw it and until the
    // module wrote its position.
    void move(double& xEvent, double& module) {
        const int before = m_server->output->count(15);
        m_step = (m_step + 1) % 200;
        const double start = now();
        m_mouse.moveTo(100 + m_step, 100 + m_step % 7);
        xEvent = awaitRawMotion() - start;
        ZBenchRequire(m_server->output->waitFor(15, before + 1) ? 0 : -2, "position written");
        module = now() - start;
    }

private:
    ~Scene() {
        m_server->stop();
        m_loop->stop();
        m_loopThread.join();
    }
    Scene() {
        std::string why;
        if (!m_display.start(why)) {
            std::fprintf(stderr, "Xvfb could not start: %s\n", why.c_str());
            std::abort();
        }
        m_display.exportDisplay();
        m_moverConnection = XOpenDisplay(m_display.name().c_str());
        m_watcher = XOpenDisplay(m_display.name().c_str());
        ZBenchRequire(m_moverConnection && m_watcher ? 0 : -1, "X connections");
        ZBenchRequire(m_mouse.open(m_moverConnection) ? 0 : -1, "server mouse");
        int opcode = 0, event = 0, error = 0;
        ZBenchRequire(XQueryExtension(m_watcher, "XInputExtension", &opcode, &event, &error) ? 0 : -1, "XInput");
        m_xiOpcode = opcode;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(m_watcher, DefaultRootWindow(m_watcher), &mask, 1);
        XSync(m_watcher, False);

        m_params = TLPServerParams::create();
        m_params->usesDisplayManager = false;
        m_server = BenchVideoServer::create();
        // The monitor's news reaches the module through the channel's run loop.
        m_server->start(TLPChannelParams::create(m_params.get(), 5, nullptr, nullptr, m_loop.get()).get());
        m_server->setMouseMonitor(nullptr);
        m_server->startCursorUpdates();
        // Hello starts the module's thread and the cursor goes out; moves
        // until the monitor's watch reports them.
        const std::vector<uint8_t> hello = framedHello();
        m_server->receiveData(5, hello.data(), hello.size());
        for (int attempt = 0; attempt < 100 && m_server->output->count(15) == 0; ++attempt) {
            m_mouse.moveTo(50 + attempt, 50);
            (void)m_server->output->waitFor(15, 1);  // checked by the loop
        }
        ZBenchRequire(m_server->output->count(15) > 0 ? 0 : -2, "monitor reports moves");
        drainWatcher();
    }

    void drainWatcher() {
        XSync(m_watcher, False);
        while (XPending(m_watcher) > 0) {
            XEvent event;
            XNextEvent(m_watcher, &event);
        }
    }

    // The time the next raw motion arrives at the bare client.
    double awaitRawMotion() {
        const double deadline = now() + 5;
        for (;;) {
            while (XPending(m_watcher) > 0) {
                XEvent event;
                XNextEvent(m_watcher, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type == GenericEvent && cookie->extension == m_xiOpcode && cookie->evtype == XI_RawMotion)
                    return now();
            }
            const double left = deadline - now();
            ZBenchRequire(left > 0 ? 0 : -2, "raw motion seen in time");
            pollfd fd{ConnectionNumber(m_watcher), POLLIN, 0};
            (void)poll(&fd, 1, static_cast<int>(left * 1000) + 1);  // readiness only: the loop reads
        }
    }

    ZXvfbServer m_display;
    ZRef<ZRunLoop> m_loop = ZRunLoop::create();
    std::thread m_loopThread{[loop = m_loop] { (void)loop->run(); }};  // runs until the program ends
    Display* m_moverConnection = nullptr;
    Display* m_watcher = nullptr;
    ZXvfbMouse m_mouse;
    int m_xiOpcode = 0;
    int m_step = 0;
    ZRef<TLPServerParams> m_params;
    ZRef<BenchVideoServer> m_server;
};

void BM_PointerMoveToPosition(benchmark::State& state) {
    Scene& scene = Scene::shared();
    std::vector<double> ours, bare;
    for (auto _ : state) {
        double xEvent = 0, module = 0;
        scene.move(xEvent, module);
        bare.push_back(xEvent * 1e6);
        ours.push_back(module * 1e6);
        state.SetIterationTime(module);
    }
    state.counters["p50_us"] = percentile(ours, 0.5);
    state.counters["p95_us"] = percentile(ours, 0.95);
    state.counters["x_event_p50_us"] = percentile(bare, 0.5);
    state.counters["x_event_p95_us"] = percentile(bare, 0.95);
    state.counters["ratio_to_x_event"] = percentile(ours, 0.5) / std::max(percentile(bare, 0.5), 1e-3);
}
BENCHMARK(BM_PointerMoveToPosition)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_HelloToServerInfo(benchmark::State& state) {
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->usesDisplayManager = false;
    ZRef<BenchVideoServer> server = BenchVideoServer::create();
    server->start(TLPChannelParams::create(params.get(), 5, nullptr, nullptr, nullptr).get());
    const std::vector<uint8_t> hello = framedHello();
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    const int64_t encoders = factory->implementationCount(true, ZMediaTransform::VideoEncoder::kClassName);
    double helloSeconds = 0, probeSeconds = 0;
    int answered = 0;
    for (auto _ : state) {
        double start = now();
        server->receiveData(5, hello.data(), hello.size());
        ZBenchRequire(server->output->waitFor(1, ++answered) ? 0 : -2, "server info written");
        helloSeconds += now() - start;
        // The peer: both probes' creations and releases alone.
        start = now();
        for (int probe = 0; probe < 2; ++probe) {
            for (int64_t i = 0; i < encoders; ++i)
                benchmark::DoNotOptimize(factory->createInstance(true, ZMediaTransform::VideoEncoder::kClassName, i));
        }
        probeSeconds += now() - start;
    }
    server->stop();
    state.counters["encoders"] = static_cast<double>(encoders);
    state.counters["hello_us"] = helloSeconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["probes_us"] = probeSeconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["ratio_to_probes"] = helloSeconds / std::max(probeSeconds, 1e-9);
}
BENCHMARK(BM_HelloToServerInfo)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
