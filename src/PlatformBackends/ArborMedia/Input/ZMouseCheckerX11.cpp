#include "PlatformBackends/ArborMedia/Input/ZMouseCheckerX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZMouseCheckerX11);
Z_REGISTER_CLASS(ZMouseCheckerX11, &ZMouseCheckerX11::create);

namespace {
const char kTag[] = "MouseChecker";
}

ZRef<ZObject> ZMouseCheckerX11::create() { return ZRef<ZObject>(new ZMouseCheckerX11); }

ZRef<ZMouseCheckerX11> ZMouseCheckerX11::sharedChecker() { return ZSharedInstance<ZMouseCheckerX11>(); }

ZMouseCheckerX11::ZMouseCheckerX11() : m_isMousePresent(testPresence()) {
    ZLog(kTag, this, kZLogDebug, "ctor.");
    ZLog(kTag, this, kZLogDebug, "mouse present [%d].", m_isMousePresent);
}

ZMouseCheckerX11::~ZMouseCheckerX11() { ZLog(kTag, this, kZLogDebug, "dtor."); }

void* ZMouseCheckerX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMouseCheckerX11, ZObject, MWindowMessageProcessor>(this, name);
}

bool ZMouseCheckerX11::isMousePresent() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isMousePresent;
}

bool ZMouseCheckerX11::processWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    (void)lParam;
    if (message != kZWindowMessageDeviceChange || (wParam != kZDeviceArrival && wParam != kZDeviceRemoveComplete))
        return false;
    bool isPresent = testPresence();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isMousePresent = isPresent;
    }
    ZLog(kTag, this, kZLogDebug, "mouse presence changed to [%d].", isPresent);
    presenceListeners.fire(static_cast<int64_t>(isPresent ? 1 : 0));
    return false;
}

bool ZMouseCheckerX11::isXTestDevice(_XDisplay* display, int deviceID) {
    Atom property = XInternAtom(display, "XTEST Device", True);
    if (property == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ZX11ErrorWatch watch(display);
    Status status = XIGetProperty(display, deviceID, property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                  &after, &data);
    if (data)
        XFree(data);
    return status == Success && !watch.hadError() && type != None;
}

bool ZMouseCheckerX11::hasRealPointer(_XDisplay* display) {
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        ZLog(kTag, nullptr, kZLogWarn, "cannot get list of HID devices with error [0x%x].", 0u);
        return false;
    }
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (!devices) {
        ZLog(kTag, nullptr, kZLogWarn, "cannot get list of HID devices with error [0x%x].", 1u);
        return false;
    }
    bool isPresent = false;
    for (int i = 0; i < count && !isPresent; ++i)
        isPresent = devices[i].use == XISlavePointer && !isXTestDevice(display, devices[i].deviceid);
    XIFreeDeviceInfo(devices);
    return isPresent;
}

bool ZMouseCheckerX11::testPresence() {
    Display* display = ZX11OpenDisplay(nullptr);
    if (!display) {
        ZLog(kTag, nullptr, kZLogWarn, "cannot get list of HID devices with error [0x%x].", 2u);
        return false;
    }
    bool isPresent = hasRealPointer(display);
    XCloseDisplay(display);
    return isPresent;
}
