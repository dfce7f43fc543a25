// One private Xvfb for a whole benchmark program: 1920 x 1080 with a
// desktop-like picture (flat tiles, a gradient band), DISPLAY pointing at
// it, and the peers' shared-memory image of the whole screen attached once.
// Include it after the project's headers: Xlib's macros would break them.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Support/ZBenchRequire.h"
#include "Support/ZXvfbServer.h"

// After GoogleTest's headers (ZXvfbServer): Xlib's macros would break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

class ZBenchXvfbScreen {
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    static ZBenchXvfbScreen& shared() {
        static ZBenchXvfbScreen screen;
        return screen;
    }
    Display* connection() const { return m_connection; }
    XImage* image() const { return m_image; }
    const std::string& name() const { return m_server.name(); }

    // The whole screen into the shared image, as a plain loop would.
    void grabWithSharedMemory() {
        ZBenchRequire(XShmGetImage(m_connection, DefaultRootWindow(m_connection), m_image, 0, 0, AllPlanes) ? 0 : -1,
                      "XShmGetImage");
    }

private:
    ZBenchXvfbScreen() {
        std::string why;
        if (!m_server.start(why, "1920x1080x24")) {
            std::fprintf(stderr, "Xvfb could not start: %s\n", why.c_str());
            std::abort();
        }
        m_server.exportDisplay();
        m_connection = XOpenDisplay(m_server.name().c_str());
        ZBenchRequire(m_connection ? 0 : -1, "connection");
        paint();
        const int screen = DefaultScreen(m_connection);
        m_image = XShmCreateImage(m_connection, DefaultVisual(m_connection, screen), DefaultDepth(m_connection, screen),
                                  ZPixmap, nullptr, &m_segment, kWidth, kHeight);
        ZBenchRequire(m_image ? 0 : -1, "shared image");
        m_segment.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(m_image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
        m_segment.shmaddr = m_image->data = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
        m_segment.readOnly = False;
        ZBenchRequire(XShmAttach(m_connection, &m_segment) ? 0 : -1, "attach");
        XSync(m_connection, False);
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
    }

    void paint() {
        const int screen = DefaultScreen(m_connection);
        XImage* picture = XCreateImage(m_connection, DefaultVisual(m_connection, screen),
                                       DefaultDepth(m_connection, screen), ZPixmap, 0, nullptr, kWidth, kHeight, 32, 0);
        picture->data = static_cast<char*>(std::malloc(static_cast<size_t>(picture->bytes_per_line) * kHeight));
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                unsigned long pixel = ((x / 64 + y / 64) % 2) ? 0x3366aa : 0xeeeeee;
                if (y >= 400 && y < 600)
                    pixel = static_cast<unsigned long>(((x & 255) << 16) | ((y & 255) << 8) | ((x + y) & 255));
                XPutPixel(picture, x, y, pixel);
            }
        }
        XPutImage(m_connection, DefaultRootWindow(m_connection), DefaultGC(m_connection, screen), picture, 0, 0, 0, 0,
                  kWidth, kHeight);
        XSync(m_connection, False);
        XDestroyImage(picture);
    }

    ZXvfbServer m_server;
    Display* m_connection = nullptr;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_segment{};
};
