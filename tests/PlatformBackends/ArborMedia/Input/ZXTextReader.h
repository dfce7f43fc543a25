// An X client that reads what is typed into a window as text, the way an
// application does: on a connection of its own, with its own copy of the
// keyboard mapping (dropped on MappingNotify and fetched again at the next
// lookup), each key press filtered through the local input method and turned
// into UTF-8 with Xutf8LookupString.
//
// The first reader makes a window and gives it the focus (openWindow); any
// number of others listen to the same window (listenTo). A reader either
// looks its presses up when the test asks (readPending: a client that reads
// late) or as they arrive, on a thread of its own (startReading, then
// waitForText). The connection is only ever used by one thread at a time.
//
// Include it after the project's headers: Xlib's macros would break them.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

class ZXTextReader {
public:
    ZXTextReader() = default;
    ~ZXTextReader() {
        stopReading();
        if (m_context)
            XDestroyIC(m_context);
        if (m_method)
            XCloseIM(m_method);
        if (m_display)
            XCloseDisplay(m_display);
    }
    ZXTextReader(const ZXTextReader&) = delete;
    ZXTextReader& operator=(const ZXTextReader&) = delete;

    // Makes a mapped window with the keyboard focus; false when it cannot.
    bool openWindow(const std::string& displayName) {
        if (!connect(displayName))
            return false;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 100, 100, 300, 100, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapRaised(m_display, m_window);
        XEvent event;
        do {
            XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        return makeInputContext();
    }

    // Listens to the key presses of another client's window.
    bool listenTo(const std::string& displayName, Window window) {
        if (!connect(displayName))
            return false;
        m_window = window;
        XSelectInput(m_display, m_window, KeyPressMask);
        return makeInputContext();
    }

    Window window() const { return m_window; }

    // Looks up every key press the server sent so far, now, and answers
    // the whole text read.
    std::string readPending() {
        XSync(m_display, False);
        drain();
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }

    // Looks each key press up as it arrives, on a thread of its own.
    bool startReading() {
        if (pipe(m_stopPipe) != 0)
            return false;
        XSync(m_display, False);
        m_thread = std::thread([this] {
            for (;;) {
                drain();
                pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                    return;
            }
        });
        return true;
    }

    // The text read by the thread once it is at least as long as the
    // expected one, or what there is when the time runs out.
    std::string waitForText(const std::string& expected, double seconds) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return m_text.size() >= expected.size(); });
        return m_text;
    }

private:
    bool connect(const std::string& displayName) {
        m_display = XOpenDisplay(displayName.c_str());
        return m_display != nullptr;
    }

    bool makeInputContext() {
        m_method = XOpenIM(m_display, nullptr, nullptr, nullptr);
        if (!m_method)
            return false;
        m_context = XCreateIC(m_method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                              m_window, XNFocusWindow, m_window, nullptr);
        // Loads this client's copy of the keymap, as an application that
        // has handled keys before has it. (Xlib loads it at the first
        // lookup and only then asks for the changes; loaded in the middle
        // of a run of mapping changes, it can miss some of them.)
        (void)XKeysymToKeycode(m_display, XK_space);
        XSync(m_display, False);
        return m_context != nullptr;
    }

    // Handles every event in the connection's queue and socket.
    void drain() {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (XFilterEvent(&event, None) || event.type != KeyPress)
                continue;
            char chunk[64];
            KeySym symbol = NoSymbol;
            Status status = 0;
            const int n = Xutf8LookupString(m_context, &event.xkey, chunk, sizeof chunk, &symbol, &status);
            std::lock_guard<std::mutex> guard(m_lock);
            if (n > 0 && (status == XLookupChars || status == XLookupBoth))
                m_text.append(chunk, static_cast<size_t>(n));
            m_changed.notify_all();
        }
    }

    void stopReading() {
        if (m_thread.joinable()) {
            const char stop = 1;
            (void)!write(m_stopPipe[1], &stop, 1);
            m_thread.join();
        }
        for (int fd : m_stopPipe) {
            if (fd >= 0)
                close(fd);
        }
    }

    Display* m_display = nullptr;
    XIM m_method = nullptr;
    XIC m_context = nullptr;
    Window m_window = 0;
    std::thread m_thread;
    int m_stopPipe[2] = {-1, -1};
    std::mutex m_lock;  // guards m_text
    std::condition_variable m_changed;
    std::string m_text;
};
