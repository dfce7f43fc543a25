#include "PlatformBackends/ArborMedia/Displays/TLDisplayConfigX11.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "PlatformBackends/ArborMedia/Displays/ZXrandrPeer.h"
#include "Support/ZXvfbServer.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

// The name of the atom on the display.
std::string atomName(const std::string& display, uint32_t atom) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return {};
    std::string name;
    if (char* text = XGetAtomName(connection, atom)) {
        name = text;
        XFree(text);
    }
    XCloseDisplay(connection);
    return name;
}

// Our displays equal xrandr's monitors: names, rectangles and order.
void expectSameAsXrandr(const std::string& display, const TLDisplayConfig& config) {
    const std::vector<ZXrandrMonitor> monitors = ZXrandrMonitors(display);
    ASSERT_FALSE(monitors.empty());
    ASSERT_EQ(config.displayList().size(), monitors.size());
    for (size_t i = 0; i < monitors.size(); ++i) {
        const ZRef<TLDisplayInfo>& info = config.displayList()[i];
        SCOPED_TRACE(monitors[i].name);
        EXPECT_NE(info->displayId(), 0u);
        EXPECT_EQ(atomName(display, info->displayId()), monitors[i].name);
        EXPECT_EQ(info->physicalRect(),
                  ZMakeIntRect(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height));
        EXPECT_EQ(info->logicalRect(), info->physicalRect());
    }
}

}  // namespace

TEST(TLDisplayConfigX11Test, DisplaysAreXrandrsMonitorsAlsoAddedOnes) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    ZRef<TLDisplayConfig> config;
    ASSERT_EQ(TLDisplayConfigX11::enumerateMonitors(server.name().c_str(), config), kZOK);
    expectSameAsXrandr(server.name(), *config);
    ASSERT_EQ(config->displayList().size(), 1u);
    const ZRef<TLDisplayInfo> screen = config->displayList()[0];
    EXPECT_EQ(config->mainDisplay(), screen->displayId());
    EXPECT_EQ(config->physicalRect(), ZMakeIntRect(0, 0, 1920, 1080));
    // Xvfb's own mode has no timings: refresh 0. Depth 24 is stored in 32 bits.
    ZRef<TLDisplayMode> current = screen->currentMode();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->modeId(), ZXrandrModeId(server.name(), "1920x1080"));
    EXPECT_EQ(current->physicalSize(), ZMakeIntSize(1920, 1080));
    EXPECT_EQ(current->refreshRate(), 0.0);
    EXPECT_EQ(current->bitsPerPixel(), 32u);

    // An added mode keeps its RandR id and its refresh from the timings.
    ASSERT_TRUE(ZXrandrAddMode(server.name(), "tv1280", 1280, 720));
    // A monitor without outputs right of the origin, and a second one at the
    // origin.
    ASSERT_TRUE(ZRunXrandr(server.name(), "--setmonitor right 640/170x480/127+1000+100 none"));
    ASSERT_TRUE(ZRunXrandr(server.name(), "--setmonitor zleft 960/254x1080/286+0+0 none"));
    ASSERT_EQ(TLDisplayConfigX11::enumerateMonitors(server.name().c_str(), config), kZOK);
    expectSameAsXrandr(server.name(), *config);
    bool sawScreen = false;
    uint32_t lastAtOrigin = 0;
    for (const ZRef<TLDisplayInfo>& info : config->displayList()) {
        const std::string name = atomName(server.name(), info->displayId());
        if (name == "screen") {
            sawScreen = true;
            ZRef<TLDisplayMode> added = info->modeWithId(ZXrandrModeId(server.name(), "tv1280"));
            ASSERT_TRUE(added);
            EXPECT_EQ(added->physicalSize(), ZMakeIntSize(1280, 720));
            EXPECT_NEAR(added->refreshRate(), 60.0, 0.01);
            EXPECT_EQ(info->currentModeId(), ZXrandrModeId(server.name(), "1920x1080"));
        } else {
            // Without outputs: the substitute mode 0 of the monitor's size.
            ASSERT_EQ(info->modes().size(), 1u) << name;
            EXPECT_EQ(info->currentModeId(), 0u);
            EXPECT_EQ(info->currentMode()->physicalSize(),
                      ZMakeIntSize(info->physicalRect().width, info->physicalRect().height));
        }
        if (info->physicalRect().x == 0 && info->physicalRect().y == 0)
            lastAtOrigin = info->displayId();
    }
    EXPECT_TRUE(sawScreen);
    // The last display at the origin in enumeration order is the main one.
    EXPECT_EQ(config->mainDisplay(), lastAtOrigin);
    EXPECT_EQ(config->displayList().size(), 3u);
}

TEST(TLDisplayConfigX11Test, MissingServerIsNotFound) {
    ZRef<TLDisplayConfig> config;
    // A display number nobody serves; the connection fails at once.
    EXPECT_EQ(TLDisplayConfigX11::enumerateMonitors(":65000", config), kZErrNotFound);
    EXPECT_FALSE(config);
}
