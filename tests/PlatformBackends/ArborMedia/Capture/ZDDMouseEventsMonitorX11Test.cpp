#include "PlatformBackends/ArborMedia/Capture/ZDDMouseEventsMonitorX11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborMedia/Capture/ZDDManager.h"
#include "ArborMedia/Capture/ZDDProcessor.h"
#include "ArborMedia/Capture/ZVideoInDD.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Input/ZCursorImage.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZXvfbServer.h"
// Xlib after the project's headers: its macros would break them.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace {

ZIntRect screenRect(uint32_t) { return ZMakeIntRect(0, 0, 64, 48); }

// Keeps the cursors the monitor tells, for a wait with a deadline.
struct CursorProbe : public ZObject {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ZIntSize> sizes;
    int samples = 0;
    void sampleReady(MObject*) {
        std::lock_guard<std::mutex> guard(lock);
        ++samples;
        changed.notify_all();
    }
    bool waitForSample() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return samples > 0; });
    }
    void cursor(ZCursorImage* image) {
        std::lock_guard<std::mutex> guard(lock);
        sizes.push_back(image->bitmap() ? image->bitmap()->size() : ZIntSize{});
        changed.notify_all();
    }
    bool waitFor(ZIntSize size) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return !sizes.empty() && sizes.back() == size; });
    }
};

}  // namespace

// The damage-driven source hands out the X11 monitor; a cursor another
// client sets on the root reaches its cursor listeners through the
// display's processor, as the cursor's own image.
TEST(ZDDMouseEventsMonitorX11Test, CursorChangesReachTheSourcesMonitor) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server, "64x48x24");
    server.exportDisplay();
    ZRef<ZDDManager> manager = ZDDManager::managerWithFactory(nullptr, &screenRect, nullptr);
    ASSERT_TRUE(manager->isAvailable());
    ZRef<ZVideoInDD> source = ZVideoInDD::sourceWithManager(manager);
    ASSERT_TRUE(source);
    ZRef<MMouseEventsMonitor> monitor = source->mouseEventsMonitor();
    ASSERT_TRUE(ZConformsTo<ZDDMouseEventsMonitorX11>(monitor.get()));
    ZRef<CursorProbe> probe(new CursorProbe);
    monitor->cursorListeners.add(ZSelector::createWithMethod(probe.get(), &CursorProbe::cursor));
    source->sampleReadyListeners().add(ZSelector::createWithMethod(probe.get(), &CursorProbe::sampleReady));
    ASSERT_TRUE(source->setDisplayParams(1, ZIntRect{}, ZIntRect{}, 0).ok());
    ASSERT_TRUE(source->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA).get()).ok());
    ASSERT_TRUE(source->setPlayState(1).ok());
    // libXi keeps per-display records in lists that two threads setting up
    // XInput on two connections at once can lose one of (a leak): the
    // pointer handler starts once the duplication has.
    ASSERT_TRUE(probe->waitForSample());
    ASSERT_TRUE(monitor->start().ok());

    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(display);
    Cursor watch = XCreateFontCursor(display, XC_watch);
    XDefineCursor(display, DefaultRootWindow(display), watch);
    XSync(display, False);
    // The server's own image of the cursor, to compare with.
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    ASSERT_TRUE(image);
    const ZIntSize expected{image->width, image->height};
    XFree(image);
    EXPECT_TRUE(probe->waitFor(expected));

    monitor->stop();
    // The processor's thread ends (and lets go of the display) before the
    // server does.
    ZRef<ZDDProcessor> processor = manager->processorForDisplay(1);
    ASSERT_TRUE(source->setPlayState(0).ok());
    EXPECT_TRUE(!processor || processor->waitUntilFinished(10));
    XFreeCursor(display, watch);
    XCloseDisplay(display);
}
