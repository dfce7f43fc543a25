#include "Platform/HelperWindow/ZFakeWindowX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZFakeWindowX11);
Z_REGISTER_IMPLEMENTATION(ZFakeWindowX11, ZFakeWindow, &ZFakeWindowX11::create, 1);

namespace {

constexpr const char* kLogTag = "FakeWindow";
constexpr const char kMessageTypeName[] = "TL_WINDOW_MESSAGE";

// X protocol errors on our connections become flags (ZX11ErrorWatch).
using ErrorWatch = ZX11ErrorWatch;

void installErrorHandler() { ZX11InstallErrorHandler(); }

// Sets WM_NAME (in the ICCCM text style) and _NET_WM_NAME (UTF-8); false
// when the text cannot be converted or the server refuses it.
bool storeTitle(Display* display, Window window, const char* utf8) {
    ErrorWatch watch(display);
    XTextProperty property{};
    char* list[] = {const_cast<char*>(utf8)};
    if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &property) != Success)
        return false;
    XSetWMName(display, window, &property);
    XFree(property.value);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8Type = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, netName, utf8Type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8), static_cast<int>(std::strlen(utf8)));
    XSync(display, False);
    return !watch.hadError();
}

// The window's title: _NET_WM_NAME, else WM_NAME; "" when it has neither.
std::string titleOf(Display* display, Window window) {
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8Type = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8Type, &type, &format, &count, &remaining,
                           &data) == Success &&
        data && type == utf8Type && format == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
        return title;
    }
    if (data)
        XFree(data);
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// The window's _NET_WM_PID, or -1.
int64_t processOf(Display* display, Window window) {
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    int64_t pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        pid = static_cast<int64_t>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// The first top-level window with the class, title and process (0: any).
Window findWindow(Display* display, const char* className, const char* title, int64_t processID) {
    Window root = DefaultRootWindow(display);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        // A window that goes away meanwhile answers errors, which the watch
        // of the caller absorbs.
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint))
            continue;
        const bool classMatches = hint.res_class && std::strcmp(hint.res_class, className) == 0;
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        if (!classMatches || titleOf(display, children[i]) != title)
            continue;
        if (processID != 0 && processOf(display, children[i]) != processID)
            continue;
        found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

ZResult sendMessage(Display* display, const ZString* className, const ZString* title, int64_t processID,
                    uint32_t message, uint64_t wParam, int64_t lParam) {
    const char* classText = className ? className->UTF8String() : nullptr;
    const char* titleText = title ? title->UTF8String() : nullptr;
    if (!classText || !titleText)
        return kZErrInvalidArguments;
    ErrorWatch watch(display);
    Window target = findWindow(display, classText, titleText, processID);
    if (!target)
        return kZErrNotFound;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, kMessageTypeName, False);
    event.xclient.format = 32;
    // Format-32 fields travel as 32 bits.
    event.xclient.data.l[0] = static_cast<long>(message);
    event.xclient.data.l[1] = static_cast<long>(static_cast<uint32_t>(wParam));
    event.xclient.data.l[2] = static_cast<long>(static_cast<int32_t>(lParam));
    if (!XSendEvent(display, target, False, NoEventMask, &event))
        return kZErrFail;
    XSync(display, False);
    return watch.hadError() ? kZErrFail : kZOK;
}

struct PendingMessage {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};

}  // namespace

struct ZFakeWindowX11::Native {
    std::mutex displayLock;  // guards every Xlib call on display
    Display* display = nullptr;
    Window window = 0;
    Atom messageType = None;
    int wakePipe[2] = {-1, -1};  // wakes the event thread (title set, stop)
    std::atomic<bool> isStopping{false};
    std::string displayName;  // as given, for postMessage
    int randrEventBase = -1;  // RandR's first event number, -1 without RandR

    void wake() {
        const char byte = 1;
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        (void)!write(wakePipe[1], &byte, 1);
    }
};

ZRef<ZObject> ZFakeWindowX11::create() {
    ZRef<ZFakeWindowX11> window = createWithDisplay(nullptr);
    return ZRef<ZObject>(window.get());
}

ZRef<ZFakeWindowX11> ZFakeWindowX11::createWithDisplay(const char* displayName) {
    ZRef<ZFakeWindowX11> window(new ZFakeWindowX11());
    window->createWindow(displayName);
    return window;
}

ZFakeWindowX11::ZFakeWindowX11() : m_native(std::make_unique<Native>()) {}

void* ZFakeWindowX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZFakeWindowX11, ZFakeWindow>(this, name);
}

void ZFakeWindowX11::createWindow(const char* displayName) {
    ZLog(kLogTag, this, kZLogDebug, "creating helper window.");
    installErrorHandler();
    Native& native = *m_native;
    if (displayName)
        native.displayName = displayName;
    native.display = XOpenDisplay(displayName);
    if (!native.display) {
        ZLog(kLogTag, this, kZLogDebug, "failed to create window with error 0x%x.", 0);
        return;
    }
    if (pipe2(native.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ZLog(kLogTag, this, kZLogDebug, "failed to create window with error 0x%x.", errno);
        XCloseDisplay(native.display);
        native.display = nullptr;
        return;
    }
    Display* display = native.display;
    ErrorWatch watch(display);
    // Never mapped: no window manager frames it and nobody sees it.
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XClassHint hint{};
    hint.res_name = const_cast<char*>("TLHelperWindow");
    hint.res_class = const_cast<char*>("TLHelperWindow");
    XSetClassHint(display, window, &hint);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    native.messageType = XInternAtom(display, kMessageTypeName, False);
    // Screen changes (mode switches, outputs) arrive as the display-change
    // message, the way the system tells top-level windows.
    int randrErrorBase = 0;
    if (XRRQueryExtension(display, &native.randrEventBase, &randrErrorBase))
        XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask);
    else
        native.randrEventBase = -1;
    ZRef<ZString> currentTitle = title();
    const char* titleText = currentTitle ? currentTitle->UTF8String() : nullptr;
    if (!window || !titleText || !storeTitle(display, window, titleText) || watch.hadError()) {
        ZLog(kLogTag, this, kZLogDebug, "failed to create window with error 0x%x.", 0);
        if (window)
            XDestroyWindow(display, window);
        XCloseDisplay(display);
        native.display = nullptr;
        return;
    }
    native.window = window;
    setWindowHandle(static_cast<uint64_t>(window));

    ZRef<ZThread> thread;
    ZResult started = ZThread::detachNewThread(
        thread, ZSelector::createWithMethod(this, &ZFakeWindowX11::eventLoop), "TLHelperWindow", /*registered=*/false);
    if (started.ok())
        started = thread->start();
    if (started.failed()) {
        ZLog(kLogTag, this, kZLogWarn, "failed to start the helper window's thread (%d).", started.code());
        return;
    }
    m_thread = thread;
}

ZFakeWindowX11::~ZFakeWindowX11() {
    Native& native = *m_native;
    native.isStopping.store(true);
    if (m_thread) {
        native.wake();
        ZResult joined = m_thread->join();
        if (joined.failed())
            ZLog(kLogTag, this, kZLogWarn, "failed to join the helper window's thread (%d).", joined.code());
    }
    removeAllSubscriptions();
    setWindowHandle(0);
    if (native.display) {
        ErrorWatch watch(native.display);
        if (native.window)
            XDestroyWindow(native.display, native.window);
        XCloseDisplay(native.display);
    }
    for (int fd : native.wakePipe) {
        if (fd >= 0)
            close(fd);
    }
}

ZResult ZFakeWindowX11::setNativeTitle(const ZString* title) {
    Native& native = *m_native;
    if (!native.window)
        return kZOK;
    const char* text = title->UTF8String();
    bool isStored = false;
    if (text) {
        std::lock_guard<std::mutex> guard(native.displayLock);
        isStored = storeTitle(native.display, native.window, text);
    }
    // XSync may have read events into the queue: let the thread look.
    native.wake();
    if (!isStored) {
        ZLog(kLogTag, this, kZLogWarn, "failed to change window title to %s with error 0x%x.", text ? text : "", 0);
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZFakeWindowX11::postMessage(const ZString* className, const ZString* title, int64_t processID,
                                    uint32_t message, uint64_t wParam, int64_t lParam) {
    const std::string& name = m_native->displayName;
    return postMessageOnDisplay(name.empty() ? nullptr : name.c_str(), className, title, processID, message, wParam,
                                lParam);
}

ZResult ZFakeWindowX11::postMessageOnDisplay(const char* displayName, const ZString* className,
                                             const ZString* title, int64_t processID, uint32_t message,
                                             uint64_t wParam, int64_t lParam) {
    installErrorHandler();
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return kZErrNotFound;
    ZResult result = sendMessage(display, className, title, processID, message, wParam, lParam);
    {
        ErrorWatch watch(display);
        XCloseDisplay(display);
    }
    return result;
}

void ZFakeWindowX11::eventLoop() {
    Native& native = *m_native;
    std::vector<PendingMessage> pending;
    while (!native.isStopping.load()) {
        {
            std::lock_guard<std::mutex> guard(native.displayLock);
            ErrorWatch watch(native.display);
            while (XPending(native.display) > 0) {
                XEvent event{};
                XNextEvent(native.display, &event);
                if (native.randrEventBase >= 0 && event.type == native.randrEventBase + RRScreenChangeNotify) {
                    // Keeps Xlib's idea of the screen size current.
                    (void)XRRUpdateConfiguration(&event);
                    const auto* change = reinterpret_cast<const XRRScreenChangeNotifyEvent*>(&event);
                    const uint64_t size = (static_cast<uint64_t>(change->height & 0xFFFF) << 16) |
                                          static_cast<uint64_t>(change->width & 0xFFFF);
                    pending.push_back({kZWindowMessageDisplayChange,
                                       static_cast<uint64_t>(DefaultDepth(native.display, 0)),
                                       static_cast<int64_t>(size)});
                    continue;
                }
                // Only our own message type, as sent by postMessage.
                if (event.type != ClientMessage || event.xclient.window != native.window ||
                    event.xclient.message_type != native.messageType || event.xclient.format != 32)
                    continue;
                pending.push_back({static_cast<uint32_t>(event.xclient.data.l[0]),
                                   static_cast<uint64_t>(static_cast<uint32_t>(event.xclient.data.l[1])),
                                   static_cast<int64_t>(static_cast<int32_t>(event.xclient.data.l[2]))});
            }
        }
        for (const PendingMessage& message : pending) {
            // Nobody answers a posted message; unhandled ones are dropped.
            (void)dispatchMessage(message.message, message.wParam, message.lParam);
        }
        pending.clear();
        {
            // Events Xlib already read (it reads whenever it writes) would
            // never wake the poll.
            std::lock_guard<std::mutex> guard(native.displayLock);
            if (XEventsQueued(native.display, QueuedAlready) > 0)
                continue;
        }
        pollfd fds[2] = {{ConnectionNumber(native.display), POLLIN, 0}, {native.wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            while (read(native.wakePipe[0], buffer, sizeof buffer) > 0) {
            }
        }
    }
}
