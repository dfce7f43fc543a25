#include "PlatformBackends/ArborMedia/Input/ZSystemEventInjectionX11.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZXvfbServer.h"
#include "PlatformBackends/ArborMedia/Input/ZSpareKeycodesX11.h"
// Xlib's macros (None, Bool, Status) come last.
#include "PlatformBackends/ArborMedia/Input/ZXRecordRecorder.h"
#include "PlatformBackends/ArborMedia/Input/ZXTextReader.h"
#include "Support/ZX11Keymap.h"

namespace {

// How many keycodes of the keymap have no symbol at all.
size_t emptyKeycodeCount(Display* display) {
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                      &perKeycode);
    size_t count = 0;
    for (int i = 0; i <= maxKeycode - minKeycode; ++i)
        count += std::all_of(map + i * perKeycode, map + (i + 1) * perKeycode, [](KeySym s) { return s == NoSymbol; });
    XFree(map);
    return count;
}

// A peer program whose standard output the test reads as it comes; killed
// at the end.
class PeerProgram {
public:
    explicit PeerProgram(std::vector<std::string> argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<char*> arguments;
        for (std::string& argument : argv)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (posix_spawnp(&m_pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_output = fds[0];
    }
    ~PeerProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            close(m_output);
    }
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    bool isStarted() const { return m_pid > 0; }
    const std::string& output() const { return m_text; }
    // Reads until the output holds the text; false when the program ended
    // or the seconds passed first.
    bool waitFor(const std::string& text, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (m_text.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd entry{m_output, POLLIN, 0};
            if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = read(m_output, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            m_text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_text;
};

class ZSystemEventInjectionX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_XVFB_OR_SKIP(m_server);
        ASSERT_TRUE(m_recorder.start(m_server.name()));
        m_display = XOpenDisplay(m_server.name().c_str());
        ASSERT_NE(m_display, nullptr);
        m_injector = ZSystemEventInjectionX11::createWithDisplayName(m_server.name());
        ZPowerLogind::setDryRun(true);
        ZPowerLogind::clearRecordedRequests();
        m_table = ZSessionTable::create();
        m_table->setSession(ZTestSessionEntry(4, "bin", 2, 2));
        m_table->setProcessSessionID(4);
        m_scope = std::make_unique<ZSharedSessionTableScope>(m_table);
    }
    void TearDown() override {
        m_scope.reset();
        ZPowerLogind::setDryRun(false);
        ZPowerLogind::clearRecordedRequests();
        if (m_display)
            XCloseDisplay(m_display);
    }

    ZXvfbServer m_server;
    ZXRecordRecorder m_recorder;
    Display* m_display = nullptr;
    ZRef<ZSystemEventInjectionX11> m_injector;
    ZRef<ZSessionTable> m_table;
    std::unique_ptr<ZSharedSessionTableScope> m_scope;
};

TEST_F(ZSystemEventInjectionX11Test, IsTheRegisteredImplementation) {
    ZRef<ZObject> made = ZClassFactory::shared()->createInstance(false, "ZSystemEventInjection");
    EXPECT_NE(ZConformsTo<ZSystemEventInjectionX11>(made), nullptr);
    EXPECT_NE(ZConformsTo<MSystemEventInjection>(made), nullptr);
}

TEST_F(ZSystemEventInjectionX11Test, TheServerSeesWhatEachCallIntends) {
    ZSystemEventInjectionX11* injector = m_injector.get();
    const std::vector<KeySym> before = keymapOf(m_display);
    const uint64_t sasBefore = ZSASEmitter::sentSASCount();
    const struct {
        const char* what;
        std::function<ZResult()> call;
        const char* expected;
    } cases[] = {
        {"move", [&] { return injector->injectMouse({100.6, 200.2}, 0, false); }, "motion 100,200"},
        {"same place", [&] { return injector->injectMouse({100, 200}, 0, false); }, ""},
        {"left and right", [&] { return injector->injectMouse({100, 200}, 0x5, true); },
         "button 1 down; button 3 down"},
        {"both extras", [&] { return injector->injectMouse({101, 200}, 0x18, false); },
         "motion 101,200; button 1 up; button 3 up; button 8 down; button 9 down"},
        {"middle", [&] { return injector->injectMouse({101, 200}, 0x2, false); },
         "button 2 down; button 8 up; button 9 up"},
        {"release", [&] { return injector->injectMouse({101, 200}, 0, false); }, "button 2 up"},
        {"wheel up", [&] { return injector->injectScroll({300, 40}, {0, 12}, false); },
         "motion 300,40; button 4 down; button 4 up"},
        {"wheel left", [&] { return injector->injectScroll({300, 40}, {120, 0}, true); },
         "button 6 down; button 6 up"},
        {"part of a click", [&] { return injector->injectScroll({300, 40}, {0, -60}, true); }, ""},
        {"rest of it", [&] { return injector->injectScroll({300, 40}, {0, -60}, true); },
         "button 5 down; button 5 up"},
        {"key", [&] { return injector->injectKeysym('a', true); }, "key a down"},
        {"key up", [&] { return injector->injectKeysym('A', false); }, "key a up"},
        {"function key", [&] { return injector->injectKeysym(0xFFBE, true); }, "key F1 down"},
        {"text", [&] { return injector->injectText(ZString::constant("hi").get()); },
         "key h down; key h up; key i down; key i up"},
        // A capital is its key with Shift, released in the reverse order of
        // the presses: the keymap is left alone.
        {"capitals", [&] { return injector->injectText(ZString::constant("Hi!").get()); },
         "key Shift_L down; key h down; key h up; key Shift_L up; key i down; key i up; "
         "key Shift_L down; key 1 down; key 1 up; key Shift_L up"},
        {"shift held", [&] { return injector->injectKeysym(0xFFE1, true); }, "key Shift_L down"},
        {"capital under shift", [&] { return injector->injectText(ZString::constant("Q").get()); },
         "key q down; key q up"},
        {"shift released", [&] { return injector->injectKeysym(0xFFE1, false); }, "key Shift_L up"},
        // Characters the keymap lacks go on spare keycodes that keep them
        // (the surrogate pair is one character), all mapped before the
        // first of them is typed: typed again, they need no new mapping.
        {"text off the keymap", [&] { return injector->injectText(ZString::stringWithUTF8String("\xC3\xA9\xF0\x9F\x98\x80").get()); },
         "mapping; mapping; key eacute down; key eacute up; "
         "key U+1F600 down; key U+1F600 up"},
        {"typed again", [&] { return injector->injectText(ZString::stringWithUTF8String("\xF0\x9F\x98\x80\xC3\xA9").get()); },
         "key U+1F600 down; key U+1F600 up; key eacute down; key eacute up"},
        {"ctrl", [&] { return injector->injectKeysym(0xFFE3, true); }, "key Control_L down"},
        {"alt", [&] { return injector->injectKeysym(0xFFE9, true); }, "key Alt_L down"},
        {"delete", [&] { return injector->injectKeysym(0xFFFF, true); }, "key Delete down"},
        {"release all", [&] { return injector->releasePressedModifiers(); },
         // The server drops releases of keys that are not down.
         "key Control_L up; key Alt_L up; key Delete up"},
        {"win", [&] { return injector->injectKeysym(0xFFEB, true); }, "key Super_L down"},
        {"win+L", [&] { return injector->injectKeysym('l', true); }, ""},
        {"win up", [&] { return injector->injectKeysym(0xFFEB, false); }, "key Super_L up"},
        {"button held", [&] { return injector->injectMouse({300, 40}, 0x1, false); }, "button 1 down"},
        // The end of a viewer: F1, down since above, and the button.
        {"release held input", [&] { return injector->releaseHeldInput(); }, "key F1 up; button 1 up"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), kZOK) << c.what;
        EXPECT_EQ(m_recorder.mark(), c.expected) << c.what;
    }
    EXPECT_EQ(ZSASEmitter::sentSASCount(), sasBefore + 1);
    ZRef<ZArray> locks = ZPowerLogind::recordedRequests();
    EXPECT_EQ(locks->count(), 1u);
    EXPECT_EQ(injector->lastMousePosition().x, 300.0);
    // The injector's end gives the two spares back their empty mapping.
    m_injector = nullptr;
    EXPECT_EQ(m_recorder.mark(), "mapping; mapping");
    EXPECT_EQ(keymapOf(m_display), before);
}

TEST_F(ZSystemEventInjectionX11Test, MoreCharactersOffTheKeymapThanSpareKeycodesReachTwoClients) {
    const std::vector<KeySym> before = keymapOf(m_display);
    // The Cyrillic alphabet and three more: more characters than the
    // keymap has keycodes without symbols.
    const std::string text =
        "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5\xD1\x91\xD0\xB6\xD0\xB7\xD0\xB8\xD0\xB9"
        "\xD0\xBA\xD0\xBB\xD0\xBC\xD0\xBD\xD0\xBE\xD0\xBF\xD1\x80\xD1\x81\xD1\x82\xD1\x83\xD1\x84"
        "\xD1\x85\xD1\x86\xD1\x87\xD1\x88\xD1\x89\xD1\x8A\xD1\x8B\xD1\x8C\xD1\x8D\xD1\x8E\xD1\x8F"
        " \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    constexpr size_t kCharacters = 36;
    ASSERT_LT(emptyKeycodeCount(m_display), kCharacters);
    ZXTextReader first, second;
    ASSERT_TRUE(first.openWindow(m_server.name()));
    ASSERT_TRUE(second.listenTo(m_server.name(), first.window()));
    ASSERT_TRUE(first.startReading());
    ASSERT_TRUE(second.startReading());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_injector->injectText(ZString::stringWithUTF8String(text.c_str()).get()), kZOK);
    // A spare typed on is remapped only once idle for the hold: the text
    // waited for one to come free rather than taking one back at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, ZSpareKeycodesX11::kHold);
    EXPECT_EQ(first.waitForText(text, 20), text);
    EXPECT_EQ(second.waitForText(text, 20), text);
    m_injector = nullptr;
    EXPECT_EQ(keymapOf(m_display), before);
}

// Text off the keymap comes out exactly in a client that translates each key
// as soon as it reads it (Tk: before it handles the MappingNotify read with
// the key) and in one that looks keys up as it handles them (Xlib with an
// input method), typed again and again by injectors that each map the
// spares afresh and give them back when they go, as viewers do.
TEST_F(ZSystemEventInjectionX11Test, TextOffTheKeymapComesOutExactInEveryKindOfClient) {
    const std::vector<KeySym> before = keymapOf(m_display);
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    PeerProgram tk({"/usr/bin/env", "DISPLAY=" + m_server.name(), "wish",
                             std::string(source ? source : ".") +
                                 "/tests/PlatformBackends/ArborMedia/Input/tk_text_reader.tcl"});
    ASSERT_TRUE(tk.isStarted());
    ASSERT_TRUE(tk.waitFor("\n", 30)) << tk.output();
    ASSERT_EQ(tk.output().rfind("window ", 0), 0u) << tk.output();
    const Window window = std::stoul(tk.output().substr(7), nullptr, 0);
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    ZXTextReader reader;
    ASSERT_TRUE(reader.listenTo(m_server.name(), window));
    ASSERT_TRUE(reader.startReading());
    // The server's times of the mapping changes and of the key presses, as
    // a client gets them.
    Display* clock = XOpenDisplay(m_server.name().c_str());
    ASSERT_NE(clock, nullptr);
    int xkbEvent = 0, xkbError = 0, major = XkbMajorVersion, minor = XkbMinorVersion, opcode = 0;
    ASSERT_TRUE(XkbQueryExtension(clock, &opcode, &xkbEvent, &xkbError, &major, &minor));
    XkbSelectEventDetails(clock, XkbUseCoreKbd, XkbMapNotify, XkbKeySymsMask, XkbKeySymsMask);
    XSelectInput(clock, window, KeyPressMask);
    XSync(clock, False);

    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xE4\xBD\xA0\xE5\xA5\xBD \xCE\xA9\xC2\xB5\xE2\x82\xAC "
                             "\xE2\x9C\x93 \xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D";
    constexpr int kRuns = 8;
    std::string tkText = tk.output();
    std::string readerText;
    for (int run = 0; run < kRuns; ++run) {
        ZRef<ZSystemEventInjectionX11> injector = ZSystemEventInjectionX11::createWithDisplayName(m_server.name());
        EXPECT_EQ(injector->injectText(ZString::stringWithUTF8String((text + "\r").c_str()).get()), kZOK);

        tkText += text + "\n";
        readerText += text + "\r";
        ASSERT_TRUE(tk.waitFor(tkText, 20)) << "run " << run << ": " << tk.output();
        // Each key came at least the settling time after the mapping
        // change before it.
        XSync(clock, False);
        Time mappedAt = 0;
        while (XPending(clock)) {
            XEvent event;
            XNextEvent(clock, &event);
            if (event.type == xkbEvent && reinterpret_cast<XkbAnyEvent&>(event).xkb_type == XkbMapNotify)
                mappedAt = reinterpret_cast<XkbMapNotifyEvent&>(event).time;
            else if (event.type == KeyPress && mappedAt != 0)
                EXPECT_GE(event.xkey.time - mappedAt, Time(ZSystemEventInjectionX11::kSettle.count()))
                    << "run " << run;
        }
        injector = nullptr;  // gives its spares back once they are idle
    }
    EXPECT_EQ(reader.waitForText(readerText, 20), readerText);
    EXPECT_EQ(keymapOf(m_display), before);
    XCloseDisplay(clock);
}

TEST_F(ZSystemEventInjectionX11Test, ObservingReachesNothing) {
    m_injector->setObserveOnly(true);
    EXPECT_EQ(m_injector->injectMouse({5, 5}, 1, false), kZErrNoPermission);
    EXPECT_EQ(m_injector->injectKeysym('x', true), kZErrNoPermission);
    EXPECT_EQ(m_injector->injectText(ZString::constant("x").get()), kZErrNoPermission);
    EXPECT_EQ(m_injector->injectScroll({5, 5}, {0, 100}, false), kZErrNoPermission);
    EXPECT_EQ(m_recorder.mark(), "");
}

TEST(ZSystemEventInjectionX11NoDisplayTest, FailsWithoutAServerAndWithoutAPen) {
    ZRef<ZSystemEventInjectionX11> injector =
        ZSystemEventInjectionX11::createWithDisplayName("/nonexistent/telvane-no-display:0");
    EXPECT_EQ(injector->injectMouse({1, 1}, 0, false), kZErrFail);
    EXPECT_EQ(injector->injectKeysym('a', true), kZErrFail);
    EXPECT_EQ(injector->injectTabletPoint(ZTabletPoint{}), kZErrFail);
    EXPECT_EQ(injector->injectTabletProximity(ZTabletProximity{}), kZErrFail);
}

}  // namespace
