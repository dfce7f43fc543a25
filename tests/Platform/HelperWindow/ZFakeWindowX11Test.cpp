#include "Platform/HelperWindow/ZFakeWindowX11.h"

#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/System/MWindowMessageProcessor.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTestStrings.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {

// Records the messages it receives (on the window's thread) and lets the
// test wait for a count of them.
class Recorder : public ZObject, public MWindowMessageProcessor {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    static ZRef<Recorder> create() { return ZRef<Recorder>(new Recorder()); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Recorder, ZObject, MWindowMessageProcessor>(this, name);
    }
    bool processWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override {
        std::lock_guard<std::mutex> guard(m_lock);
        char text[64];
        snprintf(text, sizeof text, "%x/%llx/%llx", message, static_cast<unsigned long long>(wParam),
                 static_cast<unsigned long long>(lParam));
        m_messages.emplace_back(text);
        m_changed.notify_all();
        return true;
    }
    // The messages once there are at least count of them, or what came
    // within the deadline.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_messages.size() >= count; });
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_messages;
};
const char Recorder::kClassName[] = "ZFakeWindowX11TestRecorder";

// The second copy: finds the first by class, title and process and posts
// the message with the lParam it was given; exits 0 when the post went out.
[[noreturn]] void actAsSecondCopy() {
    const char* display = std::getenv("TELVANE_TEST_X_DISPLAY");
    const char* title = std::getenv("TELVANE_TEST_TITLE");
    const char* pid = std::getenv("TELVANE_TEST_FIRST_PID");
    const char* lParam = std::getenv("TELVANE_TEST_LPARAM");
    if (!display || !title || !pid || !lParam)
        _exit(2);
    ZResult posted = ZFakeWindowX11::postMessageOnDisplay(
        display, ZFakeWindow::windowClassName().get(), ZString::stringWithUTF8String(title).get(),
        std::strtoll(pid, nullptr, 10), kZWindowMessageApp, 0x4444, std::strtoll(lParam, nullptr, 16));
    _exit(posted == kZOK ? 0 : 1);
}

TEST(ZFakeWindowX11Test, AnotherProcessFindsTheWindowAndPostsToIt) {
    if (ZTestRole() == "second-copy")
        actAsSecondCopy();
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    ZRef<ZFakeWindowX11> window = ZFakeWindowX11::createWithDisplay(server.name().c_str());
    ASSERT_NE(window->windowHandle(), 0u);
    const std::string title = "Telvane Agent \xC3\xA9 " + std::to_string(getpid());
    ASSERT_EQ(window->setTitle(ZString::stringWithUTF8String(title.c_str()).get()), kZOK);
    ZRef<Recorder> recorder = Recorder::create();
    window->subscribe(kZWindowMessageApp, recorder.get());

    // The X tools see an unmapped window of the class with the title.
    char id[32];
    snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(window->windowHandle()));
    const ZPeerOutput xprop =
        ZRunPeerCommand("/usr/bin/xprop -display " + server.name() + " -id " + id + " WM_CLASS _NET_WM_NAME _NET_WM_PID");
    ASSERT_TRUE(xprop.ok);
    EXPECT_NE(xprop.text.find("WM_CLASS(STRING) = \"TLHelperWindow\", \"TLHelperWindow\""), std::string::npos) << xprop.text;
    EXPECT_NE(xprop.text.find("_NET_WM_NAME(UTF8_STRING) = \"" + title + "\""), std::string::npos) << xprop.text;
    EXPECT_NE(xprop.text.find("_NET_WM_PID(CARDINAL) = " + std::to_string(getpid())), std::string::npos) << xprop.text;
    const ZPeerOutput xwininfo = ZRunPeerCommand("/usr/bin/xwininfo -display " + server.name() + " -id " + id);
    ASSERT_TRUE(xwininfo.ok);
    EXPECT_NE(xwininfo.text.find("\"" + title + "\""), std::string::npos) << xwininfo.text;
    EXPECT_NE(xwininfo.text.find("Map State: IsUnMapped"), std::string::npos) << xwininfo.text;

    // Other clients' messages of another type or format are not ours.
    Display* other = XOpenDisplay(server.name().c_str());
    ASSERT_NE(other, nullptr);
    const Window target = static_cast<Window>(window->windowHandle());
    const struct {
        const char* type;
        int format;
    } foreign[] = {{"WM_PROTOCOLS", 32}, {"TL_WINDOW_MESSAGE", 8}};
    for (const auto& f : foreign) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(other, f.type, False);
        event.xclient.format = f.format;
        event.xclient.data.l[0] = kZWindowMessageApp;
        XSendEvent(other, target, False, NoEventMask, &event);
    }
    XSync(other, False);
    XCloseDisplay(other);

    // Two second copies, one after the other so the order is known.
    const std::string lParams[] = {"4444", "4445"};
    for (const std::string& lParam : lParams) {
        ZSelfChild child;
        ASSERT_TRUE(ZStartSelf("ZFakeWindowX11Test.AnotherProcessFindsTheWindowAndPostsToIt", "second-copy",
                               {{"TELVANE_TEST_X_DISPLAY", server.name()},
                                {"TELVANE_TEST_TITLE", title},
                                {"TELVANE_TEST_FIRST_PID", std::to_string(getpid())},
                                {"TELVANE_TEST_LPARAM", lParam}},
                               /*pipes=*/false, child));
        EXPECT_EQ(ZWaitForChild(child.pid, 60), 0);
    }
    EXPECT_EQ(recorder->waitFor(2), (std::vector<std::string>{"8000/4444/4444", "8000/4444/4445"}));

    // A wrong process id or title finds nothing.
    EXPECT_EQ(window->postMessage(ZFakeWindow::windowClassName().get(), window->title().get(), getpid() + 100000,
                                  kZWindowMessageApp, 1, 1),
              kZErrNotFound);
    EXPECT_EQ(window->postMessage(ZFakeWindow::windowClassName().get(), ZString::constant("Other").get(), 0,
                                  kZWindowMessageApp, 1, 1),
              kZErrNotFound);
    window->unsubscribe(kZWindowMessageApp, recorder.get());
}

TEST(ZFakeWindowX11Test, ATitleTheServerRefusesKeepsTheOldOne) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    ZRef<ZFakeWindowX11> window = ZFakeWindowX11::createWithDisplay(server.name().c_str());
    ASSERT_NE(window->windowHandle(), 0u);
    ASSERT_EQ(window->setTitle(ZString::constant("First").get()), kZOK);
    // Another client destroys the window: the server refuses the change.
    Display* other = XOpenDisplay(server.name().c_str());
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, static_cast<Window>(window->windowHandle()));
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_EQ(window->setTitle(ZString::constant("Second").get()), kZErrFail);
    EXPECT_EQ(ZTestText(window->title()), "First");
}

TEST(ZFakeWindowX11Test, WithoutADisplayTheObjectLivesWithoutAWindow) {
    ZRef<ZFakeWindowX11> window = ZFakeWindowX11::createWithDisplay(":-1");
    EXPECT_EQ(window->windowHandle(), 0u);
    EXPECT_EQ(window->setTitle(ZString::constant("Stored").get()), kZOK);
    EXPECT_EQ(ZTestText(window->title()), "Stored");
}

}  // namespace
