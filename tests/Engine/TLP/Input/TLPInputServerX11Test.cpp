// The input channel end to end: the Python viewer over TCP on 127.0.0.1,
// the protocol server, the video module describing two RandR monitors and
// the input module injecting through XTest into a private X server, whose
// events a RECORD client sees; and the module alone with the X11 injector,
// for what its end releases.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Input/TLPInputServer.h"
#include "Engine/TLP/Input/TLPInputViewerSession.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageKeyboard.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Video/TLPVideoTestSupport.h"
#include "PlatformBackends/ArborMedia/Displays/TLDisplayManagerX11.h"
#include "PlatformBackends/ArborMedia/Displays/ZXrandrPeer.h"
#include "Platform/HelperWindow/ZFakeWindowX11.h"
#include "PlatformBackends/ArborMedia/Input/ZSystemEventInjectionX11.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "PlatformBackends/ArborMedia/Input/ZXRecordRecorder.h"
#include "PlatformBackends/ArborMedia/Input/ZXTextReader.h"

namespace {

// A window that has the keyboard focus and keeps the text its key presses
// make.
class TypingWindow {
public:
    bool open(const std::string& display) {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display)
            return false;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 100, 100, 300, 100, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapRaised(m_display, m_window);
        XEvent event;
        do {
            XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        return true;
    }
    ~TypingWindow() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    // The text typed so far; the events are all there once the server
    // handled the injection (the caller has made sure of that).
    std::string text() {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
            if (event.type != KeyPress)
                continue;
            char chunk[16];
            KeySym symbol = 0;
            const int n = XLookupString(&event.xkey, chunk, sizeof chunk, &symbol, nullptr);
            m_text.append(chunk, static_cast<size_t>(n > 0 ? n : 0));
        }
        return m_text;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    std::string m_text;
};

// Two monitors side by side on one 3840 x 1080 screen, the X11 display
// manager and injector of that server, and a recorder of its events.
struct TwoMonitorScreen {
    ZXvfbServer server;
    ZRef<ZFakeWindowX11> window;
    ZXRecordRecorder recorder;

    // False (with the failure reported) when something could not start.
    ::testing::AssertionResult start() {
        std::string why;
        if (!server.start(why, "3840x1080x24"))
            return ::testing::AssertionFailure() << "Xvfb: " << why;
        if (!ZRunXrandr(server.name(), "--setmonitor left 1920/508x1080/286+0+0 none") ||
            !ZRunXrandr(server.name(), "--setmonitor right 1920/508x1080/286+1920+0 none"))
            return ::testing::AssertionFailure() << "xrandr --setmonitor failed";
        window = ZFakeWindowX11::createWithDisplay(server.name().c_str());
        if (!recorder.start(server.name()))
            return ::testing::AssertionFailure() << "RECORD is missing";
        return ::testing::AssertionSuccess();
    }
    void configure(TLPServerParams& params) {
        params.setDisplayManager(TLDisplayManagerX11::createWithDisplay(server.name().c_str(), window));
        params.setSystemEventInjector(ZSystemEventInjectionX11::createWithDisplayName(server.name()));
    }
};

#define Z_START_SCREEN_OR_SKIP(screen)                                         \
    do {                                                                       \
        ::testing::AssertionResult zStarted_ = (screen).start();               \
        if (!zStarted_) {                                                      \
            if (ZXvfbServer::mustRun())                                        \
                FAIL() << zStarted_.message();                                 \
            GTEST_SKIP() << zStarted_.message();                               \
        }                                                                      \
    } while (0)

std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// How many of the rounds, read one after the other from the text, are the
// string itself.
int roundsRight(const std::string& text, const std::string& string, int rounds) {
    int right = 0;
    for (size_t at = 0; at < text.size() && right < rounds; at += string.size())
        right += text.compare(at, string.size(), string) == 0 ? 1 : 0;
    return right;
}

// Whatever key or pointer button of the display is down.
std::string heldOn(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return "no display";
    std::string held;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int keycode = 0; keycode < 256; ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            held += "key " + std::to_string(keycode) + "; ";
    }
    Window root, child;
    int rootX, rootY, x, y;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    if (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask))
        held += "buttons";
    XCloseDisplay(display);
    return held;
}

// The events without the server's auto-repeats: the presses of a key that
// is down already (those named in down are down before the first event).
std::string withoutRepeats(const std::string& events, std::set<std::string> down = {}) {
    std::string kept;
    for (size_t at = 0; at < events.size();) {
        size_t end = events.find("; ", at);
        if (end == std::string::npos)
            end = events.size();
        const std::string event = events.substr(at, end - at);
        at = end + 2;
        const size_t state = event.rfind(' ');
        if (event.rfind("key ", 0) == 0 && state != std::string::npos) {
            const std::string key = event.substr(4, state - 4);
            if (event.compare(state, std::string::npos, " down") == 0 && !down.insert(key).second)
                continue;
            if (event.compare(state, std::string::npos, " up") == 0)
                down.erase(key);
        }
        kept += (kept.empty() ? "" : "; ") + event;
    }
    return kept;
}

}  // namespace

TEST(TLPInputServerX11Test, AViewerMovesClicksScrollsAndTypesOnTheDisplayItLooksAt) {
    TwoMonitorScreen screen;
    Z_START_SCREEN_OR_SKIP(screen);
    TypingWindow typing;
    ASSERT_TRUE(typing.open(screen.server.name()));
    ZDebugCapture debug;

    TLPInputTest::ViewerSession viewer("control Hi", [&](TLPServerParams& params) { screen.configure(params); });
    ASSERT_TRUE(viewer.ok());
    const std::string displays = viewer.until("displays ");
    EXPECT_NE(displays.find("@1920,0"), std::string::npos) << displays;
    EXPECT_EQ(viewer.next(), "open-input 6 0");
    // This system has no pen device and the X11 injector no shortcuts.
    EXPECT_EQ(viewer.next(), "caps 1 shortcuts  codes 2,3,4,5,14,7,9");
    EXPECT_EQ(viewer.next(), "done");

    // The event before set-display is dropped; (10, 20) on the monitor at
    // (1920, 0) is (1930, 20); a wheel step of 12 without the precise field
    // is scaled to one click, one of 120 marked precise is one click too;
    // the capital's Shift goes up after its letter.
    EXPECT_EQ(screen.recorder.mark(),
              "motion 1930,20; button 1 down; button 1 up; button 2 down; button 2 up; button 3 down; button 3 up; "
              "button 4 down; button 4 up; button 4 down; button 4 up; "
              "key a down; key a up; key b down; key b up; "
              "key Shift_L down; key h down; key h up; key Shift_L up; key i down; key i up");
    EXPECT_EQ(typing.text(), "abHi");
    EXPECT_EQ(debug.count("failed to convert mouse"), 1u);
    EXPECT_EQ(viewer.finish(), 0);
}

TEST(TLPInputServerX11Test, AnObserverIsRefusedEveryInjectingMessage) {
    TwoMonitorScreen screen;
    Z_START_SCREEN_OR_SKIP(screen);
    TLPInputTest::ViewerSession viewer("observe", [&](TLPServerParams& params) {
        screen.configure(params);
        params.observeOnly = true;
    });
    ASSERT_TRUE(viewer.ok());
    EXPECT_NE(viewer.until("displays "), "");
    EXPECT_EQ(viewer.next(), "open-input 6 0");
    EXPECT_EQ(viewer.next().rfind("caps 1 ", 0), 0u);
    // Mouse, key, text, wheel, shortcut, pen point, pen proximity.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(viewer.next(), "error -8 Observe mode") << i;
    EXPECT_EQ(viewer.next(), "done");
    EXPECT_EQ(screen.recorder.mark(), "");
    EXPECT_EQ(viewer.finish(), 0);
}

TEST(TLPInputServerX11Test, ItsEndReleasesAHeldCtrlAndAHeldLetter) {
    TwoMonitorScreen screen;
    Z_START_SCREEN_OR_SKIP(screen);
    ZRef<TLPServerParams> params = TLPServerParams::create();
    screen.configure(*params);
    ZRef<TLPInputServer> module = TLPInputServer::createWithDeviceInfo(nullptr);
    ASSERT_TRUE(module->acceptsChannel(6, reinterpret_cast<const uint8_t*>("INPUT"), 5));
    module->start(TLPChannelParams::create(params.get(), 6, nullptr, nullptr, nullptr).get());
    for (int32_t keysym : {0xFFE3 /* Control_L */, int32_t{'b'}}) {
        ZRef<TLPInputMessageKeyboard> key = TLPInputMessageKeyboard::init();
        key->setKeySymbol(keysym);
        key->setIsDown(1);
        const TLPVideoTest::Bytes framed = TLPVideoTest::framed(TLPVideoTest::bodyOf(*key));
        module->receiveData(6, framed.data(), framed.size());
    }
    EXPECT_EQ(screen.recorder.mark(), "key Control_L down; key b down");
    module->stop();
    params = nullptr;  // the injector goes with the module
    module = nullptr;
    // The letter would repeat for the local user until someone released it.
    EXPECT_EQ(withoutRepeats(screen.recorder.mark(), {"b"}), "key Control_L up; key b up");
}

TEST(TLPInputServerX11Test, TextOffTheKeymapReachesTwoClientsExactlyTenTimesInARow) {
    TwoMonitorScreen screen;
    Z_START_SCREEN_OR_SKIP(screen);
    // Two applications on the display: one reads each key press as it
    // comes, the other only after all the typing, each with its own copy
    // of the keyboard mapping.
    ZXTextReader prompt, late;
    ASSERT_TRUE(prompt.openWindow(screen.server.name()));
    ASSERT_TRUE(late.listenTo(screen.server.name(), prompt.window()));
    ASSERT_TRUE(prompt.startReading());
    // ASCII with capitals and punctuation, Latin, Cyrillic, a symbol and a
    // character outside the BMP (a surrogate pair in the text message).
    const std::string string = "Type: \xC3\xA9 \xC3\xB1 \xC3\xBC \xD0\xB6 \xE2\x82\xAC \xF0\x9F\x98\x80 OK!";
    constexpr int kRounds = 10;
    std::string expected;
    for (int i = 0; i < kRounds; ++i)
        expected += string;

    TLPInputTest::ViewerSession viewer("type " + hexOf(string) + " " + std::to_string(kRounds),
                                       [&](TLPServerParams& params) { screen.configure(params); });
    ASSERT_TRUE(viewer.ok());
    EXPECT_EQ(viewer.until("caps "), "caps 1 shortcuts  codes 2,3,4,5,14,7,9");
    // Every text message was handled when the closing caps answer comes.
    EXPECT_EQ(viewer.next(), "done");
    const std::string lateText = late.readPending();
    const std::string promptText = prompt.waitForText(expected, TLPTest::kSoonSeconds);
    EXPECT_EQ(roundsRight(promptText, string, kRounds), kRounds) << promptText;
    EXPECT_EQ(roundsRight(lateText, string, kRounds), kRounds) << lateText;
    EXPECT_EQ(promptText, expected);
    EXPECT_EQ(lateText, expected);
    EXPECT_EQ(viewer.finish(), 0);
}

TEST(TLPInputServerX11Test, WhatAViewerHeldIsReleasedWhenItSaysByeOrDropsItsLink) {
    for (const char* leave : {"bye", "drop"}) {
        SCOPED_TRACE(leave);
        TwoMonitorScreen screen;
        Z_START_SCREEN_OR_SKIP(screen);
        TLPInputTest::ViewerSession viewer(std::string("hold ") + leave,
                                           [&](TLPServerParams& params) { screen.configure(params); });
        ASSERT_TRUE(viewer.ok());
        EXPECT_EQ(viewer.until("done"), "done");
        EXPECT_EQ(viewer.until("closed"), "closed");
        // The server ends the connection on its own; the input module's end
        // lets go of the modifier, the letter and the button alike (the
        // letter repeats while it is down).
        EXPECT_EQ(withoutRepeats(screen.recorder.waitFor("button 1 up", TLPTest::kSoonSeconds)),
                  "motion 1930,20; button 1 down; key b down; key Shift_L down; "
                  "key Shift_L up; key b up; button 1 up");
        EXPECT_EQ(heldOn(screen.server.name()), "");
        EXPECT_EQ(viewer.finish(), 0);
    }
}
