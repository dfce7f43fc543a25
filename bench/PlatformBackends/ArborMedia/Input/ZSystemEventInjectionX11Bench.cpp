// Call-to-event latency of the XTest injector on a private Xvfb, seen by a
// client with a window under the pointer: a move and a key (press and
// release), against a bare XTest request plus flush on a connection of its
// own (ratio_to_xtest) and against xdotool (ratio_to_xdotool); and 100
// characters of text, some off the keymap, against `xdotool type --delay 0`.
// Each iteration runs every side once, so machine noise falls on all alike;
// p50 and p95 are counters in microseconds.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "PlatformBackends/ArborMedia/Input/ZSystemEventInjectionX11.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One server, an observing window over the whole screen with the focus, and
// DISPLAY pointing at the server for xdotool.
class Desk {
public:
    static Desk& shared() {
        static Desk desk;
        return desk;
    }
    Display* observer() const { return m_observer; }
    Display* bare() const { return m_bare; }
    ZSystemEventInjectionX11* injector() const { return m_injector.get(); }

    // Waits (up to 5 s) until the observer has seen count events of the type.
    void await(int type, int count) {
        const double deadline = now() + 5;
        int seen = 0;
        while (seen < count) {
            while (XPending(m_observer) > 0 && seen < count) {
                XEvent event;
                XNextEvent(m_observer, &event);
                if (event.type == type)
                    ++seen;
            }
            if (seen >= count)
                break;
            const double left = deadline - now();
            ZBenchRequire(left > 0 ? 0 : -2, "event seen in time");
            pollfd fd{ConnectionNumber(m_observer), POLLIN, 0};
            (void)poll(&fd, 1, static_cast<int>(left * 1000) + 1);  // readiness only: the loop reads
        }
    }
    void drain() {
        XSync(m_observer, False);
        while (XPending(m_observer) > 0) {
            XEvent event;
            XNextEvent(m_observer, &event);
        }
    }

private:
    Desk() {
        std::string why;
        if (!m_server.start(why)) {
            std::fprintf(stderr, "Xvfb could not start: %s\n", why.c_str());
            std::abort();
        }
        m_server.exportDisplay();
        m_observer = XOpenDisplay(m_server.name().c_str());
        m_bare = XOpenDisplay(m_server.name().c_str());
        ZBenchRequire(m_observer && m_bare ? 0 : -1, "connections");
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = PointerMotionMask | KeyPressMask | KeyReleaseMask;
        Window window = XCreateWindow(m_observer, DefaultRootWindow(m_observer), 0, 0, 1920, 1080, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(m_observer, window);
        XSync(m_observer, False);
        XSetInputFocus(m_observer, window, RevertToParent, CurrentTime);
        XSync(m_observer, False);
        m_injector = ZSystemEventInjectionX11::createWithDisplayName(m_server.name());
    }

    ZXvfbServer m_server;
    Display* m_observer = nullptr;
    Display* m_bare = nullptr;
    ZRef<ZSystemEventInjectionX11> m_injector;
};

void runXdotool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    ZBenchRequire(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) == 0 ? 0 : -1, "xdotool");
    int status = 0;
    waitpid(pid, &status, 0);
    ZBenchRequire(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1, "xdotool exit");
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<size_t>(p * samples.size()))];
}

// Fills the counters: p50 and p95 of each side in microseconds and the
// ratios of the medians.
void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& xtest,
            const std::vector<double>& xdotool) {
    const double p50 = percentile(ours, 0.5);
    state.counters["p50_us"] = p50 * 1e6;
    state.counters["p95_us"] = percentile(ours, 0.95) * 1e6;
    if (!xtest.empty()) {
        state.counters["xtest_p50_us"] = percentile(xtest, 0.5) * 1e6;
        state.counters["ratio_to_xtest"] = p50 / percentile(xtest, 0.5);
    }
    state.counters["xdotool_p50_us"] = percentile(xdotool, 0.5) * 1e6;
    state.counters["xdotool_p95_us"] = percentile(xdotool, 0.95) * 1e6;
    state.counters["ratio_to_xdotool"] = p50 / percentile(xdotool, 0.5);
}

void BM_MoveLatency(benchmark::State& state) {
    Desk& desk = Desk::shared();
    std::vector<double> ours, xtest, xdotool;
    int step = 0;
    for (auto _ : state) {
        const int x = 100 + (step++ % 500);
        desk.drain();
        double start = now();
        ZBenchRequire(desk.injector()->injectMouse({static_cast<double>(x), 300}, 0, false), "inject move");
        desk.await(MotionNotify, 1);
        ours.push_back(now() - start);

        desk.drain();
        start = now();
        XTestFakeMotionEvent(desk.bare(), -1, x, 400, CurrentTime);
        XFlush(desk.bare());
        desk.await(MotionNotify, 1);
        xtest.push_back(now() - start);

        desk.drain();
        start = now();
        runXdotool({"xdotool", "mousemove", std::to_string(x), "500"});
        desk.await(MotionNotify, 1);
        xdotool.push_back(now() - start);
    }
    report(state, ours, xtest, xdotool);
}
BENCHMARK(BM_MoveLatency)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_KeyLatency(benchmark::State& state) {
    Desk& desk = Desk::shared();
    std::vector<double> ours, xtest, xdotool;
    const KeyCode a = XKeysymToKeycode(desk.bare(), 'a');
    for (auto _ : state) {
        desk.drain();
        double start = now();
        ZBenchRequire(desk.injector()->injectKeysym('a', true), "inject press");
        ZBenchRequire(desk.injector()->injectKeysym('a', false), "inject release");
        desk.await(KeyRelease, 1);
        ours.push_back(now() - start);

        desk.drain();
        start = now();
        XTestFakeKeyEvent(desk.bare(), a, True, CurrentTime);
        XTestFakeKeyEvent(desk.bare(), a, False, CurrentTime);
        XFlush(desk.bare());
        desk.await(KeyRelease, 1);
        xtest.push_back(now() - start);

        desk.drain();
        start = now();
        runXdotool({"xdotool", "key", "a"});
        desk.await(KeyRelease, 1);
        xdotool.push_back(now() - start);
    }
    report(state, ours, xtest, xdotool);
}
BENCHMARK(BM_KeyLatency)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_Text100(benchmark::State& state) {
    Desk& desk = Desk::shared();
    // 100 characters; é, ß, € and ✓ are not on the server's US keymap.
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += i % 2 ? "abc\xC3\xA9" "def\xC3\x9Fgh" : "Hello \xE2\x82\xAC\xE2\x9C\x93!!";
    ZRef<ZString> string = ZString::stringWithUTF8String(text.c_str());
    ZBenchRequire(string->length() == 100 ? 0 : -1, "100 characters");
    std::vector<double> ours, xdotool;
    for (auto _ : state) {
        desk.drain();
        double start = now();
        ZBenchRequire(desk.injector()->injectText(string.get()), "inject text");
        desk.await(KeyRelease, 100);
        ours.push_back(now() - start);

        desk.drain();
        start = now();
        runXdotool({"xdotool", "type", "--delay", "0", text});
        desk.await(KeyRelease, 100);
        xdotool.push_back(now() - start);
    }
    report(state, ours, {}, xdotool);
}
BENCHMARK(BM_Text100)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
