#include "Platform/Capture/ZDesktopDuplicationX11.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "Support/ZXvfbServer.h"
// Xlib after the project's headers: its macros would break them.
#include <X11/Xlib.h>

namespace {

// A second client that draws filled rectangles on the root window.
class Painter {
public:
    explicit Painter(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {}
    ~Painter() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    void fill(int x, int y, int w, int h, unsigned long rgb) {
        GC gc = DefaultGC(m_display, DefaultScreen(m_display));
        XSetForeground(m_display, gc, rgb);
        XFillRectangle(m_display, DefaultRootWindow(m_display), gc, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

ZRef<ZRegion> regionOf(const std::vector<ZIntRect>& rects) {
    ZRef<ZRegion> region = ZRegion::region();
    for (const ZIntRect& rect : rects)
        EXPECT_TRUE(region->unionRect(rect).ok());
    return region;
}

uint32_t pixelAt(const ZDDFrame& frame, int x, int y) {
    const uint8_t* p = frame.pixels + y * frame.bytesPerRow + x * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

}  // namespace

// Damage from another client arrives as its rectangles (united when two
// draws come before one wait) with the drawn pixels; a quiet wait times
// out; the pointer's colour shape is read once until it changes. A
// rectangle past the screen is refused.
TEST(ZDesktopDuplicationX11Test, DamageRectsPixelsAndPointer) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server, "64x48x24");
    server.exportDisplay();
    ZRef<ZObject> object = ZDesktopDuplicationX11::create();
    ZDesktopDuplication* duplication = ZConformsTo<ZDesktopDuplication>(object);
    ASSERT_TRUE(duplication && duplication->isAvailable());
    ASSERT_TRUE(duplication->initDuplication(ZMakeIntRect(0, 0, 64, 48)).ok());
    ZRef<ZObject> refused = ZDesktopDuplicationX11::create();
    EXPECT_EQ(ZConformsTo<ZDesktopDuplication>(refused)->initDuplication(ZMakeIntRect(0, 0, 65, 48)), kZErrFail);
    Painter painter(server.name());
    ASSERT_TRUE(painter.isOpen());

    ZDDFrame frame;
    bool isTimedOut = false;
    // Whatever the server reported before the first draw is taken first.
    ASSERT_TRUE(duplication->acquireFrame(200, frame, isTimedOut).ok());
    ASSERT_TRUE(duplication->releaseFrame().ok());

    painter.fill(10, 5, 4, 3, 0xFF0000);
    ASSERT_TRUE(duplication->acquireFrame(5000, frame, isTimedOut).ok());
    ASSERT_FALSE(isTimedOut);
    EXPECT_TRUE(regionOf(frame.dirtyRects)->isEqual(ZRegion::regionWithRect(ZMakeIntRect(10, 5, 4, 3)).get()));
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(pixelAt(frame, 11, 6), 0xFF0000u);
    ASSERT_TRUE(duplication->releaseFrame().ok());

    painter.fill(0, 0, 2, 2, 0x00FF00);
    painter.fill(40, 30, 5, 5, 0x0000FF);
    ASSERT_TRUE(duplication->acquireFrame(5000, frame, isTimedOut).ok());
    ASSERT_FALSE(isTimedOut);
    ZRef<ZRegion> expected = ZRegion::regionWithRect(ZMakeIntRect(0, 0, 2, 2));
    ASSERT_TRUE(expected->unionRect(ZMakeIntRect(40, 30, 5, 5)).ok());
    EXPECT_TRUE(regionOf(frame.dirtyRects)->isEqual(expected.get()));
    EXPECT_EQ(pixelAt(frame, 42, 32), 0x0000FFu);

    ASSERT_TRUE(duplication->acquireFrame(100, frame, isTimedOut).ok());
    EXPECT_TRUE(isTimedOut);

    ZDDPointerInfo pointer;
    bool isShapeUpdated = false, isPositionUpdated = false;
    ASSERT_TRUE(duplication->pointerShape(pointer, isShapeUpdated, isPositionUpdated).ok());
    EXPECT_TRUE(isShapeUpdated);
    EXPECT_EQ(pointer.type, kZDDPointerShapeColor);
    EXPECT_GT(pointer.width, 0);
    EXPECT_EQ(pointer.shape.size(), size_t(pointer.width) * size_t(pointer.height) * 4);
    ASSERT_TRUE(duplication->pointerShape(pointer, isShapeUpdated, isPositionUpdated).ok());
    EXPECT_FALSE(isShapeUpdated);
    EXPECT_FALSE(isPositionUpdated);

    ASSERT_TRUE(duplication->grabFrame(frame).ok());
    EXPECT_EQ(pixelAt(frame, 11, 6), 0xFF0000u);
    duplication->stopDuplication();
    EXPECT_EQ(duplication->acquireFrame(100, frame, isTimedOut), kZErrFail);
}
