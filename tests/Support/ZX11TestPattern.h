// The pattern the X11 tests paint on a root window and compare captures
// with: every pixel differs from its neighbours in every channel, so a
// shift, a flip or swapped channels show. Include it after the project's
// headers: Xlib's macros would break them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The pattern's 0xRRGGBB at (x, y). Python versions of the tests' checks
// write the same formula.
inline uint32_t ZX11PatternAt(int x, int y) {
    const uint32_t r = static_cast<uint32_t>(x * 3 + y) & 255;
    const uint32_t g = static_cast<uint32_t>(y * 5 + x / 7) & 255;
    const uint32_t b = static_cast<uint32_t>(x ^ y) & 255;
    return (r << 16) | (g << 8) | b;
}

// Paints pixelAt(x, y) (0xRRGGBB) over the whole root window of the
// connection; false when it cannot.
template <typename PixelAt>
inline bool ZX11PaintPixels(Display* connection, PixelAt pixelAt) {
    const int screen = DefaultScreen(connection);
    const int width = DisplayWidth(connection, screen), height = DisplayHeight(connection, screen);
    XImage* image = XCreateImage(connection, DefaultVisual(connection, screen), DefaultDepth(connection, screen),
                                 ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image)
        return false;
    bool isPainted = false;
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
    if (image->data) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                XPutPixel(image, x, y, pixelAt(x, y));
        XPutImage(connection, DefaultRootWindow(connection), DefaultGC(connection, screen), image, 0, 0, 0, 0, width,
                  height);
        XSync(connection, False);
        isPainted = true;
    }
    XDestroyImage(image);  // frees the data too
    return isPainted;
}

// Paints the pattern over the whole root window of the connection; false
// when it cannot.
inline bool ZX11PaintPattern(Display* connection) { return ZX11PaintPixels(connection, ZX11PatternAt); }

// The same on a display of its own connection.
inline bool ZX11PaintPattern(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return false;
    const bool isPainted = ZX11PaintPattern(connection);
    XCloseDisplay(connection);
    return isPainted;
}
