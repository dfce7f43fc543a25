#include "Platform/X11/ZX11ErrorWatch.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "ArborFoundation/Logging/ZLog.h"

// Last: Xlibint.h (for XESetCloseDisplay, the one extension hook used here)
// defines min and max as macros.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

thread_local Display* t_watchedDisplay = nullptr;
thread_local int t_errorCount = 0;
thread_local int t_lastErrorCode = 0;
XErrorHandler s_previousHandler = nullptr;
std::once_flag s_handlerOnce;

// The connections opened by ZX11OpenDisplay, each with whether it was lost;
// an entry goes when its connection is closed (closeSurvivingConnection),
// before the address can be reused.
std::mutex s_survivingLock;
std::unordered_map<Display*, bool>& survivingConnections() {
    static auto* connections = new std::unordered_map<Display*, bool>();  // kept until exit: handlers may run late
    return *connections;
}

bool isSurviving(Display* display) {
    std::lock_guard<std::mutex> guard(s_survivingLock);
    return survivingConnections().count(display) != 0;
}

int closeSurvivingConnection(Display* display, XExtCodes*) {
    std::lock_guard<std::mutex> guard(s_survivingLock);
    survivingConnections().erase(display);
    return 0;
}

int recordError(Display* display, XErrorEvent* event) {
    if (display == t_watchedDisplay) {
        ++t_errorCount;
        t_lastErrorCode = event->error_code;
        return 0;
    }
    return s_previousHandler ? s_previousHandler(display, event) : 0;
}

// The loss of the session's display ends the process once: the first
// thread here logs and ends it; any later one waits for that.
[[noreturn]] void endProcessForLostConnection(Display* display) {
    static std::atomic<bool> s_isEnding{false};
    if (s_isEnding.exchange(true)) {
        for (;;)
            pause();
    }
    ZLog("X11", nullptr, kZLogWarn, "lost the connection to the session's X server [%s], ending the process.",
         DisplayString(display));
    _exit(kZX11LostServerExitStatus);
}

// Xlib's handler of a lost connection, for every connection of the
// process. A connection of ours returns, so that Xlib calls its exit
// handler (below), marks it dead and fails the calls on it.
int reportLostConnection(Display* display) {
    if (!isSurviving(display))
        endProcessForLostConnection(display);
    return 0;
}

void ignoreLostConnection(Display* display, void*) {
    {
        std::lock_guard<std::mutex> guard(s_survivingLock);
        auto found = survivingConnections().find(display);
        if (found != survivingConnections().end())
            found->second = true;
    }
    ZLog("X11", nullptr, kZLogWarn, "lost the connection to the X server [%s].", DisplayString(display));
}

}  // namespace

void ZX11InstallErrorHandler() {
    std::call_once(s_handlerOnce, [] {
        s_previousHandler = XSetErrorHandler(&recordError);
        (void)XSetIOErrorHandler(&reportLostConnection);  // the previous one only printed and exited
    });
}

_XDisplay* ZX11OpenDisplay(const char* displayName) {
    ZX11InstallErrorHandler();
    Display* display = XOpenDisplay(displayName);
    if (!display)
        return nullptr;
    // An extension record of our own tells us when the connection closes.
    XExtCodes* codes = XAddExtension(display);
    if (!codes) {
        XCloseDisplay(display);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(s_survivingLock);
        survivingConnections()[display] = false;
    }
    (void)XESetCloseDisplay(display, codes->extension, &closeSurvivingConnection);
    XSetIOErrorExitHandler(display, &ignoreLostConnection, nullptr);
    return display;
}

bool ZX11IsConnectionLost(_XDisplay* display) {
    if (!display)
        return true;
    {
        std::lock_guard<std::mutex> guard(s_survivingLock);
        auto found = survivingConnections().find(display);
        if (found != survivingConnections().end() && found->second)
            return true;
    }
    pollfd fd{ConnectionNumber(display), POLLRDHUP, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

ZX11ErrorWatch::ZX11ErrorWatch(_XDisplay* display)
    : m_previous(t_watchedDisplay), m_previousCount(t_errorCount), m_previousCode(t_lastErrorCode) {
    t_watchedDisplay = display;
    t_errorCount = 0;
    t_lastErrorCode = 0;
}

ZX11ErrorWatch::~ZX11ErrorWatch() {
    t_watchedDisplay = m_previous;
    t_errorCount = m_previousCount;
    t_lastErrorCode = m_previousCode;
}

bool ZX11ErrorWatch::hadError() const { return t_errorCount != 0; }

int ZX11ErrorWatch::lastErrorCode() const { return t_lastErrorCode; }
