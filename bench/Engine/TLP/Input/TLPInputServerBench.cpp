// The input channel module on a private Xvfb, injecting through XTest with
// positions mapped by the RandR display manager:
//  - latency from a framed message handed to the module to the core event a
//    bare client selecting on the root window receives, for a mouse move and
//    for a key press; p50 and p95 in microseconds, against xdotool doing the
//    same (`xdotool mousemove X Y`, `xdotool keydown a`) from its start to
//    the same event (ratio_to_xdotool).
//  - a burst of mouse moves through the channel in one read, events per
//    second, against the same moves as plain XTest calls each synced with
//    the server, as the injector does (ratio_to_xtest).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/System/ZFakeWindow.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Input/TLPInputServer.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageKeyboard.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageMouse.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageSetDisplay.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "PlatformBackends/ArborMedia/Displays/TLDisplayManagerX11.h"
#include "PlatformBackends/ArborMedia/Input/ZSystemEventInjectionX11.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// Takes every write.
class NullOutput : public ZOutputStream {
public:
    ZResult write(const void*, uint64_t) override { return kZOK; }
};

class BenchInputServer : public TLPInputServer {
public:
    static ZRef<BenchInputServer> create() { return ZRef<BenchInputServer>(new BenchInputServer); }
    void start(TLPChannelParams* params) override {
        TLPInputServer::start(params);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    ZRef<NullOutput> output{new NullOutput};

protected:
    BenchInputServer() : TLPInputServer(nullptr) {}
};

// The message's body with its varint length, appended.
void appendFramed(std::vector<uint8_t>& stream, MDataCoding& message) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ZBenchRequire(message.encodeWithCoder(*encoder), "message encoded");
    ZRef<ZWriteByteBuffer> framed = ZWriteByteBuffer::create();
    ZBenchRequire(framed->writeVarint(static_cast<int64_t>(encoder->data()->length())), "message framed");
    ZBenchRequire(framed->write(encoder->data()->bytes(), encoder->data()->length()), "message framed");
    stream.insert(stream.end(), framed->bytes(), framed->bytes() + framed->length());
}

std::vector<uint8_t> mouseMove(double x, double y) {
    ZRef<TLPInputMessageMouse> mouse = TLPInputMessageMouse::init();
    mouse->setX(x);
    mouse->setY(y);
    std::vector<uint8_t> stream;
    appendFramed(stream, *mouse);
    return stream;
}

std::vector<uint8_t> key(int32_t keysym, bool isDown) {
    ZRef<TLPInputMessageKeyboard> message = TLPInputMessageKeyboard::init();
    message->setKeySymbol(keysym);
    message->setIsDown(isDown ? 1 : 0);
    std::vector<uint8_t> stream;
    appendFramed(stream, *message);
    return stream;
}

// The server, a bare client watching the root window, an XTest client for the
// peer, and the module on the display's main monitor.
class Scene {
public:
    static Scene& shared() {
        static Scene scene;
        return scene;
    }

    enum class Event { kMotion = MotionNotify, kKeyPress = KeyPress };

    // Feeds the module the bytes: the seconds until the event came.
    double throughModule(const std::vector<uint8_t>& bytes, Event kind) {
        drainWatcher();
        const double start = now();
        m_module->receiveData(6, bytes.data(), bytes.size());
        return awaitEvent(kind) - start;
    }
    // Runs xdotool with the arguments: the seconds until the event came.
    double throughXdotool(const std::vector<std::string>& arguments, Event kind) {
        drainWatcher();
        const double start = now();
        const pid_t pid = spawnXdotool(arguments);
        const double seen = awaitEvent(kind) - start;
        awaitXdotool(pid);
        return seen;
    }
    // Runs xdotool with the arguments to its end.
    void runXdotool(const std::vector<std::string>& arguments) { awaitXdotool(spawnXdotool(arguments)); }
    // Moves through the module in one read; seconds for the whole burst.
    double burstThroughModule(const std::vector<uint8_t>& burst) {
        const double start = now();
        m_module->receiveData(6, burst.data(), burst.size());
        return now() - start;
    }
    // The same moves as XTest calls, each synced; seconds.
    double burstThroughXTest(int count) {
        const double start = now();
        for (int i = 0; i < count; ++i) {
            XTestFakeMotionEvent(m_xtest, -1, 100 + i % 500, 100 + i % 300, CurrentTime);
            XSync(m_xtest, False);
        }
        return now() - start;
    }

private:
    ~Scene() {
        m_module->stop();
        m_module = nullptr;
        XCloseDisplay(m_watcher);
        XCloseDisplay(m_xtest);
    }
    Scene() {
        std::string why;
        if (!m_display.start(why)) {
            std::fprintf(stderr, "Xvfb could not start: %s\n", why.c_str());
            std::abort();
        }
        m_display.exportDisplay();
        m_watcher = XOpenDisplay(m_display.name().c_str());
        m_xtest = XOpenDisplay(m_display.name().c_str());
        ZBenchRequire(m_watcher && m_xtest ? 0 : -1, "X connections");
        // Core events on the root window: XTest's fake events and xdotool's
        // pointer warps both reach it.
        XSelectInput(m_watcher, DefaultRootWindow(m_watcher), PointerMotionMask | KeyPressMask);
        XSync(m_watcher, False);

        m_params = TLPServerParams::create();
        ZRef<TLDisplayManagerX11> manager = TLDisplayManagerX11::createWithDisplay(m_display.name().c_str(), nullptr);
        ZBenchRequire(manager && manager->currentConfig() ? 0 : -1, "display manager");
        const uint32_t main = manager->currentConfig()->mainDisplay();
        m_params->setDisplayManager(manager);
        m_params->setSystemEventInjector(ZSystemEventInjectionX11::createWithDisplayName(m_display.name()));
        m_module = BenchInputServer::create();
        m_module->start(TLPChannelParams::create(m_params.get(), 6, nullptr, nullptr, nullptr).get());
        ZRef<TLPInputMessageSetDisplay> display = TLPInputMessageSetDisplay::init();
        display->setDisplayId(main);
        std::vector<uint8_t> bytes;
        appendFramed(bytes, *display);
        m_module->receiveData(6, bytes.data(), bytes.size());
        // The injector opens its connection on first use: once, untimed.
        (void)throughModule(mouseMove(1, 1), Event::kMotion);  // the first figure is the set-up's
    }

    static pid_t spawnXdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> words = {"/usr/bin/xdotool"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ZBenchRequire(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? 0 : -1, "xdotool");
        return pid;
    }
    static void awaitXdotool(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        ZBenchRequire(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1, "xdotool exit");
    }

    void drainWatcher() {
        XSync(m_watcher, False);
        while (XPending(m_watcher) > 0) {
            XEvent event;
            XNextEvent(m_watcher, &event);
        }
    }

    // The time the next event of the kind arrives at the bare client.
    double awaitEvent(Event kind) {
        const double deadline = now() + 5;
        for (;;) {
            while (XPending(m_watcher) > 0) {
                XEvent event;
                XNextEvent(m_watcher, &event);
                if (event.type == static_cast<int>(kind))
                    return now();
            }
            const double left = deadline - now();
            ZBenchRequire(left > 0 ? 0 : -2, "event seen in time");
            pollfd fd{ConnectionNumber(m_watcher), POLLIN, 0};
            (void)poll(&fd, 1, static_cast<int>(left * 1000) + 1);  // readiness only: the loop reads
        }
    }

    ZXvfbServer m_display;
    Display* m_watcher = nullptr;
    Display* m_xtest = nullptr;
    ZRef<TLPServerParams> m_params;
    ZRef<BenchInputServer> m_module;
};

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& peer) {
    state.counters["p50_us"] = percentile(ours, 0.5);
    state.counters["p95_us"] = percentile(ours, 0.95);
    state.counters["xdotool_p50_us"] = percentile(peer, 0.5);
    state.counters["xdotool_p95_us"] = percentile(peer, 0.95);
    state.counters["ratio_to_xdotool"] = percentile(ours, 0.5) / std::max(percentile(peer, 0.5), 1e-3);
}

void BM_MouseMoveToXEvent(benchmark::State& state) {
    Scene& scene = Scene::shared();
    std::vector<double> ours, peer;
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 200;
        const double module = scene.throughModule(mouseMove(100 + step, 200), Scene::Event::kMotion);
        ours.push_back(module * 1e6);
        peer.push_back(scene.throughXdotool({"mousemove", std::to_string(400 + step), "300"}, Scene::Event::kMotion) * 1e6);
        state.SetIterationTime(module);
    }
    report(state, ours, peer);
}
BENCHMARK(BM_MouseMoveToXEvent)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_KeyToXEvent(benchmark::State& state) {
    Scene& scene = Scene::shared();
    std::vector<double> ours, peer;
    const std::vector<uint8_t> up = key('a', false);
    const std::vector<uint8_t> down = key('a', true);
    for (auto _ : state) {
        const double module = scene.throughModule(down, Scene::Event::kKeyPress);
        ours.push_back(module * 1e6);
        (void)scene.burstThroughModule(up);  // the release, untimed
        peer.push_back(scene.throughXdotool({"keydown", "a"}, Scene::Event::kKeyPress) * 1e6);
        scene.runXdotool({"keyup", "a"});  // the release, untimed
        state.SetIterationTime(module);
    }
    report(state, ours, peer);
}
BENCHMARK(BM_KeyToXEvent)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_MouseMoveBurst(benchmark::State& state) {
    Scene& scene = Scene::shared();
    const int count = static_cast<int>(state.range(0));
    std::vector<uint8_t> burst;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> move = mouseMove(100 + i % 500, 100 + i % 300);
        burst.insert(burst.end(), move.begin(), move.end());
    }
    double module = 0, xtest = 0;
    for (auto _ : state) {
        const double seconds = scene.burstThroughModule(burst);
        module += seconds;
        xtest += scene.burstThroughXTest(count);
        state.SetIterationTime(seconds);
    }
    const double events = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["events_per_s"] = events / std::max(module, 1e-9);
    state.counters["xtest_events_per_s"] = events / std::max(xtest, 1e-9);
    state.counters["ratio_to_xtest"] = (events / std::max(module, 1e-9)) / (events / std::max(xtest, 1e-9));
}
BENCHMARK(BM_MouseMoveBurst)->Arg(1000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
