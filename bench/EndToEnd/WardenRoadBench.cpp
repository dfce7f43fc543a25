// The whole road of a direct connection under load: Warden and a tray agent
// on a private 1920 x 1080 Xvfb, scrolling text and a moving photograph
// drawn at 60 Hz for ten seconds, and a viewer routed through Warden that
// counts the frames it receives and their bytes. Then, on a quiet screen,
// the delay from an X drawing call to the end of the frame that carries it.
// Beside it, in the same run and on the same drawing, ffmpeg grabs the
// screen with x11grab and encodes it with libx264 (ultrafast, zerolatency,
// CRF 23), and the ratio of frames per second is printed.
//
// Goal: at least the peer's frames per second at no more bytes per frame.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEnd/ZBenchWardenRoad.h"
#include "Service/Host/TLWardenTestProcess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using warden_test::Process;
using warden_test::monotonicNow;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kDrawSeconds = 10.0;
constexpr double kWaitSeconds = 60.0;
constexpr char kAccessCode[] = "Bq7302";
constexpr int kPhotoWidth = 480, kPhotoHeight = 320;

using ZBench::giveUp;
using ZBench::photographAt;
using ZBench::sourceDir;

// The screen's drawing: a text column that scrolls by one line per tick on
// the left half and a photograph that moves along the right half.
class Scene {
public:
    explicit Scene(const std::string& display) : m_connection(XOpenDisplay(display.c_str())) {
        if (!m_connection)
            giveUp("X connection");
        const int screen = DefaultScreen(m_connection);
        m_gc = DefaultGC(m_connection, screen);
        m_photo = XCreateImage(m_connection, DefaultVisual(m_connection, screen), DefaultDepth(m_connection, screen),
                               ZPixmap, 0, nullptr, kPhotoWidth, kPhotoHeight, 32, 0);
        m_photo->data = static_cast<char*>(std::malloc(static_cast<size_t>(m_photo->bytes_per_line) * kPhotoHeight));
        m_shifted = XCreateImage(m_connection, DefaultVisual(m_connection, screen), DefaultDepth(m_connection, screen),
                                 ZPixmap, 0, nullptr, kPhotoWidth, kPhotoHeight, 32, 0);
        m_shifted->data = static_cast<char*>(std::malloc(static_cast<size_t>(m_shifted->bytes_per_line) * kPhotoHeight));
        for (int y = 0; y < kPhotoHeight; ++y)
            for (int x = 0; x < kPhotoWidth; ++x) {
                XPutPixel(m_photo, x, y, photographAt(x, y, 0));
                XPutPixel(m_shifted, x, y, photographAt(x, y, 300));
            }
        XSetForeground(m_connection, m_gc, 0xF4F4F0);
        XFillRectangle(m_connection, DefaultRootWindow(m_connection), m_gc, 0, 0, kWidth, kHeight);
        XSync(m_connection, False);
    }
    ~Scene() {
        XDestroyImage(m_photo);
        XDestroyImage(m_shifted);
        XCloseDisplay(m_connection);
    }

    // One tick of the animation.
    void tick(int n) {
        const Window root = DefaultRootWindow(m_connection);
        XCopyArea(m_connection, root, root, m_gc, 0, kLine, kWidth / 2, kHeight - kLine, 0, 0);
        XSetForeground(m_connection, m_gc, 0xF4F4F0);
        XFillRectangle(m_connection, root, m_gc, 0, kHeight - kLine, kWidth / 2, kLine);
        XSetForeground(m_connection, m_gc, 0x202020);
        char line[160];
        const int length = std::snprintf(line, sizeof line,
                                         "%06d  The quick brown fox jumps over the lazy dog; pack my box with five "
                                         "dozen liquor jugs (%d).", n, n * 7919 % 10007);
        XDrawString(m_connection, root, m_gc, 8, kHeight - 4, line, length);
        const int x = kWidth / 2 + (n * 6) % (kWidth / 2 - kPhotoWidth);
        XSetForeground(m_connection, m_gc, 0x8090A0);
        XFillRectangle(m_connection, root, m_gc, kWidth / 2, 380, kWidth / 2, kPhotoHeight);
        XPutImage(m_connection, root, m_gc, m_photo, 0, 0, x, 380, kPhotoWidth, kPhotoHeight);
        XSync(m_connection, False);
    }

    // Draws for the seconds at 60 Hz.
    void run(double seconds) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0;; ++n) {
            const auto due = start + std::chrono::microseconds(n * 16667);
            if (std::chrono::duration<double>(due - start).count() >= seconds)
                break;
            std::this_thread::sleep_until(due);  // the drawing's own pace, not a wait on another thread
            tick(n);
        }
    }

    // A new photograph over the left half's top, where the text does not
    // reach once the scrolling stopped; answers the time of the drawing call.
    double mark(int n) {
        const double at = monotonicNow();
        XPutImage(m_connection, DefaultRootWindow(m_connection), m_gc, (n % 2) ? m_shifted : m_photo, 0, 0, 1300, 40,
                  kPhotoWidth, kPhotoHeight);
        XSync(m_connection, False);
        return at;
    }

private:
    static constexpr int kLine = 16;
    Display* m_connection;
    GC m_gc;
    XImage* m_photo;
    XImage* m_shifted;  // the photograph with other light, for the marks
};

// The road, started once for the program.
ZBenchWardenRoad& sharedRoad() {
    static ZBenchWardenRoad road(kAccessCode, kWaitSeconds);
    return road;
}

double s_roadFramesPerSecond = 0;
double s_roadBytesPerFrame = 0;

// The frames the viewer reported from the text position on: end times and
// sizes.
void framesFrom(const std::string& text, size_t from, std::vector<std::pair<double, double>>& frames) {
    for (size_t at = text.find("frame ", from); at != std::string::npos; at = text.find("frame ", at + 1)) {
        double when = 0, bytes = 0;
        if (std::sscanf(text.c_str() + at, "frame %lf %lf", &when, &bytes) == 2)
            frames.emplace_back(when, bytes);
    }
}

// Reads the viewer's lines for the seconds.
void pump(Process& viewer, double seconds) { (void)viewer.waitFor("\x01", seconds); }

void BM_WardenRoadScrollingTextAndPhotograph(benchmark::State& state) {
    ZBenchWardenRoad& road = sharedRoad();
    Scene scene(road.display());
    for (auto _ : state) {
        Process viewer({"/usr/bin/python3", sourceDir() + "/bench/EndToEnd/road_viewer.py",
                        std::to_string(road.port()), kAccessCode});
        if (!viewer.waitFor("ready", kWaitSeconds) || !viewer.waitFor("\nframe ", kWaitSeconds))
            giveUp("viewer: " + viewer.output());
        pump(viewer, 2.0);  // the first whole screen and its refinements
        const size_t from = viewer.output().size();
        const double start = monotonicNow();
        std::thread drawer([&scene] { scene.run(kDrawSeconds); });
        pump(viewer, kDrawSeconds);
        drawer.join();
        std::vector<std::pair<double, double>> frames;
        framesFrom(viewer.output(), from, frames);
        double bytes = 0;
        size_t counted = 0;
        for (const auto& [when, size] : frames)
            if (when <= start + kDrawSeconds) {
                bytes += size;
                ++counted;
            }
        s_roadFramesPerSecond = static_cast<double>(counted) / kDrawSeconds;
        s_roadBytesPerFrame = counted ? bytes / static_cast<double>(counted) : 0;

        // The delay from a drawing call to the end of the frame carrying it:
        // the first frame after the call larger than any frame of the second
        // before it (the screen may still send refinements then).
        std::vector<double> delays;
        for (int n = 0; n < 7; ++n) {
            const size_t quietFrom = viewer.output().size();
            pump(viewer, 1.0);
            std::vector<std::pair<double, double>> quiet;
            framesFrom(viewer.output(), quietFrom, quiet);
            double largest = 0;
            for (const auto& frame : quiet)
                largest = std::max(largest, frame.second);
            const size_t mark = viewer.output().size();
            const double drawn = scene.mark(n);
            const double end = monotonicNow() + 10.0;
            double carried = -1;
            while (carried < 0 && monotonicNow() < end) {
                pump(viewer, 0.01);
                std::vector<std::pair<double, double>> after;
                framesFrom(viewer.output(), mark, after);
                for (const auto& [when, size] : after)
                    if (carried < 0 && size > 2 * largest + 4096)
                        carried = when;
            }
            if (carried >= 0)
                delays.push_back(carried - drawn);
        }
        std::sort(delays.begin(), delays.end());
        state.counters["frames_per_s"] = s_roadFramesPerSecond;
        state.counters["bytes_per_frame"] = s_roadBytesPerFrame;
        state.counters["draw_to_frame_ms_median"] = delays.empty() ? -1 : delays[delays.size() / 2] * 1000;
        viewer.signal(SIGKILL);
        (void)viewer.waitForExit(kWaitSeconds);
    }
}
BENCHMARK(BM_WardenRoadScrollingTextAndPhotograph)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FfmpegX11grabLibx264SameDrawing(benchmark::State& state) {
    ZBenchWardenRoad& road = sharedRoad();
    Scene scene(road.display());
    const std::string output = "/tmp/telvane-road-bench-" + std::to_string(getpid()) + ".h264";
    for (auto _ : state) {
        const double start = monotonicNow();
        Process ffmpeg({"/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-f", "x11grab", "-video_size", "1920x1080",
                        "-framerate", "60", "-i", road.display(), "-t", std::to_string(kDrawSeconds), "-c:v",
                        "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-crf", "23", "-f", "h264", "-y",
                        output});
        std::thread drawer([&scene] { scene.run(kDrawSeconds + 1.0); });
        const int status = ffmpeg.waitForExit(kWaitSeconds);
        const double seconds = monotonicNow() - start;
        drawer.join();
        const std::string& text = ffmpeg.output();
        const size_t at = text.rfind("frame=");
        double frames = 0;
        if (status != 0 || at == std::string::npos || std::sscanf(text.c_str() + at, "frame=%lf", &frames) != 1)
            giveUp("ffmpeg: " + text.substr(text.size() > 2000 ? text.size() - 2000 : 0));
        struct stat info {};
        const double bytes = stat(output.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0;
        const double framesPerSecond = frames / seconds;
        state.counters["frames_per_s"] = framesPerSecond;
        state.counters["bytes_per_frame"] = frames > 0 ? bytes / frames : 0;
        state.counters["road_fps_ratio_to_ffmpeg"] = framesPerSecond > 0 ? s_roadFramesPerSecond / framesPerSecond : 0;
        state.counters["road_bytes_per_frame_ratio"] = frames > 0 && bytes > 0 ? s_roadBytesPerFrame / (bytes / frames) : 0;
    }
    (void)unlink(output.c_str());
}
BENCHMARK(BM_FfmpegX11grabLibx264SameDrawing)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
