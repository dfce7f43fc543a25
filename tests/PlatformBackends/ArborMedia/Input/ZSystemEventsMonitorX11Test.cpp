#include "PlatformBackends/ArborMedia/Input/ZSystemEventsMonitorX11.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "PlatformBackends/ArborMedia/Input/ZPointerTestSupport.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZXvfbServer.h"
// Xlib's macros come last.
#include "PlatformBackends/ArborMedia/Input/ZXvfbMouse.h"

namespace {

TEST(ZSystemEventsMonitorX11Test, ScaleComesFromXftDpi) {
    const struct {
        const char* resources;
        double scale;
    } cases[] = {
        {"Xft.dpi:\t144\n", 1.5}, {"Xft.antialias:\t1\nXft.dpi:\t192\n", 2.0}, {"Xft.dpi: 120", 1.0},
        {"Xft.dpi:\t168\n", 1.5}, {"", 1.0}, {"Xft.dpi:\tlarge\n", 1.0}, {"Xft.dpi:\t-96\n", 1.0},
        {"XXft.dpi:\t192\n", 1.0}, {nullptr, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZSystemEventsMonitorX11::scaleFromResources(c.resources), c.scale) << (c.resources ? c.resources : "null");
}

// One server for the monitor; the test window under the pointer has a
// cursor of its own.
class ZSystemEventsMonitorX11DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_XVFB_OR_SKIP(m_server);
        m_server.exportDisplay();
        setenv("XCURSOR_THEME", "whiteglass", 1);
        m_display = XOpenDisplay(m_server.name().c_str());
        ASSERT_NE(m_display, nullptr);
        ASSERT_TRUE(m_mouse.open(m_display));
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 400, 400, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    void TearDown() override {
        m_mouse.close();
        if (m_display)
            XCloseDisplay(m_display);
        unsetenv("XCURSOR_THEME");
    }
    // A 16 x 16 cursor: a filled square, or nothing at all.
    Cursor makeCursor(bool isEmpty, int hotX, int hotY) {
        char bits[32];
        memset(bits, isEmpty ? 0 : 0xFF, sizeof bits);
        Pixmap pixmap = XCreateBitmapFromData(m_display, m_window, bits, 16, 16);
        XColor black{}, white{};
        white.red = white.green = white.blue = 0xFFFF;
        Cursor cursor = XCreatePixmapCursor(m_display, pixmap, pixmap, &black, &white, hotX, hotY);
        XFreePixmap(m_display, pixmap);
        return cursor;
    }

    ZXvfbServer m_server;
    Display* m_display = nullptr;
    ZXvfbMouse m_mouse;
    Window m_window = 0;
};

TEST_F(ZSystemEventsMonitorX11DisplayTest, CursorsPositionsAndVisibilityReachTheListeners) {
    ZRef<ZObject> made = ZClassFactory::shared()->createInstance(false, MMouseEventsMonitor::kClassName);
    MMouseEventsMonitor* monitor = ZConformsTo<MMouseEventsMonitor>(made);
    ASSERT_NE(monitor, nullptr);
    ZPeerOutput xrdb = ZRunPeerCommand("echo 'Xft.dpi: 144' | xrdb -display " + m_server.name() + " -merge 2>&1");
    ASSERT_TRUE(xrdb.ok) << xrdb.text;

    ZRef<ZPointerProbe> probe = ZPointerProbe::create();
    monitor->positionListeners.add(ZSelector::createWithMethod(probe.get(), &ZPointerProbe::position));
    monitor->cursorListeners.add(ZSelector::createWithMethod(probe.get(), &ZPointerProbe::cursor));
    monitor->visibilityListeners.add(ZSelector::createWithMethod(probe.get(), &ZPointerProbe::visibility));
    ASSERT_EQ(monitor->start(), kZOK);
    // The watch delivers where the pointer is once it listens.
    ASSERT_TRUE(probe->waitFor([](const std::string& note) { return note.rfind("position ", 0) == 0; }));

    XDefineCursor(m_display, m_window, makeCursor(/*isEmpty=*/false, 3, 5));
    m_mouse.moveTo(100, 120);
    ASSERT_TRUE(probe->waitFor("position 100,120"));
    EXPECT_TRUE(probe->waitFor("cursor 3,5 16x16 scale 1.50"));
    EXPECT_TRUE(probe->waitFor("visible 1"));
    ZRef<ZCursorImage> image = probe->lastCursor();
    ASSERT_TRUE(image);
    // The square is white inside (XOR of the source and mask bitmaps).
    EXPECT_EQ(image->bitmap()->rowAddress(8)[8 * 4 + 3], 255);

    // A cursor with no visible pixel is hidden, but the mouse is present:
    // visibility goes to 0, and the picture is the theme's arrow.
    XDefineCursor(m_display, m_window, makeCursor(/*isEmpty=*/true, 1, 1));
    XSync(m_display, False);
    EXPECT_TRUE(probe->waitFor("visible 0"));
    ZRef<ZBitmap> bitmap;
    ZIntPoint hotspot{-1, -1};
    double scale = 0;
    ASSERT_EQ(monitor->currentCursor(bitmap, hotspot, scale), kZOK);
    EXPECT_FALSE(ZCursorImage::isTransparent(bitmap.get()));
    EXPECT_NE(hotspot, (ZIntPoint{1, 1}));
    EXPECT_EQ(scale, 1.5);

    monitor->stop();
}

}  // namespace
