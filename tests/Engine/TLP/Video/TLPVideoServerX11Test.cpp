// The video channel end to end: the Python viewer over TCP on 127.0.0.1,
// the protocol server, and the module with the X11 display manager and
// cursor monitor on a private X server.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Engine/TLP/Video/TLPVideoServer.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"
#include "Platform/Displays/TLDisplayManagerX11.h"
#include "Platform/Displays/ZXrandrPeer.h"
#include "Platform/Input/ZScreenLocker.h"
#include "Platform/HelperWindow/ZFakeWindowX11.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include "Platform/Input/ZXvfbMouse.h"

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

}  // namespace

TEST(TLPVideoServerX11Test, AViewerGetsServerInfoDisplaysAndTheCursor) {
    ZXvfbServer display;
    Z_START_XVFB_OR_SKIP(display);
    display.exportDisplay();
    ASSERT_TRUE(ZRunXrandr(display.name(), "--setmonitor left 960/254x1080/286+0+0 none"));
    ASSERT_TRUE(ZRunXrandr(display.name(), "--setmonitor right 960/254x1080/286+960+0 none"));
    TLPVideoTest::FakeHardwareEncoder::s_isH264Hardware = true;

    TLPLocalServices::LoopThread looper;
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
    ASSERT_TRUE(listener && listener->listen(1).ok());
    const std::string command = "/usr/bin/python3 " + sourceDir() + "/tests/Engine/TLP/Video/tlp_video_viewer.py " +
                                std::to_string(listener->localEndpoint()->port()) + " 123456 2 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    ViewerLines viewer(pipe);
    ZRef<ZServerSocket> accepted;
    ZRef<TLPServer> server;
    ZRef<Owner> owner(new Owner);
    ASSERT_EQ(listener->acceptWithTimeout(accepted, kSoonSeconds), kZOK);
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->requireAuth = true;
    params->authMethods = {5};
    // The displays of this server, through a helper window of the test's
    // own that goes before the server does.
    ZRef<ZFakeWindowX11> window = ZFakeWindowX11::createWithDisplay(display.name().c_str());
    params->setDisplayManager(TLDisplayManagerX11::createWithDisplay(display.name().c_str(), window));
    ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(accepted.get());
    ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(accepted.get());
    ASSERT_EQ(TLPServer::create(looper.loop.get(), in.get(), out.get(), params.get(), TLPServer::kServiceAgentless,
                                nullptr, server),
              kZOK);
    server->addIntentObserver(ZSelector::createWithMethod(owner.get(), &Owner::intent));
    server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &Owner::authRequest));
    ASSERT_EQ(server->launch(), kZOK);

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
    server->stop();
    server->removeObserversForTarget(owner.get());
    server->transportSource()->waitUntilReaderEnds();
    accepted->close();
    listener->close();
    EXPECT_EQ(viewer.until("closed"), "closed");
    EXPECT_EQ(pclose(pipe), 0);
    TLPVideoTest::FakeHardwareEncoder::s_isH264Hardware = false;
}
