#include "Platform/X11/ZX11ErrorWatch.h"

#include <X11/Xlib.h>

#include <mutex>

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

// Xlib's default exit on a lost connection is replaced by nothing: the
// connection is marked dead and later calls on it fail.
void ignoreLostConnection(Display*, void*) {}

}  // namespace

void ZX11InstallErrorHandler() {
    std::call_once(s_handlerOnce, [] { s_previousHandler = XSetErrorHandler(&recordError); });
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
