// The video channel end to end: the Python viewer over TCP on 127.0.0.1,
// the protocol server, and the module with the X11 display manager and
// cursor monitor on a private X server.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Engine/TLP/Video/TLPVideoServer.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"
#include "PlatformBackends/ArborMedia/Displays/TLDisplayManagerX11.h"
#include "PlatformBackends/ArborMedia/Displays/ZXrandrPeer.h"
#include "Platform/Input/ZScreenLocker.h"
#include "Platform/HelperWindow/ZFakeWindowX11.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include "PlatformBackends/ArborMedia/Input/ZXvfbMouse.h"
#include "Support/ZX11TestPattern.h"

using namespace TLPTest;

namespace {

// The module the protocol server makes for this program's channels: the
// video module, which also tells the test where it is, so that the test can
// attach the cursor monitor as starting video will.
class ReachableVideoServer : public TLPVideoServer {
public:
    static constexpr char kClassName[] = "ReachableVideoServer";
    ZClassName className() const override { return kClassName; }
    static ZRef<ZObject> create() {
        return ZRef<ZObject>(new ReachableVideoServer(ZDeviceInfo::sharedInstance().get()));
    }
    void start(TLPChannelParams* params) override {
        TLPVideoServer::start(params);
        std::lock_guard<std::mutex> guard(s_lock);
        s_started = ZRef<TLPVideoServer>(this);
    }
    static ZRef<TLPVideoServer> takeStarted() {
        std::lock_guard<std::mutex> guard(s_lock);
        return std::move(s_started);
    }

protected:
    using TLPVideoServer::TLPVideoServer;

private:
    static inline std::mutex s_lock;  // guards s_started
    static inline ZRef<TLPVideoServer> s_started;
};

Z_REGISTER_IMPLEMENTATION(ReachableVideoServer, TLPServerModule, &ReachableVideoServer::create, 0);

// The process's screen locker for this program: the screen is locked and the
// locker cannot work here, two answers that differ, so the status the
// viewer gets shows each in its own field.
ZRef<ZObject> createLockedLocker() {
    ZRef<TLPVideoTest::FakeLocker> locker = TLPVideoTest::FakeLocker::create(/*isAvailable=*/false);
    (void)locker->lock(nullptr, 0);  // the fake's lock always succeeds
    return ZRef<ZObject>(locker.get());
}

using RegisteredLocker = TLPVideoTest::FakeLocker;
Z_REGISTER_IMPLEMENTATION(RegisteredLocker, ZScreenLocker, &createLockedLocker, 0);

// Accepts the access code "123456".
class Owner : public ZObject {
public:
    static constexpr char kClassName[] = "VideoOwner";
    ZClassName className() const override { return kClassName; }
    void intent(TLPServer* server) { server->sendAuthMethods(kZOK, nullptr); }
    void authRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
        server->handleUserAuthResponse(credentials->password == "123456" ? ZResult(kZOK) : ZResult(kZErrFail),
                                       /*needUserAgent=*/false);
    }
};

// The viewer's printed lines, each awaited up to a deadline.
class ViewerLines {
public:
    explicit ViewerLines(FILE* pipe) : m_pipe(pipe) {}
    // The next line, or "" when the viewer ended or the time ran out.
    std::string next(double seconds = 20.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd fd{fileno(m_pipe), POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(fileno(m_pipe), chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Lines until one starts with the prefix; the skipped ones are kept in
    // skipped.
    std::string until(const std::string& prefix, std::vector<std::string>* skipped = nullptr, double seconds = 20.0) {
        for (;;) {
            std::string line = next(seconds);
            if (line.empty() || line.rfind(prefix, 0) == 0)
                return line;
            if (skipped)
                skipped->push_back(line);
        }
    }

private:
    FILE* m_pipe;
    std::string m_buffer;
};

std::string rectText(int64_t x, int64_t y, int64_t width, int64_t height) {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," + std::to_string(height);
}

// A protocol server on 127.0.0.1 with a Python viewer as its client: the
// viewer script runs with the port, the access code "123456" and the
// arguments given, its lines read through lines.
struct ViewerSession {
    TLPLocalServices::LoopThread looper;
    ZRef<ZServerSocket> listener;
    ZRef<ZServerSocket> accepted;
    ZRef<TLPServer> server;
    ZRef<Owner> owner{new Owner};
    FILE* pipe = nullptr;
    std::unique_ptr<ViewerLines> lines;

    // Starts the viewer and the server over the parameters; false when
    // either could not start.
    bool start(const std::string& script, const std::string& arguments, TLPServerParams* params) {
        ZRef<ZSocketEndpoint> any =
            ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
        listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
        if (!listener || listener->listen(1).failed())
            return false;
        const std::string command = "/usr/bin/python3 " + sourceDir() + "/tests/Engine/TLP/Video/" + script + " " +
                                    std::to_string(listener->localEndpoint()->port()) + " 123456 " + arguments +
                                    " 2>&1";
        pipe = popen(command.c_str(), "r");
        if (!pipe)
            return false;
        lines = std::make_unique<ViewerLines>(pipe);
        if (listener->acceptWithTimeout(accepted, kSoonSeconds).failed())
            return false;
        params->requireAuth = true;
        params->authMethods = {kTLPAuthMethodAccessCode};
        ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(accepted.get());
        ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(accepted.get());
        if (TLPServer::create(looper.loop.get(), in.get(), out.get(), params, TLPServer::kServiceAgentless, nullptr,
                              server)
                .failed())
            return false;
        server->addIntentObserver(ZSelector::createWithMethod(owner.get(), &Owner::intent));
        server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &Owner::authRequest));
        return server->launch().ok();
    }

    // Stops the server; the viewer sees the connection end and exits 0.
    void finish() {
        if (server) {
            server->stop();
            server->removeObserversForTarget(owner.get());
            server->transportSource()->waitUntilReaderEnds();
        }
        if (accepted)
            accepted->close();
        if (listener)
            listener->close();
        if (pipe) {
            EXPECT_EQ(lines->until("closed"), "closed");
            EXPECT_EQ(pclose(pipe), 0);
            pipe = nullptr;
        }
    }
    ~ViewerSession() {
        if (pipe)
            finish();
    }
};

}  // namespace

TEST(TLPVideoServerX11Test, AViewerGetsServerInfoDisplaysAndTheCursor) {
    ZXvfbServer display;
    Z_START_XVFB_OR_SKIP(display);
    display.exportDisplay();
    ASSERT_TRUE(ZRunXrandr(display.name(), "--setmonitor left 960/254x1080/286+0+0 none"));
    ASSERT_TRUE(ZRunXrandr(display.name(), "--setmonitor right 960/254x1080/286+960+0 none"));
    TLPVideoTest::FakeHardwareEncoder::s_isH264Hardware = true;

    ZRef<TLPServerParams> params = TLPServerParams::create();
    // The displays of this server, through a helper window of the test's
    // own that goes before the server does.
    ZRef<ZFakeWindowX11> window = ZFakeWindowX11::createWithDisplay(display.name().c_str());
    params->setDisplayManager(TLDisplayManagerX11::createWithDisplay(display.name().c_str(), window));
    ViewerSession session;
    ASSERT_TRUE(session.start("tlp_video_viewer.py", "2", params.get()));
    ViewerLines& viewer = *session.lines;

    EXPECT_EQ(viewer.until("open"), "open 5 0");
    // This system's version passes; the tile codec, the fake hardware
    // encoder and a screen locker are registered: the locker's status
    // follows server info.
    EXPECT_EQ(viewer.next(), "server-info 3 formats 2,1 features 1,0,2,3,4 codes 4,5,8,12,30");
    EXPECT_EQ(viewer.next(), "lock-status 1 0");
    std::string expected;
    for (const ZXrandrMonitor& monitor : ZXrandrMonitors(display.name()))
        expected += (expected.empty() ? "" : ";") + rectText(monitor.x, monitor.y, monitor.width, monitor.height);
    const std::string info = viewer.next();
    EXPECT_NE(info.find("bounds 0,0,1920,1080 displays " + expected + " flag 0"), std::string::npos) << info;
    EXPECT_EQ(std::count(expected.begin(), expected.end(), ';'), 2);  // screen, left and right

    ZRef<TLPVideoServer> module = ReachableVideoServer::takeStarted();
    ASSERT_TRUE(module);
    module->setMouseMonitor(nullptr);
    module->startCursorUpdates();
    // The root window's cursor first, into slot 0.
    const std::string first = viewer.until("new-cursor");
    EXPECT_NE(first.find(" slot 0 "), std::string::npos) << first;

    Display* x = XOpenDisplay(display.name().c_str());
    ASSERT_TRUE(x);
    ZXvfbMouse mouse;
    ASSERT_TRUE(mouse.open(x));
    // The monitor's watch begins on its own thread: move until a position
    // arrives.
    std::string location;
    for (int attempt = 0; attempt < 40 && location.empty(); ++attempt) {
        mouse.moveTo(300 + attempt, 200);
        location = viewer.until("location", nullptr, 0.5);
    }
    ASSERT_FALSE(location.empty());

    // A window with its own cursor: entering it sends the new shape, leaving
    // it names the root's by its slot.
    Window pointed = XCreateSimpleWindow(x, DefaultRootWindow(x), 600, 400, 200, 200, 0, 0, 0);
    XDefineCursor(x, pointed, XCreateFontCursor(x, XC_hand2));
    XMapRaised(x, pointed);
    XSync(x, False);
    mouse.moveTo(700, 500);
    std::vector<std::string> seen;
    const std::string entered = viewer.until("new-cursor", &seen);
    EXPECT_NE(entered.find(" slot 1 "), std::string::npos) << entered;
    mouse.moveTo(300, 200);
    EXPECT_EQ(viewer.until("cached-cursor", &seen), "cached-cursor 0");
    mouse.moveTo(700, 510);
    EXPECT_EQ(viewer.until("cached-cursor", &seen), "cached-cursor 1");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "location 700 500"), seen.end());
    mouse.close();
    XCloseDisplay(x);

    module = nullptr;
    session.finish();
    TLPVideoTest::FakeHardwareEncoder::s_isH264Hardware = false;
}

namespace {

// A window over the whole screen that the test paints.
class PaintedWindow {
public:
    explicit PaintedWindow(const std::string& display) : m_connection(XOpenDisplay(display.c_str())) {
        if (!m_connection)
            return;
        const int screen = DefaultScreen(m_connection);
        m_width = DisplayWidth(m_connection, screen);
        m_height = DisplayHeight(m_connection, screen);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        m_window = XCreateWindow(m_connection, DefaultRootWindow(m_connection), 0, 0, m_width, m_height, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(m_connection, m_window);
        XSync(m_connection, False);
    }
    ~PaintedWindow() {
        if (m_connection)
            XCloseDisplay(m_connection);
    }
    bool isOpen() const { return m_connection != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    void fill(int x, int y, int width, int height, uint32_t rgb) {
        GC gc = DefaultGC(m_connection, DefaultScreen(m_connection));
        XSetForeground(m_connection, gc, rgb);
        XFillRectangle(m_connection, m_window, gc, x, y, width, height);
        XSync(m_connection, False);
    }
    // The test pattern over the rectangle, as the pattern is at those
    // screen positions.
    void pattern(int x, int y, int width, int height) {
        const int screen = DefaultScreen(m_connection);
        XImage* image = XCreateImage(m_connection, DefaultVisual(m_connection, screen), DefaultDepth(m_connection, screen),
                                     ZPixmap, 0, nullptr, width, height, 32, 0);
        ASSERT_TRUE(image);
        image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
        ASSERT_TRUE(image->data);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                XPutPixel(image, column, row, ZX11PatternAt(x + column, y + row));
        XPutImage(m_connection, m_window, DefaultGC(m_connection, screen), image, 0, 0, x, y, width, height);
        XDestroyImage(image);  // frees the data too
        XSync(m_connection, False);
    }
    // The screen's pixels as RGB rows, from the server.
    std::string screenRGB() {
        XImage* image = XGetImage(m_connection, DefaultRootWindow(m_connection), 0, 0, m_width, m_height, AllPlanes,
                                  ZPixmap);
        std::string rgb;
        if (!image)
            return rgb;
        rgb.reserve(static_cast<size_t>(m_width) * m_height * 3);
        for (int y = 0; y < m_height; ++y) {
            for (int x = 0; x < m_width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                rgb.push_back(static_cast<char>((pixel >> 16) & 255));
                rgb.push_back(static_cast<char>((pixel >> 8) & 255));
                rgb.push_back(static_cast<char>(pixel & 255));
            }
        }
        XDestroyImage(image);
        return rgb;
    }

private:
    Display* m_connection = nullptr;
    Window m_window = 0;
    int m_width = 0;
    int m_height = 0;
};

// Waits for frames until the viewer's picture is the screen's (see the
// viewer's check); the last check's answer.
std::string waitForPicture(ViewerLines& viewer, PaintedWindow& window, const std::string& folder) {
    {
        std::ofstream(folder + "/expected", std::ios::binary) << window.screenRGB();
    }
    const std::string check = "/usr/bin/python3 " + sourceDir() +
                              "/tests/Engine/TLP/Video/tlp_video_picture_viewer.py check " + folder + " " +
                              std::to_string(window.width()) + " " + std::to_string(window.height()) + " 2>&1";
    std::string answer = "no frame";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string line = viewer.until("frame ", nullptr, 30.0);
        if (line.empty())
            return answer + " (the viewer stopped)";
        // Every frame so far has had its begin and end marker.
        int frames = 0, begins = 0, ends = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "frame %d markers %d,%d", &frames, &begins, &ends), 3) << line;
        EXPECT_EQ(begins, frames) << line;
        EXPECT_EQ(ends, frames) << line;
        ZPeerOutput output = ZRunPeerCommand(check);
        answer = output.text.substr(0, output.text.find('\n'));
        if (answer == "same")
            return answer;
    }
    return answer;
}

}  // namespace

TEST(TLPVideoServerX11Test, TheViewerSeesTheScreenAndWhatIsPaintedLater) {
    ZXvfbServer display;
    Z_START_XVFB_OR_SKIP(display, "640x480x24");
    // The capture source finds the screen through DISPLAY.
    display.exportDisplay();
    PaintedWindow window(display.name());
    ASSERT_TRUE(window.isOpen());
    // Flat areas, edges inside tiles (two colours: mask tiles) and a
    // patch of the pattern (DCT tiles).
    window.fill(0, 0, 640, 480, 0x204060);
    window.fill(100, 60, 203, 117, 0xf0c020);
    window.pattern(400, 200, 45, 37);

    ZTemporaryDirectory folder;
    // The module the server starts holds the displays: it goes with the
    // session, before the display does, however the test ends.
    struct ForgetStartedModule {
        ~ForgetStartedModule() { (void)ReachableVideoServer::takeStarted(); }
    } forgetStartedModule;
    ZRef<TLPServerParams> params = TLPServerParams::create();
    ZRef<ZFakeWindowX11> helper = ZFakeWindowX11::createWithDisplay(display.name().c_str());
    params->setDisplayManager(TLDisplayManagerX11::createWithDisplay(display.name().c_str(), helper));
    ViewerSession session;
    ASSERT_TRUE(session.start("tlp_video_picture_viewer.py", folder.path(), params.get()));
    ViewerLines& viewer = *session.lines;
    EXPECT_EQ(viewer.until("open"), "open 5 0");
    // The tile codec's format comes first; the first frame carries the
    // statistics of a quality-controlled encoder, whose first step has
    // raised the quality from 0.5, and asks to be acknowledged.
    EXPECT_EQ(viewer.until("media-type"), "media-type 414 major 2");
    const std::string fields = viewer.until("frame-data");
    EXPECT_EQ(fields.substr(0, fields.find(" source ")), "frame-data fields 0,1,2,3,4,5,6,7,8,9,10,12 subtype 414 ack 1 codec ZVS");
    // The damage-driven source is registered first and serves the X server.
    EXPECT_NE(fields.find(" source DD"), std::string::npos) << fields;
    EXPECT_NE(fields.find(" quality 0.55 total-is-sum 1"), std::string::npos) << fields;

    EXPECT_EQ(waitForPicture(viewer, window, folder.path()), "same");
    // What is painted later shows in the frames that follow.
    window.fill(8, 300, 64, 48, 0x00ff80);
    window.fill(500, 20, 31, 13, 0xffffff);
    EXPECT_EQ(waitForPicture(viewer, window, folder.path()), "same");
    session.finish();
}

// Smooth video: the search takes the media runtime's H.264 encoder (the
// stand-in runtime's, a hardware transform), or without a runtime the
// software H.264 encoder, with the capture's NV12 frames; libavcodec decodes
// every frame from the configuration record the media type carries.
TEST(TLPVideoServerX11Test, SmoothVideoIsH264ThatLibavcodecDecodes) {
    ZXvfbServer display;
    Z_START_XVFB_OR_SKIP(display, "640x480x24");
    display.exportDisplay();
    PaintedWindow window(display.name());
    ASSERT_TRUE(window.isOpen());
    window.fill(0, 0, 640, 480, 0x808080);

    struct ForgetStartedModule {
        ~ForgetStartedModule() {
            (void)ReachableVideoServer::takeStarted();
            ZMFApiLoader::setSharedLoader(nullptr);
        }
    } forgetStartedModule;
    const struct {
        bool hasMediaRuntime;
        const char* frameData;
    } cases[] = {
        {true, "frame-data subtype 410 codec OpenH264 Encoder MFT"},
        {false, "frame-data subtype 410 codec h264 sw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameData);
        ZMFApiLoader::setSharedLoader(c.hasMediaRuntime ? nullptr : ZMFApiLoader::createWithRuntime(nullptr));
        ZRef<TLPServerParams> params = TLPServerParams::create();
        ZRef<ZFakeWindowX11> helper = ZFakeWindowX11::createWithDisplay(display.name().c_str());
        params->setDisplayManager(TLDisplayManagerX11::createWithDisplay(display.name().c_str(), helper));
        ViewerSession session;
        ASSERT_TRUE(session.start("tlp_video_h264_viewer.py", "10", params.get()));
        ViewerLines& viewer = *session.lines;
        EXPECT_EQ(viewer.until("open"), "open 5 0");
        EXPECT_EQ(viewer.until("media-type"), "media-type 410 major 2 record 1");
        EXPECT_EQ(viewer.until("frame-data"), c.frameData);
        // Grey 128 is luma 126 in the limited range.
        int frames = 0, decoded = 0, spread = 0;
        double luma = 0;
        const std::string counts = viewer.until("frames");
        ASSERT_EQ(std::sscanf(counts.c_str(), "frames %d decoded %d luma %lf spread %d", &frames, &decoded, &luma,
                              &spread),
                  4)
            << counts;
        EXPECT_EQ(decoded, frames) << counts;
        EXPECT_NEAR(luma, 126, 2) << counts;
        EXPECT_LE(spread, 4) << counts;
        session.finish();
        (void)ReachableVideoServer::takeStarted();
    }
}
