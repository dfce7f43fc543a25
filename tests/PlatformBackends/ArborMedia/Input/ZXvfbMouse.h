// Moves the X server's own mouse device ("Xvfb mouse") through XTest's
// device requests, so that XInput 2 names that device as the source, as it
// would a real mouse.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <cstring>

class ZXvfbMouse {
public:
    bool open(Display* display) {
        m_display = display;
        int count = 0;
        XDeviceInfo* devices = XListInputDevices(display, &count);
        for (int i = 0; devices && i < count && !m_device; ++i) {
            if (std::strcmp(devices[i].name, "Xvfb mouse") == 0)
                m_device = XOpenDevice(display, devices[i].id);
        }
        if (devices)
            XFreeDeviceList(devices);
        return m_device != nullptr;
    }
    ~ZXvfbMouse() { close(); }
    // Before the display is closed.
    void close() {
        if (m_device)
            XCloseDevice(m_display, m_device);
        m_device = nullptr;
    }
    void moveTo(int x, int y) {
        int axes[2] = {x, y};
        XTestFakeDeviceMotionEvent(m_display, m_device, False, 0, axes, 2, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display = nullptr;
    XDevice* m_device = nullptr;
};
