#include "Platform/X11/ZX11ErrorWatch.h"

#include <X11/Xlib.h>

#include <mutex>

#include "ArborFoundation/Logging/ZLog.h"

namespace {

thread_local Display* t_watchedDisplay = nullptr;
thread_local int t_errorCount = 0;
thread_local int t_lastErrorCode = 0;
XErrorHandler s_previousHandler = nullptr;
std::once_flag s_handlerOnce;

int recordError(Display* display, XErrorEvent* event) {
    if (display == t_watchedDisplay) {
        ++t_errorCount;
        t_lastErrorCode = event->error_code;
        return 0;
    }
    return s_previousHandler ? s_previousHandler(display, event) : 0;
}

// A lost connection: Xlib's default handler would print and end the
// process. Each connection's exit handler decides instead: ours (below)
// returns, so the connection is marked dead and later calls on it fail;
// any other connection keeps Xlib's default exit handler, which ends the
// process as before.
int reportLostConnection(Display*) { return 0; }

void ignoreLostConnection(Display* display, void*) {
    ZLog("X11", nullptr, 1, "lost the connection to the X server [%s].", DisplayString(display));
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
    if (display)
        XSetIOErrorExitHandler(display, &ignoreLostConnection, nullptr);
    return display;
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
