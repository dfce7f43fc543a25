// The whole road of a direct connection: Warden in console mode with direct
// connections turned on by its settings import file, a tray agent on a
// private X server, and a Python viewer that connects over TCP, is routed to
// the remote-control agent Warden starts, and decodes the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EndToEnd/WardenWithTrayAgentTest.h"
// Xlib's macros come last.
#include "PlatformBackends/ArborMedia/Input/ZXTextReader.h"
#include <X11/XKBlib.h>
#include "Support/ZX11Keymap.h"

using namespace warden_e2e;

namespace {

class WardenDirectViewerTest : public WardenWithTrayAgentTest {};

// A viewer sees the screen through Warden and the agent it starts; after it
// drops, both keep serving and a second viewer does the same. No log holds
// the access code.
TEST_F(WardenDirectViewerTest, ViewersSeeTheScreenOneAfterTheOther) {
    EXPECT_EQ(watchOnce("first"), "");
    EXPECT_EQ(watchOnce("second"), "");
    // Reading what Warden printed so far (its pipe is read only while waiting).
    EXPECT_TRUE(m_warden->waitFor("Access code is valid", kStartSeconds)) << m_warden->output();

    std::vector<std::string> logs;
    filesBelow(m_folder / "Logs", logs);
    filesBelow(m_folder / "config", logs);
    std::vector<std::string> texts = {m_warden->output(), m_tray->output()};
    for (const std::string& path : logs) {
        if (path.find("/registry/") == std::string::npos)  // the settings store, not a log
            texts.push_back(readFile(path));
    }
    for (const std::string& text : texts)
        EXPECT_EQ(text.find(kAccessCode), std::string::npos) << text.substr(0, 2000);
}

}  // namespace

namespace {

// Six wrong access codes from one address earn a ban; the right code during
// the ban is refused, and no attempt leaves the code in Warden's output.
TEST_F(WardenDirectViewerTest, WrongCodesEarnABanThatRefusesTheRightCode) {
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/Service/Connection/connection_viewer.py"});
    ASSERT_TRUE(viewer.isStarted());
    const std::string auth = "auth " + std::to_string(m_port) + " 5 ";
    std::string refusals;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        ASSERT_TRUE(viewer.writeLine(auth + "Wrong" + std::to_string(attempt)));
        refusals += "methods 6 5 9 result -1 -\n";
    }
    // The right code right after the sixth refusal, well inside the ban.
    ASSERT_TRUE(viewer.writeLine(auth + kAccessCode));
    ASSERT_TRUE(viewer.waitFor(refusals + "methods 6 5 9 result -8 -\n", kStartSeconds, talkers())) << viewer.output();
    ASSERT_TRUE(viewer.writeLine("quit"));
    (void)viewer.waitForExit(kStartSeconds);
    EXPECT_TRUE(m_warden->waitFor("Failed 5 attempt, preparing to ban id tcp://127.0.0.1", kStartSeconds))
        << m_warden->output();
    EXPECT_EQ(m_warden->output().find(kAccessCode), std::string::npos);
}

}  // namespace

namespace {


// The viewer's mouse move through the service reaches the X server.
TEST_F(WardenDirectViewerTest, ViewerMovesThePointer) {
    for (const auto& [x, y] : {std::pair<int, int>{123, 456}, std::pair<int, int>{1900, 7}}) {
        Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_input_viewer.py",
                        std::to_string(m_port), kAccessCode, std::to_string(x), std::to_string(y)});
        ASSERT_TRUE(viewer.waitFor("open-input 6 0", kStartSeconds, talkers())) << viewer.output();
        ASSERT_TRUE(viewer.waitFor("done", kStartSeconds, talkers())) << viewer.output();
        EXPECT_EQ(pointerOf(m_xvfb.name()), std::make_pair(x, y)) << viewer.output();
        EXPECT_EQ(viewer.waitForExit(kStartSeconds), 0) << viewer.output();
    }
}

}  // namespace

namespace {


// Text the viewer types through the service reaches the focused window.
TEST_F(WardenDirectViewerTest, ViewerTypesIntoTheFocusedWindow) {
    KeyRecorder recorder(m_xvfb.name());
    ASSERT_TRUE(recorder.isValid());
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_input_viewer.py", std::to_string(m_port),
                    kAccessCode, "50", "50", "Hello E2E"});
    ASSERT_TRUE(viewer.waitFor("done", kStartSeconds, talkers())) << viewer.output();
    EXPECT_EQ(recorder.waitForText("Hello E2E", kStartSeconds), "Hello E2E") << viewer.output();
}

// Text beyond the keymap that viewers type through the service comes out
// exactly in Tk (which translates keys as it reads them) and in an Xlib
// client with an input method; once the viewers have left, the keymap is
// as it was (the spare keycodes carry no symbol).
TEST_F(WardenDirectViewerTest, ViewersTypeTextBeyondTheKeymapIntoEveryKindOfClient) {
    Display* display = XOpenDisplay(m_xvfb.name().c_str());
    ASSERT_NE(display, nullptr);
    int xkbEvent = 0, xkbError = 0, major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0;
    ASSERT_TRUE(XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &major, &minor));
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask, XkbKeySymsMask);
    const std::vector<KeySym> before = keymapOf(display);
    Process tk({"/usr/bin/env", "DISPLAY=" + m_xvfb.name(), "wish",
                sourceDir() + "/tests/PlatformBackends/ArborMedia/Input/tk_text_reader.tcl"});
    ASSERT_TRUE(tk.waitFor("\n", kStartSeconds, talkers())) << tk.output();
    ASSERT_EQ(tk.output().rfind("window ", 0), 0u) << tk.output();
    const Window window = std::stoul(tk.output().substr(7), nullptr, 0);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // The server's times of the mapping changes and of the key presses.
    XSelectInput(display, window, KeyPressMask);
    XSync(display, False);
    ZXTextReader reader;
    ASSERT_TRUE(reader.listenTo(m_xvfb.name(), window));
    ASSERT_TRUE(reader.startReading());

    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xE4\xBD\xA0\xE5\xA5\xBD \xCE\xA9\xC2\xB5\xE2\x82\xAC "
                             "\xE2\x9C\x93 \xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D";
    std::string tkText = tk.output();
    std::string readerText;
    for (int run = 0; run < 2; ++run) {
        // The pointer goes into the Tk window (40,40 300x100), which has the focus.
        Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_input_viewer.py",
                        std::to_string(m_port), kAccessCode, "100", "80", text + "\r"});
        ASSERT_TRUE(viewer.waitFor("done", kStartSeconds, talkers())) << viewer.output();
        tkText += text + "\n";
        readerText += text + "\r";
        EXPECT_TRUE(tk.waitFor(tkText, kStartSeconds, talkers())) << "run " << run << ": " << tk.output();
        EXPECT_EQ(viewer.waitForExit(kStartSeconds), 0) << viewer.output();
        // On the first run, each key came at least the injector's settling
        // time (50 ms) after the mapping change before it, for clients to
        // take the change in. (Later runs may find the spares still mapped,
        // or see them given back.)
        if (run > 0)
            continue;
        XSync(display, False);
        Time mappedAt = 0;
        int keys = 0;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == xkbEvent && reinterpret_cast<XkbAnyEvent&>(event).xkb_type == XkbMapNotify) {
                mappedAt = reinterpret_cast<XkbMapNotifyEvent&>(event).time;
            } else if (event.type == KeyPress && mappedAt != 0) {
                ++keys;
                EXPECT_GE(event.xkey.time - mappedAt, Time(50));
            }
        }
        EXPECT_GT(keys, 0);
    }
    EXPECT_EQ(reader.waitForText(readerText, kStartSeconds), readerText);
    // The spares are given back once idle after the viewers left: each
    // mapping change wakes the wait.
    const double end = warden_test::monotonicNow() + kStartSeconds;
    std::vector<KeySym> after = keymapOf(display);
    while (after != before && warden_test::monotonicNow() < end) {
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        (void)poll(&entry, 1, static_cast<int>((end - warden_test::monotonicNow()) * 1000));
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        after = keymapOf(display);
    }
    EXPECT_TRUE(after == before);
    XCloseDisplay(display);
}

// The same road over the service's ZUDP listener, which listens on the
// machine's interface addresses only (never loopback): the viewer reaches
// it on the first IPv4 address the service announces, and sees the screen
// and moves the pointer.
TEST_F(WardenDirectViewerTest, ViewerSeesAndMovesThePointerOverZUDP) {
    const std::string port = std::to_string(m_port);
    const std::string announce = "starting local ZUDP server at ";
    (void)m_warden->waitFor(announce, 5.0);  // none when the machine has no interface address
    std::string address;
    const std::string output = m_warden->output();
    for (size_t at = output.find(announce); at != std::string::npos && address.empty();
         at = output.find(announce, at + 1)) {
        const size_t start = at + announce.size();
        const std::string endpoint = output.substr(start, output.find('\n', start) - start);
        if (endpoint.find(':') == endpoint.rfind(':') && endpoint.ends_with(":" + port))
            address = endpoint.substr(0, endpoint.find(':'));
    }
    if (address.empty())
        GTEST_SKIP() << "The machine has no IPv4 interface address for a ZUDP listener.";
    const std::string target = "zudp:" + address + ":" + port;
    EXPECT_EQ(watchOnce("zudp", target), "");
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_input_viewer.py", target, kAccessCode,
                    "321", "654"});
    ASSERT_TRUE(viewer.waitFor("done", kStartSeconds, talkers())) << viewer.output();
    EXPECT_EQ(pointerOf(m_xvfb.name()), std::make_pair(321, 654)) << viewer.output();
    EXPECT_EQ(viewer.waitForExit(kStartSeconds), 0) << viewer.output();
    EXPECT_TRUE(m_warden->waitFor("zudp://" + address, kStartSeconds)) << m_warden->output();
}

}  // namespace

namespace {

// A photograph-like picture: smooth light and shade with fine grain, which
// the tile codec sends as DCT tiles, on a part of the flat screen (the
// Python decoder is too slow for frames of photograph alone).
uint32_t photographAt(int x, int y) {
    if (x < 400 || x >= 1040 || y < 200 || y >= 560)
        return kFlatColour;
    const double light = 40.0 * std::sin(x / 97.0 + y / 151.0) + 30.0 * std::sin(std::hypot(x - 700, y - 400) / 45.0);
    const uint32_t grain = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
    uint32_t pixel = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const double base = 120.0 + 25.0 * channel + light * (1.0 - 0.3 * channel);
        const double value = base + static_cast<double>((grain >> (channel * 5)) & 15) - 7.5;
        pixel = (pixel << 8) | static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 255.0)));
    }
    return pixel;
}

// The viewer decodes a photograph within the codec's quality floor; a
// rectangle then painted across it and the flat screen shows in the changed tiles of a following frame,
// and the picture after it equals the screen again.
TEST_F(WardenDirectViewerTest, ViewerSeesAPhotographAndThenAPaintedRectangle) {
    constexpr int kX = 901, kY = 451, kW = 317, kH = 203;  // half on the photograph
    constexpr uint32_t kRectColour = 0xE0301A;
    std::string expected(size_t(kWidth) * kHeight * 3, '\0');
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t pixel = photographAt(x, y);
            for (int channel = 0; channel < 3; ++channel)
                expected[(size_t(y) * kWidth + x) * 3 + channel] = char((pixel >> (16 - 8 * channel)) & 255);
        }
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(m_xvfb.name().c_str()), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    Display* connection = display.get();
    ASSERT_TRUE(ZX11PaintPixels(connection, photographAt));
    const std::string folder = m_folder / "photograph";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    char colour[8];
    std::snprintf(colour, sizeof colour, "%06X", kRectColour);
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_viewer.py", std::to_string(m_port),
                    kAccessCode, folder, std::to_string(kX), std::to_string(kY), std::to_string(kW),
                    std::to_string(kH), colour});
    ASSERT_TRUE(viewer.waitFor("frame 1 markers", kStartSeconds, talkers())) << viewer.output() << m_warden->output();
    EXPECT_EQ(viewer.output().find("rect-seen"), std::string::npos);

    const int screen = DefaultScreen(connection);
    XSetForeground(connection, DefaultGC(connection, screen), kRectColour);
    XFillRectangle(connection, DefaultRootWindow(connection), DefaultGC(connection, screen), kX, kY, kW, kH);
    XSync(connection, False);
    for (int y = kY; y < kY + kH; ++y)
        for (int x = kX; x < kX + kW; ++x)
            for (int channel = 0; channel < 3; ++channel)
                expected[(size_t(y) * kWidth + x) * 3 + channel] = char((kRectColour >> (16 - 8 * channel)) & 255);
    ASSERT_TRUE(writeFile(folder + "/expected", expected, 0600));
    // The picture is written at the end of the frame that showed it.
    ASSERT_TRUE(viewer.waitFor("rect-seen\nframe ", kStartSeconds, talkers())) << viewer.output();
    ASSERT_TRUE(viewer.waitFor(" markers", kStartSeconds, talkers())) << viewer.output();
    const std::string seen = viewer.output();
    int frame = std::atoi(seen.c_str() + seen.find("rect-seen\nframe ") + std::strlen("rect-seen\nframe "));
    // Later frames refine the photograph's tiles: the picture must reach the
    // quality floor within the time and keep the rectangle.
    const double end = warden_test::monotonicNow() + kStartSeconds;
    std::string verdict;
    do {
        Process check({"/usr/bin/python3", sourceDir() + "/tests/Engine/TLP/Video/tlp_video_picture_viewer.py",
                       "check", folder, std::to_string(kWidth), std::to_string(kHeight)});
        (void)check.waitForExit(kStartSeconds);  // its verdict is what it printed
        verdict = check.output();
    } while (verdict != "same\n" && viewer.waitFor("frame " + std::to_string(++frame) + " markers",
                                                   end - warden_test::monotonicNow()));
    EXPECT_EQ(verdict, "same\n") << viewer.output();
    viewer.signal(SIGKILL);
    (void)viewer.waitForExit(kStartSeconds);
}

}  // namespace

namespace {

// Viewers that vanish mid-handshake, mid-frame and mid-input, send garbage
// before the hello and after routing, offer malformed access codes and open
// a channel nobody serves: each one ends, the service and the agent then
// serve the next viewer, and no log holds the access code or a session key.
TEST_F(WardenDirectViewerTest, MisbehavingViewersLeaveTheServiceServing) {
    std::vector<std::string> keys;
    std::string said;
    for (const char* mode : {"cut-hello", "garbage-hello", "cut-auth", "bad-codes", "garbage-auth", "no-channel",
                             "cut-frame", "cut-input"}) {
        SCOPED_TRACE(mode);
        Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_bad_viewer.py",
                        std::to_string(m_port), kAccessCode, mode});
        EXPECT_TRUE(viewer.waitFor(std::string("ended ") + mode, kStartSeconds, talkers())) << viewer.output();
        EXPECT_EQ(viewer.waitForExit(kStartSeconds), 0) << viewer.output();
        const std::string output = viewer.output();
        for (size_t at = output.find("key "); at != std::string::npos; at = output.find("key ", at + 1))
            keys.push_back(output.substr(at + 4, 32));
        said += output;
    }
    int refusals = 0;
    for (size_t at = said.find("\nresult -1\n"); at != std::string::npos; at = said.find("\nresult -1\n", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 3) << said;
    EXPECT_NE(said.find("open 9 "), std::string::npos) << said;
    EXPECT_EQ(said.find("open 9 0"), std::string::npos) << said;
    EXPECT_EQ(keys.size(), 4u) << said;

    EXPECT_EQ(watchOnce("after"), "");

    std::vector<std::string> logs;
    filesBelow(m_folder / "Logs", logs);
    filesBelow(m_folder / "config", logs);
    std::vector<std::string> texts = {m_warden->output(), m_tray->output()};
    for (const std::string& path : logs) {
        if (path.find("/registry/") == std::string::npos)  // the settings store, not a log
            texts.push_back(readFile(path));
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(kAccessCode), std::string::npos) << text.substr(0, 2000);
        for (std::string key : keys) {
            std::string raw;  // the key's own 16 bytes
            for (size_t at = 0; at + 1 < key.size(); at += 2)
                raw.push_back(char(std::stoi(key.substr(at, 2), nullptr, 16)));
            EXPECT_EQ(text.find(raw), std::string::npos) << key;
            EXPECT_EQ(text.find(key), std::string::npos) << key;
            std::transform(key.begin(), key.end(), key.begin(), ::toupper);
            EXPECT_EQ(text.find(key), std::string::npos) << key;
        }
    }
}

}  // namespace

namespace {

// The tile codec's video starts once on a machine with an OpenCL runtime
// (PoCL's CPU device, from scripts/deps): no capture source here describes a
// GPU adapter, so the encoder never tries the offload, fails a frame with
// it and restarts the video without it.
TEST_F(WardenDirectViewerTest, TileCodecVideoStartsOnce) {
    EXPECT_EQ(watchOnce("viewer"), "");
    const std::string log = m_folder / "Logs/AgentRC.log";
    ASSERT_TRUE(waitForFileTexts(log, {"video encoder accepted input type", "TLPVideoServer::stopped"}, kStartSeconds))
        << readFile(log);
    const std::string text = readFile(log);
    EXPECT_EQ(text.find("OpenCL, disabling it"), std::string::npos) << text;
    const size_t first = text.find("video encoder accepted input type");
    EXPECT_EQ(text.find("video encoder accepted input type", first + 1), std::string::npos) << text;
}

}  // namespace
