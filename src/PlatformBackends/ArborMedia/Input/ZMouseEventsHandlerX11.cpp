#include "PlatformBackends/ArborMedia/Input/ZMouseEventsHandlerX11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborMedia/Input/ZSystemEventInjection.h"
#include "PlatformBackends/ArborMedia/Input/ZMouseCheckerX11.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZMouseEventsHandlerX11);
Z_REGISTER_CLASS(ZMouseEventsHandlerX11, &ZMouseEventsHandlerX11::create);

namespace {
const char kTag[] = "MouseEventsHandler";
}

struct ZMouseEventsHandlerX11::Native {
    int wakePipe[2] = {-1, -1};  // wakes the thread to stop
    std::atomic<bool> isStopping{false};

    void wake() {
        char byte = 1;
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        (void)!write(wakePipe[1], &byte, 1);
    }
};

ZRef<ZObject> ZMouseEventsHandlerX11::create() { return ZRef<ZObject>(new ZMouseEventsHandlerX11); }

ZRef<ZMouseEventsHandlerX11> ZMouseEventsHandlerX11::sharedHandler() {
    return ZSharedInstance<ZMouseEventsHandlerX11>();
}

ZMouseEventsHandlerX11::ZMouseEventsHandlerX11() : m_native(new Native) {
    if (pipe2(m_native->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        ZLog(kTag, this, kZLogWarn, "cannot make the wake pipe (%d).", errno);
    ZLog(kTag, this, kZLogDebug, "ctor.");
}

ZMouseEventsHandlerX11::~ZMouseEventsHandlerX11() {
    ZLog(kTag, this, kZLogDebug, "dtor.");
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        stopThreadLocked();
    }
    for (int fd : m_native->wakePipe) {
        if (fd >= 0)
            close(fd);
    }
}

void* ZMouseEventsHandlerX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMouseEventsHandlerX11, ZObject>(this, name);
}

ZResult ZMouseEventsHandlerX11::addClient() {
    bool isFirst = false;
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        isFirst = m_clients++ == 0;
        if (isFirst) {
            ZLog(kTag, this, kZLogDebug, "first client, starting thread.");
            m_native->isStopping.store(false);
            ZRef<ZThread> thread;
            ZResult started = ZThread::detachNewThread(
                thread, ZSelector::createWithMethod(this, &ZMouseEventsHandlerX11::watchLoop), "MouseEventsHandlerX11",
                /*registered=*/false);
            if (started.ok())
                started = thread->start();
            if (started.ok())
                m_thread = thread;
            else
                ZLog(kTag, this, kZLogWarn, "failed to start the pointer thread (%d).", started.code());
        }
        ZLog(kTag, this, kZLogDebug, "new client, count %lld.", static_cast<long long>(m_clients));
    }
    if (isFirst) {
        // Wake a display that went to sleep: a move by nothing, made with
        // the client lock released.
        ZRef<ZObject> made = ZClassFactory::shared()->createInstance(false, ZSystemEventInjection::kClassName);
        ZSystemEventInjection* injection = ZConformsTo<ZSystemEventInjection>(made);
        if (!injection || injection->injectRelativeMove(0, 0, /*pause=*/false).failed()) {
            ZLog(kTag, this, kZLogDebug, "failed to wake monitor with mouse movement, using system message.");
            // The server's own way: reset the screen saver, which also
            // turns the display back on.
            if (Display* display = ZX11OpenDisplay(nullptr)) {
                XForceScreenSaver(display, ScreenSaverReset);
                XCloseDisplay(display);
            }
        }
    }
    return kZOK;
}

void ZMouseEventsHandlerX11::removeClient() {
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (m_clients == 0)
        return;
    --m_clients;
    ZLog(kTag, this, kZLogDebug, "client left, count %lld.", static_cast<long long>(m_clients));
    if (m_clients == 0) {
        ZLog(kTag, this, kZLogDebug, "no clients left, stopping thread.");
        stopThreadLocked();
    }
}

void ZMouseEventsHandlerX11::stopThreadLocked() {
    if (!m_thread)
        return;
    m_native->isStopping.store(true);
    m_native->wake();
    // The thread's listeners never take m_clientLock, so joining here
    // cannot wait on ourselves.
    ZResult joined = m_thread->join();
    if (joined.failed())
        ZLog(kTag, this, kZLogWarn, "failed to join the pointer thread (%d).", joined.code());
    m_thread = nullptr;
}

void ZMouseEventsHandlerX11::watchLoop() {
    Native& native = *m_native;
    Display* display = ZX11OpenDisplay(nullptr);
    int xiOpcode = 0, eventBase = 0, errorBase = 0, fixesEvent = 0, fixesError = 0;
    int major = 2, minor = 0;
    if (!display || !XQueryExtension(display, "XInputExtension", &xiOpcode, &eventBase, &errorBase) ||
        XIQueryVersion(display, &major, &minor) != Success || !XFixesQueryExtension(display, &fixesEvent, &fixesError)) {
        ZLog(kTag, this, kZLogDebug, "hook installation failed with error 0x%x.", display ? 1u : 0u);
        if (display)
            XCloseDisplay(display);
        hookFailureListeners.fire();
        return;
    }
    // The server answers cursor requests only after the version is agreed.
    int fixesMajor = 4, fixesMinor = 0;
    (void)XFixesQueryVersion(display, &fixesMajor, &fixesMinor);  // any version from 2 on has what we use
    ZLog(kTag, this, kZLogDebug, "installing hook");
    Window root = DefaultRootWindow(display);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, root, &mask, 1);
    XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);

    // The XTEST devices, whose moves are our own injections.
    std::set<int> fakeDevices;
    auto readFakeDevices = [&] {
        fakeDevices.clear();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; devices && i < count; ++i) {
            if (ZMouseCheckerX11::isXTestDevice(display, devices[i].deviceid))
                fakeDevices.insert(devices[i].deviceid);
        }
        if (devices)
            XIFreeDeviceInfo(devices);
    };
    readFakeDevices();
    auto pointerPosition = [&](ZPoint& point) {
        Window rootReturn, child;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int buttons = 0;
        if (!XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &buttons))
            return false;
        point = {static_cast<double>(rootX), static_cast<double>(rootY)};
        return true;
    };
    ZPoint lastPosition;
    bool isPositionPending = pointerPosition(lastPosition);
    XSync(display, False);

    while (!native.isStopping.load()) {
        bool hasRealMotion = false;
        bool isCursorPending = false;
        bool hasDeviceChange = false;
        uint64_t deviceChange = kZDeviceArrival;
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type == fixesEvent + XFixesCursorNotify) {
                isCursorPending = true;
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != xiOpcode ||
                !XGetEventData(display, &event.xcookie))
                continue;
            if (event.xcookie.evtype == XI_RawMotion) {
                const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
                if (!fakeDevices.count(raw->sourceid))
                    hasRealMotion = true;
            } else if (event.xcookie.evtype == XI_HierarchyChanged) {
                const auto* change = static_cast<const XIHierarchyEvent*>(event.xcookie.data);
                if (change->flags & (XISlaveAdded | XISlaveRemoved | XIDeviceEnabled | XIDeviceDisabled)) {
                    hasDeviceChange = true;
                    deviceChange = (change->flags & (XISlaveRemoved | XIDeviceDisabled)) ? kZDeviceRemoveComplete
                                                                                        : kZDeviceArrival;
                }
            }
            XFreeEventData(display, &event.xcookie);
        }
        if (hasDeviceChange)
            readFakeDevices();
        ZPoint point;
        if (hasRealMotion && pointerPosition(point)) {
            // A move back to where the last delivery was is no news.
            isPositionPending = point.x != lastPosition.x || point.y != lastPosition.y;
            lastPosition = point;
        }
        if (isPositionPending) {
            isPositionPending = false;
            positionListeners.fire(ZValue::valueWithPoint(lastPosition));
        }
        if (isCursorPending)
            cursorChangeListeners.fire();
        if (hasDeviceChange) {
            if (ZRef<ZMouseCheckerX11> checker = ZMouseCheckerX11::sharedChecker())
                (void)checker->processWindowMessage(kZWindowMessageDeviceChange, deviceChange, 0);  // never consumed
        }
        if (XPending(display) > 0)
            continue;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {native.wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & (POLLHUP | POLLERR))
            break;  // the server went away
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            while (read(native.wakePipe[0], buffer, sizeof buffer) > 0) {
            }
        }
    }
    XCloseDisplay(display);
}
