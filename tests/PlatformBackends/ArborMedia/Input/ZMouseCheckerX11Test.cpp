#include "PlatformBackends/ArborMedia/Input/ZMouseCheckerX11.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "PlatformBackends/ArborMedia/Input/ZPointerTestSupport.h"
#include "Support/ZXvfbServer.h"
// Xlib's macros come last.
#include <X11/extensions/XInput2.h>

namespace {

TEST(ZMouseCheckerX11Test, TheServersMouseIsPresentItsXTestPointerIsNot) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    int fakes = 0, reals = 0;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XISlavePointer)
            continue;
        bool isFake = ZMouseCheckerX11::isXTestDevice(display, devices[i].deviceid);
        EXPECT_EQ(isFake, std::string(devices[i].name).find("XTEST") != std::string::npos) << devices[i].name;
        (isFake ? fakes : reals) += 1;
    }
    XIFreeDeviceInfo(devices);
    EXPECT_EQ(fakes, 1);
    EXPECT_EQ(reals, 1);  // "Xvfb mouse"
    EXPECT_TRUE(ZMouseCheckerX11::hasRealPointer(display));
    XCloseDisplay(display);

    ZRef<ZMouseCheckerX11> checker = ZMouseCheckerX11::sharedChecker();
    ASSERT_TRUE(checker);
    EXPECT_TRUE(checker->isMousePresent());
    ZRef<ZPointerProbe> probe = ZPointerProbe::create();
    checker->presenceListeners.add(ZSelector::createWithMethod(probe.get(), &ZPointerProbe::presence));
    const struct {
        uint32_t message;
        uint64_t wParam;
        size_t notes;
    } messages[] = {
        {kZWindowMessageDeviceChange, kZDeviceArrival, 1},  // a second mouse: told again, still 1
        {kZWindowMessageDeviceChange, kZDeviceRemoveComplete, 2},
        {kZWindowMessageDeviceChange, 0x7, 2},  // other device events: nothing
        {126, kZDeviceArrival, 2},
    };
    for (const auto& m : messages) {
        EXPECT_FALSE(checker->processWindowMessage(m.message, m.wParam, 0));  // never consumed
        EXPECT_EQ(probe->notes().size(), m.notes) << m.message << " " << m.wParam;
    }
    EXPECT_EQ(probe->notes(), (std::vector<std::string>{"present 1", "present 1"}));
    checker->presenceListeners.removeCallbacksForTarget(probe.get());
}

}  // namespace
