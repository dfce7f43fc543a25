// The whole screen road on a corpus of screen content, beside ffmpeg.
//
// On a private 1920 x 1080 Xvfb this program draws, one content at a time:
// scrolling text, a moving photograph, a video-like plasma (1024 x 384
// redrawn at 60 Hz), a window dragged about, scrolling text beside the
// plasma, and a static screen. Each content is watched three ways, for the
// same seconds: through the whole road (Warden, the session agent, and a
// viewer routed through Warden that decodes) with H.264 and with the tile
// codec, and by ffmpeg grabbing the screen with x11grab and encoding with
// libx264 (ultrafast, zerolatency, CRF 23) into the same decoding viewer.
//
// Every tick of the drawing ends with a mark in the top left corner (two
// grey squares that count ticks modulo 256); the viewer reads it from each
// decoded picture, so the delay from the start of a tick's drawing to the
// decoded picture that shows it is known for every frame.
//
// Printed per content and way: frames per second, frames per drawing tick,
// bytes per frame, CPU seconds per minute of Warden, the session agent, the
// X server and the viewer (or ffmpeg), CPU milliseconds per frame of the
// sending side (Warden and the session agent, or ffmpeg), the delay's
// median and 95th percentile, and the road's ratios to ffmpeg. With
// --rounds N the ways and contents are interleaved N times and the table
// gives medians with their ranges.
//
// usage: ScreenCorpusBench [--seconds S] [--rounds N] [--contents a,b,...]
//                          [--ways h264,tile,ffmpeg]
#include <signal.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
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
constexpr double kWaitSeconds = 60.0;
constexpr char kAccessCode[] = "Bq7302";
constexpr int kPhotoWidth = 480, kPhotoHeight = 320;
constexpr int kPlasmaWidth = 1024, kPlasmaHeight = 384, kPlasmaFrames = 30;
constexpr int kLine = 16;      // the text's line height
constexpr int kSquare = 16;    // the mark's squares
constexpr unsigned long kBackground = 0xF4F4F0;
constexpr double kTickSeconds = 1.0 / 60.0;

using ZBench::giveUp;
using ZBench::photographAt;
using ZBench::sourceDir;

// The classic plasma: sums of sines of position and time, through a palette.
unsigned long plasmaAt(int x, int y, int frame) {
    const double t = frame * (2.0 * M_PI / kPlasmaFrames);
    const double v = std::sin(x / 23.0 + t) + std::sin((y / 17.0 + t) * 0.7) + std::sin((x + y) / 31.0 - t) +
                     std::sin(std::hypot(x - 512.0 - 200.0 * std::cos(t), y - 192.0) / 19.0);
    unsigned long pixel = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const double value = 127.5 + 127.5 * std::sin(v * M_PI / 2.0 + channel * 2.0 * M_PI / 3.0);
        pixel = (pixel << 8) | static_cast<unsigned long>(std::lround(value));
    }
    return pixel;
}

enum class Content { kText, kPhoto, kPlasma, kDrag, kTextPlasma, kStatic };

struct ContentName {
    Content content;
    const char* name;
};
constexpr ContentName kContents[] = {{Content::kText, "text"},     {Content::kPhoto, "photo"},
                                     {Content::kPlasma, "plasma"}, {Content::kDrag, "drag"},
                                     {Content::kTextPlasma, "text+plasma"}, {Content::kStatic, "static"}};

// The drawing of every content, on its own connection to the X server.
class Scene {
public:
    explicit Scene(const std::string& display) : m_connection(XOpenDisplay(display.c_str())) {
        if (!m_connection)
            giveUp("X connection");
        const int screen = DefaultScreen(m_connection);
        m_root = DefaultRootWindow(m_connection);
        m_gc = XCreateGC(m_connection, m_root, 0, nullptr);
        m_photo = image(kPhotoWidth, kPhotoHeight, [](int x, int y) { return photographAt(x, y, 0); });
        for (int frame = 0; frame < kPlasmaFrames; ++frame)
            m_plasma.push_back(image(kPlasmaWidth, kPlasmaHeight, [frame](int x, int y) { return plasmaAt(x, y, frame); }));
        // The dragged window: a photograph over a page of text, kept by the
        // server as the window's background so that moving it needs no
        // drawing from here.
        constexpr int kWindowWidth = 640, kWindowHeight = 420;
        const Pixmap page = XCreatePixmap(m_connection, m_root, kWindowWidth, kWindowHeight,
                                          static_cast<unsigned>(DefaultDepth(m_connection, screen)));
        XSetForeground(m_connection, m_gc, 0xFFFFFF);
        XFillRectangle(m_connection, page, m_gc, 0, 0, kWindowWidth, kWindowHeight);
        XPutImage(m_connection, page, m_gc, m_photo, 0, 0, 80, 20, kPhotoWidth, kPhotoHeight);
        XSetForeground(m_connection, m_gc, 0x202020);
        for (int row = 0; row < 4; ++row) {
            const char text[] = "A window dragged across the screen, its text and picture kept whole.";
            XDrawString(m_connection, page, m_gc, 12, 360 + row * kLine, text, sizeof text - 1);
        }
        m_window = XCreateSimpleWindow(m_connection, m_root, 200, 200, kWindowWidth, kWindowHeight, 1, 0x303030, 0);
        XSetWindowBackgroundPixmap(m_connection, m_window, page);
        XFreePixmap(m_connection, page);
        XSetWindowBackground(m_connection, m_root, kBackground);
        XSync(m_connection, False);
    }
    ~Scene() {
        XDestroyImage(m_photo);
        for (XImage* frame : m_plasma)
            XDestroyImage(frame);
        XFreeGC(m_connection, m_gc);
        XCloseDisplay(m_connection);
    }

    // The content's first picture, drawn before its viewer starts.
    void prepare(Content content) {
        m_content = content;
        XUnmapWindow(m_connection, m_window);
        hideConnectionsWindow();
        XClearWindow(m_connection, m_root);
        XSetForeground(m_connection, m_gc, kBackground);
        XFillRectangle(m_connection, m_root, m_gc, 0, 0, kWidth, kHeight);
        if (content == Content::kText || content == Content::kTextPlasma)
            for (int n = -kHeight / kLine; n < 0; ++n)
                scrollText(n);
        if (content == Content::kDrag)
            XMapWindow(m_connection, m_window);
        if (content == Content::kStatic) {
            // Something to look at: a photograph and some text.
            XPutImage(m_connection, m_root, m_gc, m_photo, 0, 0, 700, 300, kPhotoWidth, kPhotoHeight);
            for (int n = 0; n < 20; ++n)
                textLine(n, 40, 60 + n * kLine, 1800);
        }
        m_ticks.clear();
        tick(0, false);
    }

    // Draws for the seconds at 60 Hz from the tick number on, recording each
    // tick's start.
    void run(double seconds, const std::atomic<bool>& stop) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 1;; ++n) {
            const auto due = start + std::chrono::microseconds(static_cast<int64_t>(n * kTickSeconds * 1e6));
            if (std::chrono::duration<double>(due - start).count() >= seconds || stop)
                break;
            std::this_thread::sleep_until(due);  // the drawing's own pace, not a wait on another thread
            tick(n, true);
        }
    }

    // The tray agent shows a window of the active connections with a clock
    // that changes every second: only the corpus is drawn on this screen.
    void hideConnectionsWindow() {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_connection, m_root, &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(m_connection, children[i], &name) && name) {
                if (std::string(name) == "Active Connections")
                    XUnmapWindow(m_connection, children[i]);
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        XSync(m_connection, False);
    }

    // The starts of the ticks drawn so far (index: tick number).
    std::vector<double> ticks() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ticks;
    }

private:
    template <typename Pixel>
    XImage* image(int width, int height, Pixel pixel) {
        const int screen = DefaultScreen(m_connection);
        XImage* made = XCreateImage(m_connection, DefaultVisual(m_connection, screen), DefaultDepth(m_connection, screen),
                                    ZPixmap, 0, nullptr, width, height, 32, 0);
        made->data = static_cast<char*>(std::malloc(static_cast<size_t>(made->bytes_per_line) * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                XPutPixel(made, x, y, pixel(x, y));
        return made;
    }

    void textLine(int n, int x, int baseline, int width) {
        char line[400];
        int length = std::snprintf(line, sizeof line,
                                   "%06d  The quick brown fox jumps over the lazy dog; pack my box with five dozen "
                                   "liquor jugs (%d). Sphinx of black quartz, judge my vow: %d.",
                                   n, n * 7919 % 10007, n * 104729 % 65521);
        length = std::min(length, width / 6);
        XSetForeground(m_connection, m_gc, 0x202020);
        XDrawString(m_connection, m_root, m_gc, x, baseline, line, length);
    }

    // The text column moves up a line and gets a new last line. It spans the
    // screen's width (beside the plasma: the part left of it), below the
    // mark's row.
    void scrollText(int n) {
        const int width = m_content == Content::kTextPlasma ? kWidth - kPlasmaWidth : kWidth;
        XCopyArea(m_connection, m_root, m_root, m_gc, 0, 2 * kLine, width, kHeight - 2 * kLine, 0, kLine);
        XSetForeground(m_connection, m_gc, kBackground);
        XFillRectangle(m_connection, m_root, m_gc, 0, kHeight - kLine, width, kLine);
        textLine(n, 8, kHeight - 4, width - 16);
    }

    void tick(int n, bool record) {
        const double start = monotonicNow();
        switch (m_content) {
        case Content::kText:
            scrollText(n);
            break;
        case Content::kPhoto: {
            const int x = (n * 6) % (kWidth - kPhotoWidth);
            XSetForeground(m_connection, m_gc, 0x8090A0);
            XFillRectangle(m_connection, m_root, m_gc, 0, 380, kWidth, kPhotoHeight);
            XPutImage(m_connection, m_root, m_gc, m_photo, 0, 0, x, 380, kPhotoWidth, kPhotoHeight);
            break;
        }
        case Content::kPlasma:
            XPutImage(m_connection, m_root, m_gc, m_plasma[static_cast<size_t>(n % kPlasmaFrames)], 0, 0,
                      (kWidth - kPlasmaWidth) / 2, 348, kPlasmaWidth, kPlasmaHeight);
            break;
        case Content::kDrag: {
            const double t = n * kTickSeconds;
            XMoveWindow(m_connection, m_window, static_cast<int>(640 + 560 * std::sin(t * 1.3)),
                        static_cast<int>(330 + 280 * std::sin(t * 2.1)));
            break;
        }
        case Content::kTextPlasma:
            scrollText(n);
            XPutImage(m_connection, m_root, m_gc, m_plasma[static_cast<size_t>(n % kPlasmaFrames)], 0, 0,
                      kWidth - kPlasmaWidth, 348, kPlasmaWidth, kPlasmaHeight);
            break;
        case Content::kStatic:
            break;
        }
        // The mark: the tick number modulo 256 in two grey squares.
        const int high = (n >> 4) & 15, low = n & 15;
        XSetForeground(m_connection, m_gc, static_cast<unsigned long>(high * 17) * 0x010101);
        XFillRectangle(m_connection, m_root, m_gc, 0, 0, kSquare, kSquare);
        XSetForeground(m_connection, m_gc, static_cast<unsigned long>(low * 17) * 0x010101);
        XFillRectangle(m_connection, m_root, m_gc, kSquare, 0, kSquare, kSquare);
        XSync(m_connection, False);
        std::lock_guard<std::mutex> guard(m_lock);
        if (!record)
            return;
        if (m_ticks.size() <= static_cast<size_t>(n))
            m_ticks.resize(static_cast<size_t>(n) + 1, -1);
        m_ticks[static_cast<size_t>(n)] = start;
    }

    Display* m_connection;
    Window m_root;
    Window m_window;
    GC m_gc;
    XImage* m_photo;
    std::vector<XImage*> m_plasma;
    Content m_content = Content::kStatic;
    std::mutex m_lock;
    std::vector<double> m_ticks;
};

// The road, and the agents Warden starts on it.
class Road : public ZBenchWardenRoad {
public:
    Road() : ZBenchWardenRoad(kAccessCode, kWaitSeconds) {}

    // The agents Warden started for sessions (not the tray agent).
    std::vector<pid_t> sessionAgents() const {
        std::vector<pid_t> found;
        DIR* directory = opendir("/proc");
        if (!directory)
            return found;
        while (dirent* entry = readdir(directory)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0 || pid == tray())
                continue;
            char target[4096];
            const ssize_t length =
                readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<size_t>(length)) == agentPath())
                found.push_back(pid);
        }
        closedir(directory);
        return found;
    }
};

// CPU seconds (user and system) a process has used; 0 once it is gone.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::atof(field.c_str());
        if (index == 15) {
            system = std::atof(field.c_str());
            break;
        }
    }
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpuSeconds(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t pid : pids)
        sum += cpuSeconds(pid);
    return sum;
}

// The children of a process, by their command name.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    DIR* directory = opendir("/proc");
    if (!directory)
        return found;
    while (dirent* entry = readdir(directory)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == parent &&
            text.substr(open + 1, close - open - 1).rfind(name, 0) == 0)
            found.push_back(pid);
    }
    closedir(directory);
    return found;
}

struct Frame {
    double when;
    double bytes;
    int mark;
    double stamp;    // the road's sample timestamp (-1: ffmpeg)
    long latency;    // the road's capture latency in microseconds
};

// The frames the viewer reported from the text position on.
std::vector<Frame> framesFrom(const std::string& text, size_t from) {
    std::vector<Frame> frames;
    for (size_t at = text.find("frame ", from); at != std::string::npos; at = text.find("frame ", at + 1)) {
        Frame frame{};
        if (std::sscanf(text.c_str() + at, "frame %lf %lf %d %lf %ld", &frame.when, &frame.bytes, &frame.mark,
                        &frame.stamp, &frame.latency) == 5)
            frames.push_back(frame);
    }
    return frames;
}

// One way's figures for one content.
struct Result {
    double framesPerSecond = 0;
    double framesPerTick = 0;
    // Frames per tick without the ones the server repeats for the encoder
    // to refine (a timestamp 1/60 s after the previous, no capture latency).
    double updatesPerTick = 0;
    double bytesPerFrame = 0;
    // CPU seconds per minute.
    double warden = 0, agent = 0, xServer = 0, viewer = 0, ffmpeg = 0;
    double sendingMsPerFrame = 0;  // Warden and agent, or ffmpeg
    double latencyMedianMs = -1, latency95Ms = -1;

    double sending() const { return warden + agent + ffmpeg; }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Fills the frames' figures from the viewer's output over [start, end].
void frameFigures(const std::vector<Frame>& all, double start, double end, const std::vector<double>& ticks,
                  Result& result) {
    double bytes = 0;
    size_t counted = 0, repeats = 0;
    std::vector<double> delays;
    int lastMark = -1;
    double lastStamp = -1;
    for (const Frame& frame : all) {
        const bool inside = frame.when >= start && frame.when <= end;
        if (inside) {
            bytes += frame.bytes;
            ++counted;
            if (frame.stamp >= 0 && frame.latency == 0 && std::fabs(frame.stamp - lastStamp - kTickSeconds) < 1e-6)
                ++repeats;
        }
        lastStamp = frame.stamp;
        // A new mark: the latest tick with that number drawn before it.
        if (frame.mark >= 0 && frame.mark != lastMark && inside) {
            for (size_t n = ticks.size(); n-- > 0;) {
                if (ticks[n] >= 0 && ticks[n] <= frame.when && static_cast<int>(n % 256) == frame.mark) {
                    delays.push_back((frame.when - ticks[n]) * 1000);
                    break;
                }
            }
        }
        lastMark = frame.mark;
    }
    size_t ticksInside = 0;
    for (double tick : ticks)
        if (tick >= start && tick <= end)
            ++ticksInside;
    const double seconds = end - start;
    result.framesPerSecond = static_cast<double>(counted) / seconds;
    result.framesPerTick = ticksInside ? static_cast<double>(counted) / static_cast<double>(ticksInside) : 0;
    result.updatesPerTick =
        ticksInside ? static_cast<double>(counted - repeats) / static_cast<double>(ticksInside) : 0;
    result.bytesPerFrame = counted ? bytes / static_cast<double>(counted) : 0;
    result.latencyMedianMs = percentile(delays, 0.5);
    result.latency95Ms = percentile(delays, 0.95);
}

// Runs the drawing while the viewer's output is read, and measures the
// window after the settling seconds.
class Measure {
public:
    Measure(Road& road, Scene& scene, Content content, double seconds)
        : m_road(road), m_scene(scene), m_content(content), m_seconds(seconds) {}

    Result road(const std::string& way) {
        m_scene.prepare(m_content);
        Process viewer({"/usr/bin/python3", sourceDir() + "/bench/EndToEnd/corpus_viewer.py", way,
                        std::to_string(m_road.port()), kAccessCode});
        if (!viewer.waitFor("ready", kWaitSeconds) || !viewer.waitFor("\nframe ", kWaitSeconds))
            giveUp("viewer: " + viewer.output());
        Result result;
        const std::vector<pid_t> agents = m_road.sessionAgents();
        for (pid_t agent : agents)
            std::fprintf(stderr, "session agent %d\n", agent);
        watch(viewer, [&](bool after) {
            const double warden = cpuSeconds(m_road.warden()), agent = cpuSeconds(agents),
                         xServer = cpuSeconds(m_road.xServer()), view = cpuSeconds(viewer.pid());
            if (!after) {
                m_before = {warden, agent, xServer, view};
                return;
            }
            const double perMinute = 60.0 / m_seconds;
            result.warden = (warden - m_before[0]) * perMinute;
            result.agent = (agent - m_before[1]) * perMinute;
            result.xServer = (xServer - m_before[2]) * perMinute;
            result.viewer = (view - m_before[3]) * perMinute;
        }, result);
        viewer.signal(SIGKILL);
        (void)viewer.waitForExit(kWaitSeconds);
        return result;
    }

    Result ffmpeg() {
        m_scene.prepare(m_content);
        // Longer than the window even when the first picture is slow to come:
        // ended by the signal below.
        const double total = settleSeconds() + m_seconds + 30.0;
        const std::string command =
            "/usr/bin/ffmpeg -hide_banner -nostdin -loglevel error -f x11grab -draw_mouse 0 -video_size 1920x1080 "
            "-framerate 60 -i " + m_road.display() + " -t " + std::to_string(total) +
            " -c:v libx264 -preset ultrafast -tune zerolatency -crf 23 -f h264 -flush_packets 1 pipe:1 | "
            "exec /usr/bin/python3 '" + sourceDir() + "/bench/EndToEnd/corpus_viewer.py' stdin";
        Process pipeline({"/bin/bash", "-c", command});
        if (!pipeline.waitFor("ready", kWaitSeconds) || !pipeline.waitFor("\nframe ", kWaitSeconds))
            giveUp("ffmpeg: " + pipeline.output());
        const std::vector<pid_t> ffmpeg = childrenNamed(pipeline.pid(), "ffmpeg");
        const std::vector<pid_t> viewer = childrenNamed(pipeline.pid(), "python3");
        if (ffmpeg.empty() || viewer.empty())
            giveUp("ffmpeg's processes not found");
        Result result;
        watch(pipeline, [&](bool after) {
            const double encoder = cpuSeconds(ffmpeg), xServer = cpuSeconds(m_road.xServer()),
                         view = cpuSeconds(viewer);
            if (!after) {
                m_before = {encoder, 0, xServer, view};
                return;
            }
            const double perMinute = 60.0 / m_seconds;
            result.ffmpeg = (encoder - m_before[0]) * perMinute;
            result.xServer = (xServer - m_before[2]) * perMinute;
            result.viewer = (view - m_before[3]) * perMinute;
        }, result);
        pipeline.signal(SIGTERM);
        for (pid_t pid : ffmpeg)
            kill(pid, SIGTERM);
        (void)pipeline.waitForExit(kWaitSeconds);
        return result;
    }

private:
    // The moving contents are measured once their drawing runs; the static
    // screen from its first picture on, start-up included: the first
    // picture, its refinement, and the capture going over to polling once
    // the screen is quiet.
    double settleSeconds() const { return m_content == Content::kStatic ? 0.0 : 1.0; }

    // Draws (unless static) while the viewer's output is read; samples the
    // CPU at the window's start and end and reads the frames of the window.
    template <typename Sample>
    void watch(Process& viewer, Sample sample, Result& result) {
        std::atomic<bool> stop{false};
        m_scene.hideConnectionsWindow();  // shown once the viewer connected
        const double total = settleSeconds() + m_seconds;
        std::thread drawer([&] {
            if (m_content != Content::kStatic)
                m_scene.run(total + 0.2, stop);
        });
        (void)viewer.waitFor("\x01", settleSeconds());
        const double start = monotonicNow();
        const size_t from = viewer.output().size();
        sample(false);
        (void)viewer.waitFor("\x01", m_seconds);
        sample(true);
        const double end = monotonicNow();
        (void)viewer.waitFor("\x01", 0.3);  // what was decoded by the end, still in the pipe
        stop = true;
        drawer.join();
        const double used = end - start;
        // SCREEN_CORPUS_DUMP=1 shows every frame line of the window.
        if (std::getenv("SCREEN_CORPUS_DUMP"))
            std::fprintf(stderr, "%s\n", viewer.output().substr(from).c_str());
        frameFigures(framesFrom(viewer.output(), from > 200 ? from - 200 : 0), start, end, m_scene.ticks(), result);
        // CPU per minute was scaled by the planned seconds; the window is
        // what the clock says.
        const double scale = m_seconds / used;
        result.warden *= scale;
        result.agent *= scale;
        result.xServer *= scale;
        result.viewer *= scale;
        result.ffmpeg *= scale;
        const double frames = result.framesPerSecond * 60.0;
        result.sendingMsPerFrame = frames > 0 ? result.sending() * 1000.0 / frames : 0;
    }

    Road& m_road;
    Scene& m_scene;
    Content m_content;
    double m_seconds;
    std::vector<double> m_before;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// "median [min-max]" of a figure over the rounds.
std::string spread(const std::vector<Result>& results, double Result::*field, const char* format = "%.1f") {
    std::vector<double> values;
    for (const Result& result : results)
        values.push_back(result.*field);
    std::sort(values.begin(), values.end());
    char median[32], low[32], high[32];
    std::snprintf(median, sizeof median, format, values[values.size() / 2]);
    if (values.size() == 1)
        return median;
    std::snprintf(low, sizeof low, format, values.front());
    std::snprintf(high, sizeof high, format, values.back());
    return std::string(median) + " [" + low + "-" + high + "]";
}

std::string figure(double value, const char* format = "%.2f") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double medianOf(const std::vector<Result>& results, double (*get)(const Result&)) {
    std::vector<double> values;
    for (const Result& result : results)
        values.push_back(get(result));
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 4.0;
    int rounds = 1;
    std::vector<std::string> contents, ways = {"h264", "tile", "ffmpeg"};
    for (const ContentName& entry : kContents)
        contents.push_back(entry.name);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--seconds")
            seconds = std::atof(value.c_str());
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--contents")
            contents = split(value);
        else if (option == "--ways")
            ways = split(value);
        else
            giveUp("unknown option " + option);
    }
    ::signal(SIGPIPE, SIG_IGN);
    Road road;
    Scene scene(road.display());
    std::fprintf(stderr, "display %s, Warden %d, X server %d\n", road.display().c_str(), road.warden(), road.xServer());
    std::map<std::string, std::map<std::string, std::vector<Result>>> results;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& name : contents) {
            const ContentName* entry = std::find_if(std::begin(kContents), std::end(kContents),
                                                    [&](const ContentName& c) { return name == c.name; });
            if (entry == std::end(kContents))
                giveUp("unknown content " + name);
            for (const std::string& way : ways) {
                Measure measure(road, scene, entry->content, seconds);
                const Result result = way == "ffmpeg" ? measure.ffmpeg() : measure.road(way);
                results[name][way].push_back(result);
                std::printf("round %d %-11s %-6s fps %5.1f f/tick %4.2f (updates %4.2f) B/f %8.0f cpu-s/min warden "
                            "%5.1f agent %5.2f X %5.1f viewer %5.1f ffmpeg %5.1f ms/frame %6.2f latency ms %6.1f p95 "
                            "%6.1f\n",
                            round, name.c_str(), way.c_str(), result.framesPerSecond, result.framesPerTick,
                            result.updatesPerTick, result.bytesPerFrame, result.warden, result.agent, result.xServer, result.viewer,
                            result.ffmpeg, result.sendingMsPerFrame, result.latencyMedianMs, result.latency95Ms);
                std::fflush(stdout);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the session winds down
            }
        }
    }
    std::printf("\n%d round(s) of %.1f s; median [min-max]. CPU in CPU-s per minute; sending = Warden + session "
                "agent (road) or ffmpeg; ms/frame = sending CPU per frame.\n", rounds, seconds);
    for (const std::string& name : contents) {
        std::printf("\n== %s\n", name.c_str());
        for (const std::string& way : ways) {
            const std::vector<Result>& rows = results[name][way];
            std::printf("  %-6s fps %s | f/tick %s (updates %s) | B/f %s | warden %s | agent %s | ffmpeg %s | X %s | viewer %s | "
                        "ms/frame %s | latency ms %s p95 %s\n",
                        way.c_str(), spread(rows, &Result::framesPerSecond).c_str(),
                        spread(rows, &Result::framesPerTick, "%.2f").c_str(),
                        spread(rows, &Result::updatesPerTick, "%.2f").c_str(),
                        spread(rows, &Result::bytesPerFrame, "%.0f").c_str(), spread(rows, &Result::warden).c_str(),
                        spread(rows, &Result::agent, "%.2f").c_str(), spread(rows, &Result::ffmpeg).c_str(),
                        spread(rows, &Result::xServer).c_str(), spread(rows, &Result::viewer).c_str(),
                        spread(rows, &Result::sendingMsPerFrame, "%.2f").c_str(),
                        spread(rows, &Result::latencyMedianMs).c_str(), spread(rows, &Result::latency95Ms).c_str());
        }
        const auto peer = results[name].find("ffmpeg");
        if (peer == results[name].end())
            continue;
        for (const std::string& way : ways) {
            if (way == "ffmpeg")
                continue;
            const std::vector<Result>& ours = results[name][way];
            const std::vector<Result>& theirs = peer->second;
            auto ratio = [&](double (*get)(const Result&)) {
                const double denominator = medianOf(theirs, get);
                return denominator > 0 ? figure(medianOf(ours, get) / denominator) : std::string("-");
            };
            std::printf("  %-6s / ffmpeg: fps %s | B/f %s | sending CPU %s | with X %s | ms/frame %s | latency %s "
                        "p95 %s\n",
                        way.c_str(), ratio([](const Result& r) { return r.framesPerSecond; }).c_str(),
                        ratio([](const Result& r) { return r.bytesPerFrame; }).c_str(),
                        ratio([](const Result& r) { return r.sending(); }).c_str(),
                        ratio([](const Result& r) { return r.sending() + r.xServer; }).c_str(),
                        ratio([](const Result& r) { return r.sendingMsPerFrame; }).c_str(),
                        ratio([](const Result& r) { return r.latencyMedianMs; }).c_str(),
                        ratio([](const Result& r) { return r.latency95Ms; }).c_str());
        }
    }
    return 0;
}
