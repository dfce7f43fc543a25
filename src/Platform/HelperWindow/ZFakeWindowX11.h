// ZFakeWindowX11: the helper window as an X11 window that is never mapped.
// Its WM_CLASS is "TLHelperWindow", its WM_NAME and _NET_WM_NAME the title,
// its _NET_WM_PID the process id, so another copy of the agent finds it by
// class, title and process. Messages arrive as ClientMessage events of the
// type "TL_WINDOW_MESSAGE" (format 32: message number, wParam, lParam); any
// other event, and any other client message, is not handled.
//
// The window has a connection of its own to the display named by DISPLAY
// (or given to createWithDisplay) and a thread, "TLHelperWindow", that reads
// its events and dispatches them; observers run on that thread. Without a
// display the object lives on without a window, as a failed window creation
// leaves it. Registered as the implementation of "ZFakeWindow".
#pragma once

#include <memory>

#include "ArborFoundation/System/ZFakeWindow.h"

class ZThread;

class ZFakeWindowX11 : public ZFakeWindow {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a window on $DISPLAY.
    static ZRef<ZObject> create();
    // A window on the display (null: $DISPLAY); the object is made even when
    // the window cannot be.
    static ZRef<ZFakeWindowX11> createWithDisplay(const char* displayName);

    void* conformsTo(ZClassName name) override;

    // Opens its own connection to this window's display for the search.
    ZResult postMessage(const ZString* className, const ZString* title, int64_t processID, uint32_t message,
                        uint64_t wParam, int64_t lParam) override;

    // Finds a helper window on the display (null: $DISPLAY) and posts the
    // message to it, from a process that has no helper window of its own.
    static ZResult postMessageOnDisplay(const char* displayName, const ZString* className, const ZString* title,
                                        int64_t processID, uint32_t message, uint64_t wParam, int64_t lParam);

protected:
    ZFakeWindowX11();
    ~ZFakeWindowX11() override;

    ZResult setNativeTitle(const ZString* title) override;

private:
    // Opens the display, creates the window and starts the event thread.
    void createWindow(const char* displayName);
    // The event thread's body: waits on the connection and the wake pipe.
    void eventLoop();

    struct Native;
    std::unique_ptr<Native> m_native;
    ZRef<ZThread> m_thread;  // the event thread, joined by the destructor
};
