#include "PlatformBackends/ArborMedia/Input/ZMouseEventsHandlerX11.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "PlatformBackends/ArborMedia/Input/ZPointerTestSupport.h"
#include "Support/ZXvfbServer.h"
// Xlib's macros come last.
#include "PlatformBackends/ArborMedia/Input/ZXvfbMouse.h"

namespace {

TEST(ZMouseEventsHandlerX11Test, RealMovesReachTheListenersInjectedOnesDoNot) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    ZXvfbMouse mouse;
    ASSERT_TRUE(mouse.open(display));

    ZRef<ZMouseEventsHandlerX11> handler = ZMouseEventsHandlerX11::sharedHandler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler.get(), ZMouseEventsHandlerX11::sharedHandler().get());
    ZRef<ZPointerProbe> probe = ZPointerProbe::create();
    handler->positionListeners.add(ZSelector::createWithMethod(probe.get(), &ZPointerProbe::position));
    // Two clients: one leaving keeps the watch running.
    ASSERT_EQ(handler->addClient(), kZOK);
    ASSERT_EQ(handler->addClient(), kZOK);
    handler->removeClient();

    // The pointer starts in the middle of the screen: that first position
    // is delivered when the watch begins.
    EXPECT_TRUE(probe->waitFor([](const std::string& note) { return note.rfind("position ", 0) == 0; }));
    XTestFakeMotionEvent(display, -1, 50, 60, CurrentTime);
    XSync(display, False);
    mouse.moveTo(70, 80);
    EXPECT_TRUE(probe->waitFor("position 70,80"));
    mouse.moveTo(71, 80);
    EXPECT_TRUE(probe->waitFor("position 71,80"));
    std::vector<std::string> notes = probe->notes();
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "position 50,60"), 0);

    handler->removeClient();
    handler->positionListeners.removeCallbacksForTarget(probe.get());
    mouse.close();
    XCloseDisplay(display);
}

}  // namespace
