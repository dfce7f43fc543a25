// The conversation view on a private desktop with WebKit: the controller
// in a frame, showing dialogs of the chat model over a fake link, driven by
// the chat's notifications, by script in the page, by xdotool keys and
// clicks, and read through AT-SPI and xclip.
//
// WebKit draws without its compositing mode here (WEBKIT_DISABLE_COMPOSITING_MODE:
// Xvfb has no GPU) and with Mesa's software rasterizer (LIBGL_ALWAYS_SOFTWARE).
// Its web-process sandbox stays as Debian's WebKitGTK builds it: off unless
// an application turns it on, so nothing is needed to run as root.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../App/Wx/ZWxChildRun.h"
#include "../../App/Wx/ZWxTestPump.h"
#include "../TLChatTestSupport.h"
#include "Agent/Chat/Wx/TLMessageListController.h"
#include "Agent/Chat/Wx/TLMessageListScene.h"
#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZGUISession.h"
#include "Support/ZLogCapture.h"
#include "ArborFoundation/Logging/ZLogger.h"

using namespace TLChatTestSupport;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How many times the log holds the line.
int logCount(ZLogCapture& log, const std::string& line) {
    const std::string text = log.text();
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

class TLMessageListControllerTest : public ::testing::Test {
protected:
    void SetUp() override { Z_START_GUI_OR_SKIP(m_session); }

    // The body in a child on the session's desktop, with WebKit drawing in
    // software and the accessibility bridge on.
    void runScene(const std::function<void(ZWxChecks&)>& body) {
        const std::string failures =
            ZRunWxChild(m_session.display(), body, 180.0,
                        {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                         {"LIBGL_ALWAYS_SOFTWARE", "1"},
                         {"NO_AT_BRIDGE", ""},
                         {"GTK_A11Y", ""},
                         {"DBUS_SESSION_BUS_ADDRESS", m_session.busAddress()}});
        EXPECT_EQ(failures, "");
    }

    // The frame's window, activated, with the message field focused.
    bool activate(Scene& scene, ZWxChecks& c) {
        std::vector<std::string> windows;
        (void)ZWxPumpUntil([&] { return !(windows = m_session.windows("Chat Test")).empty(); }, 30.0);
        std::string output;
        const std::string window = windows.empty() ? std::string() : windows.front();
        if (!c.check(!window.empty(), "the frame is on the desktop") ||
            !c.check(m_session.run({"/usr/bin/xdotool", "windowactivate", "--sync", window}, output) == 0,
                     "xdotool activates the frame: " + output))
            return false;
        scene.controller->focusInput();
        return c.check(ZWxPumpUntil([&] { return scene.controller->inputText()->HasFocus(); }),
                       "the message field has the focus");
    }

    // Presses the keys (xdotool names), then F12, and runs the toolkit until
    // the field has seen F12 come up: every key before it has been handled.
    bool press(Scene& scene, ZWxChecks& c, const std::vector<std::string>& keys, bool isTyped = false) {
        const int seen = scene.markerKeys;
        std::vector<std::string> argv = {"/usr/bin/xdotool", isTyped ? "type" : "key", "--clearmodifiers"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        std::string output;
        bool isSent = m_session.run(argv, output) == 0;
        isSent = isSent && m_session.run({"/usr/bin/xdotool", "key", "F12"}, output) == 0;
        return c.check(isSent && ZWxPumpUntil([&] { return scene.markerKeys > seen; }),
                       "the keys reached the field");
    }

    // Opens the page's context menu with a right click, reads the Copy item
    // through AT-SPI and closes the menu (copy: by choosing Copy). The
    // item's state: "enabled", "disabled" or "none" (no menu came).
    std::string contextMenu(Scene& scene, ZWxChecks& c, const char* action, wxPoint inView) {
        const std::string out = m_session.folder() / ("menu-" + std::to_string(m_menus++));
        warden_test::Process reader(m_session.withEnvironment(
            {"/usr/bin/python3", std::string(std::getenv("TELVANE_SOURCE_DIR") ? std::getenv("TELVANE_SOURCE_DIR") : ".") +
                                     "/tests/Agent/Chat/Wx/atspi_menu.py",
             std::to_string(getpid()), "Copy", action, out}));
        const wxPoint at = scene.controller->webView()->GetScreenPosition() + inView;
        std::string output;
        (void)c.check(m_session.run({"/usr/bin/xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y),
                                     "click", "3"},
                                    output) == 0,
                      "xdotool clicks");
        (void)c.check(ZWxPumpUntil([&] { return std::filesystem::exists(out); }, 60.0), "the menu reader ended");
        (void)reader.waitForExit(10.0);  // its verdict is in the file
        return readFile(out);
    }

    // The clipboard as xclip reads it once it holds the text, or as it read
    // last when the seconds passed first. The page's Copy reaches the
    // clipboard after the menu's action has returned: WebKit's web process
    // copies the selection and hands it back, and this process takes the
    // clipboard when its event loop next runs; an xclip asking before that
    // finds no owner and ends. The loop runs meanwhile: this process answers
    // xclip's request once it owns the clipboard.
    std::string clipboardOnceItHolds(const std::string& text, double seconds) {
        const wxLongLong end = wxGetLocalTimeMillis() + static_cast<long>(seconds * 1000);
        std::string read;
        do {
            const std::string out = m_session.folder() / ("clipboard-" + std::to_string(m_clipboardReads++));
            warden_test::Process xclip(std::vector<std::string>{
                "/bin/sh", "-c",
                "/usr/bin/xclip -o -selection clipboard > '" + out + ".tmp' 2>&1; mv '" + out + ".tmp' '" + out + "'"});
            const double left = (end - wxGetLocalTimeMillis()).ToDouble() / 1000;
            if (!ZWxPumpUntil([&] { return std::filesystem::exists(out); }, std::max(left, 0.0)))
                return read + " (xclip had not ended)";
            (void)xclip.waitForExit(10.0);  // its output is in the file
            read = readFile(out);
        } while (read != text && wxGetLocalTimeMillis() < end);
        return read;
    }

    ZGUISession m_session;
    int m_menus = 0;
    int m_clipboardReads = 0;
};

// The page under the controller: the memory images load in a page set
// without a base address; the view keeps the reader at the bottom, or at
// the same distance from it, across reloads; the measures are the page's
// own; status and typing changes run as snippets without a new load.
TEST_F(TLMessageListControllerTest, PageScrollAndSnippets) {
    const std::string shot = m_session.folder() / "images.png";
    runScene([&](ZWxChecks& c) {
        Scene scene;
        c.check(scene.controller->isJavaScriptEnabled(), "scripts run");
        c.check(scene.controller->javaScriptWarningPanel() == nullptr, "no notice bar");
        c.check(ZWxPumpUntil([&] { return scene.pageShows("Select a chat") || scene.loads > 0; }),
                "the placeholder page loads");
        c.check(!scene.controller->headerPanel()->IsShown() && !scene.controller->inputPanel()->IsShown(),
                "no dialog: the bars are hidden");

        // One pending and one failed message: spinner and error mark.
        scene.receive(1, 1, 3);
        scene.receive(2, 2, 4);
        scene.controller->setDialog(scene.dialog.get());
        c.check(scene.controller->headerPanel()->IsShown() && scene.controller->inputPanel()->IsShown(),
                "a dialog shows the bars");
        c.check(ZWxPumpUntil([&] {
                    return scene.js("Array.from(document.images).filter(function (i) {"
                                    " return i.complete && i.naturalWidth > 0 && i.src.indexOf('memory:') == 0;"
                                    "}).length") == "2";
                }),
                "both memory images loaded: " +
                    scene.js("Array.from(document.images).map(function (i) { return i.src + '=' + "
                             "i.naturalWidth; }).join(' ')"));
        std::vector<std::string> windows;
        (void)ZWxPumpUntil([&] { return !(windows = m_session.windows("Chat Test")).empty(); }, 30.0);
        c.check(!windows.empty() && m_session.screenshot(windows.front(), shot), "screenshot taken");

        // Enough rows to scroll: the first load ends at the bottom.
        scene.receive(3, 60);
        c.check(ZWxPumpUntil([&] { return scene.pageShows("m60") && scene.top() > 0 && scene.bottomDistance() == 0; }),
                "at the bottom after the rows came");
        int64_t value = -1;
        const struct {
            const char* what;
            std::function<bool(int64_t&)> measure;
            const char* page;
        } measures[] = {
            {"scroll position", [&](int64_t& v) { return scene.controller->scrollPosition(v); },
             "document.documentElement.scrollTop"},
            {"scroll height", [&](int64_t& v) { return scene.controller->pageScrollHeight(v); },
             "document.body.scrollHeight"},
            {"client height", [&](int64_t& v) { return scene.controller->pageClientHeight(v); },
             "document.documentElement.clientHeight"},
        };
        for (const auto& m : measures)
            c.equal(m.measure(value) ? value : -1, scene.number(m.page), m.what);

        // A reader at the bottom stays there; one 200 px up stays 200 px up.
        scene.receive(61, 61);
        c.check(ZWxPumpUntil([&] { return scene.pageShows("m61") && scene.bottomDistance() == 0; }),
                "still at the bottom after a new row");
        (void)scene.js("window.scrollBy(0, -200)");
        c.check(ZWxPumpUntil([&] { return scene.bottomDistance() == 200; }), "scrolled up 200 px");
        scene.receive(62, 64);
        c.check(ZWxPumpUntil([&] { return scene.pageShows("m64") && scene.bottomDistance() == 200; }),
                "200 px from the bottom after new rows, now " + std::to_string(scene.bottomDistance()));

        // Snippets: typing and a delivery change the loaded page only.
        const int loads = scene.loads;
        scene.presence(O(dict({{"type", O(S("typing"))}})));
        c.equal(scene.js("document.getElementById('typing').innerText"), std::string("Typing..."), "typing row");
        const std::string read = scene.js("document.querySelectorAll('.read').length");
        scene.presence(O(dict({{"type", O(S("read"))}, {"uids", O(array({O(N(64))}))}})));
        c.equal(read + " " + scene.js("document.querySelectorAll('.read').length"), std::string("0 1"),
                "the read row is restyled");
        (void)scene.js("1");  // one more round trip with the page: a load would have arrived by now
        ZWxPump();
        c.equal(scene.loads, loads, "no load after snippets");
    });
    EXPECT_TRUE(std::filesystem::exists(shot));
}

// History: within 60 page pixels of the top one request, re-armed at 60 or
// more; a dialog without rows asks after its first load.
TEST_F(TLMessageListControllerTest, HistoryAtTheTop) {
    runScene([&](ZWxChecks& c) {
        ZLogCapture log;
        ZLogger::shared()->setMemoryOutputCapacity(100000);  // every line of the test
        Scene scene;
        scene.receive(1, 60);
        scene.controller->setDialog(scene.dialog.get());
        c.check(ZWxPumpUntil([&] { return scene.pageShows("m60") && scene.top() > 0 && scene.bottomDistance() == 0; }),
                "first load at the bottom");
        c.equal(scene.sentWith("get-history"), 0, "no history at the bottom");
        const struct {
            int64_t position;
            int requests;
        } steps[] = {{59, 1}, {30, 1}, {60, 1}, {59, 2}, {0, 2}, {200, 2}, {0, 3}};
        for (const auto& step : steps) {
            scene.clock->advance(11);  // past the dialog's own 10 s limit
            const std::string line = "scroll pos " + std::to_string(step.position) + ".";
            const int before = logCount(log, line);
            (void)scene.js("window.scrollTo(0, " + std::to_string(step.position) + ")");
            c.check(ZWxPumpUntil([&] { return logCount(log, line) > before; }), "scrolled to " + line);
            c.equal(scene.sentWith("get-history"), step.requests, "requests after " + line);
        }

        // Bogus script messages are dropped; a numeric one is handled.
        const int handled = logCount(log, "scroll pos 0.");
        for (const char* payload : {"'scroll:x'", "'scroll:1;2'", "{}", "[1]", "'scroll:1.5'", "'scroll:1e3'",
                                    "'scroll'", "'other:1'", "'scroll:'", "'scroll:9999999999999999'"})
            (void)scene.js(std::string("window.webkit.messageHandlers.telvane.postMessage(") + payload + ")");
        (void)scene.js("window.webkit.messageHandlers.telvane.postMessage('scroll:7')");
        c.check(ZWxPumpUntil([&] { return logCount(log, "scroll pos 0.") > handled; }), "the numeric message");
        c.equal(logCount(log, "scroll pos 0."), handled + 1, "only the numeric message was handled");

        ZRef<TLChatDialog> empty = scene.makeDialog("c2");
        scene.controller->setDialog(empty.get());
        c.check(ZWxPumpUntil([&] { return scene.sentWith("chatuid:\"c2\"") == 1; }),
                "an empty dialog asks for history after its first load");
        c.equal(scene.sentWith("get-history"), 4, "history requests in all");
        scene.controller->setDialog(nullptr);
        empty->detachFromChat();
    });
}

// The spacer under the rows is sized only on the loaded message page:
// resizes while the placeholder shows, or while a dialog's page is still
// coming, run no script against a page without it; the load sizes it.
TEST_F(TLMessageListControllerTest, SpacerWaitsForItsPage) {
    runScene([&](ZWxChecks& c) {
        ZLogCapture log;
        ZLogger::shared()->setMemoryOutputCapacity(100000);  // every line of the test
        Scene scene;
        c.check(ZWxPumpUntil([&] { return scene.pageShows("Select a chat"); }), "the placeholder page loads");
        // What the chat window does on each resize, after its layout.
        scene.frame->SetSize(wxSize(660, 500));
        ZWxPump();
        scene.controller->updateSpacer();
        ZRef<TLChatDialog> empty = scene.makeDialog("c2");
        scene.controller->setDialog(empty.get());
        scene.frame->SetSize(wxSize(640, 520));  // the page is still coming
        scene.controller->updateSpacer();
        c.check(ZWxPumpUntil([&] { return scene.js("document.getElementById('space') != null") == "true"; }),
                "the empty dialog's page loads");
        c.check(ZWxPumpUntil([&] { return scene.number("document.getElementById('space').offsetHeight") > 0; }),
                "the load sized the spacer to the room left");
        const int64_t before = scene.number("document.getElementById('space').offsetHeight");
        const int64_t viewHeight = scene.number("window.innerHeight");
        scene.frame->SetSize(wxSize(640, 600));
        c.check(ZWxPumpUntil([&] { return scene.number("window.innerHeight") > viewHeight; }),
                "the page sees the taller view");
        scene.controller->updateSpacer();
        c.check(ZWxPumpUntil([&] {
                    return scene.number("document.getElementById('space').offsetHeight") > before;
                }),
                "a resize of the loaded page sizes it again");
        c.equal(logCount(log, "spacer script failed."), 0, "no spacer script without its page");
        scene.controller->setDialog(nullptr);
        empty->detachFromChat();
    });
}

// Keys in the message field, pressed by xdotool.
TEST_F(TLMessageListControllerTest, TypingAndSending) {
    runScene([&](ZWxChecks& c) {
        Scene scene;
        scene.controller->setDialog(scene.dialog.get());
        if (!activate(scene, c))
            return;
        wxTextCtrl* field = scene.controller->inputText();
        const int line = scene.controller->inputLineHeight();
        const struct {
            const char* text;
            long caret;
            const char* key;
            const char* sent;   // the body sent, or null
            const char* after;  // the field afterwards
        } cases[] = {
            {"  hi ", 5, "Return", "hi ", ""},
            {"   ", 3, "Return", nullptr, "   "},
            {"", 0, "Return", nullptr, ""},
            {"ab", 2, "ctrl+Return", nullptr, "ab"},
            {"ab", 2, "alt+Return", nullptr, "ab"},
            {"ab", 1, "shift+Return", nullptr, "ab\n"},
            {"x", 1, "KP_Enter", "x", ""},
        };
        for (const auto& k : cases) {
            field->ChangeValue(k.text);
            field->SetInsertionPoint(k.caret);
            const int messages = scene.sentWith("tag:\"message\"");
            const std::string what = std::string("\"") + k.text + "\" " + k.key;
            if (!press(scene, c, {k.key}))
                return;
            c.equal(scene.sentWith("tag:\"message\""), messages + (k.sent ? 1 : 0), what + ": messages sent");
            if (k.sent)
                c.equal(scene.sentWith(std::string("body:\"") + k.sent + "\""), 1, what + ": body");
            c.equal(field->GetValue().ToStdString(), std::string(k.after), what + ": field");
            if (std::string(k.key) == "shift+Return")
                c.equal(field->GetInsertionPoint(), field->GetLastPosition(), what + ": caret at the end");
        }

        // Shift+Enter grows the field a line at a time up to five lines.
        field->Clear();
        for (int presses = 1; presses <= 6; ++presses) {
            if (!press(scene, c, {"shift+Return"}))
                return;
            const int lines = std::min(presses + 1, 5);
            c.equal(field->GetSize().y, lines * line, "height after " + std::to_string(presses) + " line breaks");
        }
        // Sending shrinks it back and keeps the focus; emptying the field
        // sends no typing notice.
        field->AppendText("sent");
        scene.clock->advance(2);
        const int noticesBeforeSending = scene.sentWith("type:\"typing\"");
        if (!press(scene, c, {"Return"}))
            return;
        c.equal(scene.sentWith("type:\"typing\""), noticesBeforeSending, "no typing notice for the emptied field");
        c.equal(scene.sentWith("body:\"sent\""), 1, "the text after the line breaks is sent");
        c.equal(field->GetSize().y, line, "one line after sending");
        c.check(field->HasFocus(), "the field keeps the focus");

        // Typing notices: at most one a second on the chat clock.
        scene.clock->advance(5);
        const int notices = scene.sentWith("type:\"typing\"");
        const struct {
            double advance;
            const char* typed;
            int notices;
        } typing[] = {{0, "abc", 1}, {1.0, "d", 1}, {0.001, "e", 2}, {0.5, "f", 2}};
        for (const auto& t : typing) {
            scene.clock->advance(t.advance);
            if (!press(scene, c, {t.typed}, /*isTyped=*/true))
                return;
            c.equal(scene.sentWith("type:\"typing\"") - notices, t.notices, std::string("notices after ") + t.typed);
        }

    });
}

// The field holds at most 128,000 UTF-16 units, the most one message sends;
// a character that would cross the limit is left out whole. Short lines keep
// the text view's layout cheap.
TEST_F(TLMessageListControllerTest, InputLimit) {
    runScene([&](ZWxChecks& c) {
        Scene scene;
        scene.controller->setDialog(scene.dialog.get());
        wxTextCtrl* field = scene.controller->inputText();
        const wxString line = wxString(wxUniChar('a'), 99) + "\n";
        wxString text;
        for (int i = 0; i < 1279; ++i)
            text += line;
        text += wxString(wxUniChar('a'), 99);  // 127,999 units
        const wxString emoji = wxString::FromUTF8("\xF0\x9F\x98\x80");
        const struct {
            wxString value;
            size_t length;  // characters kept
            const char* what;
        } cases[] = {
            {text + "b", 128000, "the limit itself"},
            {text + emoji, 127999, "a pair that would cross the limit"},
            {text + "bcd", 128000, "longer text"},
        };
        for (const auto& k : cases) {
            field->SetValue(k.value);
            c.equal(field->GetValue().length(), k.length, k.what);
        }
    });
}

// The page's context menu: Copy follows the selection and copies it.
TEST_F(TLMessageListControllerTest, ContextMenuCopy) {
    runScene([&](ZWxChecks& c) {
        Scene scene;
        scene.receive(1, 3);
        scene.controller->setDialog(scene.dialog.get());
        c.check(ZWxPumpUntil([&] { return scene.pageShows("m3"); }), "page loaded");
        if (!activate(scene, c))
            return;
        // The first message's text, and a point inside it (clicking inside a
        // selection keeps it).
        const char* text = "document.querySelector('.message-text')";
        const wxPoint inText(
            static_cast<int>(scene.number(std::string(text) + ".getBoundingClientRect().left + 5")),
            static_cast<int>(scene.number(std::string(text) + ".getBoundingClientRect().top + " + text +
                                          ".getBoundingClientRect().height / 2")));
        (void)scene.js("window.getSelection().removeAllRanges()");
        c.equal(contextMenu(scene, c, "close", inText), std::string("disabled"), "Copy without a selection");

        // As a reader selecting with the mouse would, with the page focused.
        scene.controller->webView()->SetFocus();
        (void)ZWxPumpUntil([&] { return scene.controller->webView()->HasFocus(); }, 5.0);
        (void)scene.js(std::string("var r = document.createRange(); r.selectNodeContents(") + text +
                       "); window.getSelection().removeAllRanges(); window.getSelection().addRange(r);");
        const std::string selected = scene.js("window.getSelection().toString()");
        c.equal(selected, std::string("m1"), "the selection");
        c.equal(contextMenu(scene, c, "copy", inText), std::string("enabled"), "Copy with a selection");
        c.equal(clipboardOnceItHolds(selected, 30.0), selected, "the clipboard holds the selection");
    });
}

// Peer text reaches the page as text: no markup, no script.
TEST_F(TLMessageListControllerTest, HostileMessagesStayText) {
    runScene([&](ZWxChecks& c) {
        Scene scene;
        const char* bodies[] = {
            "<script>document.title='owned'</script>",
            "<img src=x onerror=\"document.title='owned'\">",
            "\"'><svg onload=document.title='owned'>",
            "</td></tr></table><iframe src='javascript:1'>",
        };
        ZRef<ZMutableArray> content = ZMutableArray::array();
        int64_t uid = 0;
        for (const char* body : bodies) {
            ++uid;
            (void)content->addObject(
                message(uid, kNewYear2025 + 12 * 3600 + 60.0 * uid, "<b onclick=x>Eve</b>", body).get());
        }
        (void)scene.dialog->handleContent(envelope("c1", "message", content).get());
        scene.controller->setDialog(scene.dialog.get());
        c.check(ZWxPumpUntil([&] { return scene.pageShows("iframe src"); }), "page loaded");
        ZWxPump();
        c.equal(scene.js("document.title"), std::string(""), "no script ran");
        c.equal(scene.js("document.querySelectorAll('script, img[src=x], svg, iframe, b').length"), std::string("0"),
                "no peer element");
        c.check(scene.pageShows("<script>document.title") && scene.pageShows("<b onclick=x>Eve</b>"),
                "bodies and names are shown as written");
    });
}

// With JavaScript off in WebKit's settings the notice bar shows with a
// dialog.
TEST_F(TLMessageListControllerTest, NoticeBarWithoutJavaScript) {
    runScene([&](ZWxChecks& c) {
        TLMessageListController::Options options;
        options.prepareWebView = [](wxWebView* view) {
            // WebKitGTK's own setting, reached through the library wx loaded.
            using GetSettings = void* (*)(void*);
            using SetEnabled = void (*)(void*, int);
            auto get = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
            auto set = reinterpret_cast<SetEnabled>(dlsym(RTLD_DEFAULT, "webkit_settings_set_enable_javascript"));
            if (get && set)
                set(get(view->GetNativeBackend()), 0);
        };
        Scene scene(options);
        c.check(!scene.controller->isJavaScriptEnabled(), "the script check fails");
        c.check(scene.controller->javaScriptWarningPanel() != nullptr, "a notice bar");
        scene.controller->setDialog(scene.dialog.get());
        c.check(scene.controller->javaScriptWarningPanel() && scene.controller->javaScriptWarningPanel()->IsShown(),
                "the notice bar shows with a dialog");
    });
}

}  // namespace
