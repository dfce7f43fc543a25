#include "PlatformBackends/ArborMedia/Input/ZSystemEventsMonitorX11.h"

#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Input/ZCursorImage.h"
#include "PlatformBackends/ArborMedia/Input/ZMouseCheckerX11.h"
#include "PlatformBackends/ArborMedia/Input/ZMouseEventsHandlerX11.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZSystemEventsMonitorX11);
Z_REGISTER_IMPLEMENTATION(ZSystemEventsMonitorX11, MMouseEventsMonitor, &ZSystemEventsMonitorX11::create, 1);

namespace {

const char kTag[] = "SystemMouseMonitor";

// The arrow's nominal size when the theme is asked for one.
constexpr int kArrowSize = 24;

// The root window's RESOURCE_MANAGER text now (xrdb changes it at any time).
std::string resourceText(Display* display) {
    Atom property = XInternAtom(display, "RESOURCE_MANAGER", True);
    if (property == None)
        return std::string();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1 << 16, False, XA_STRING, &type,
                           &format, &count, &after, &data) != Success)
        return std::string();
    std::string text = data && format == 8 ? std::string(reinterpret_cast<char*>(data), count) : std::string();
    if (data)
        XFree(data);
    return text;
}

}  // namespace

ZRef<ZObject> ZSystemEventsMonitorX11::create() { return ZRef<ZObject>(new ZSystemEventsMonitorX11); }

ZSystemEventsMonitorX11::ZSystemEventsMonitorX11()
    : m_handler(ZMouseEventsHandlerX11::sharedHandler()), m_checker(ZMouseCheckerX11::sharedChecker()) {
    ZLog(kTag, this, kZLogDebug, "ctor.");
    if (m_checker) {
        m_isMousePresent.store(m_checker->isMousePresent());
        m_checker->presenceListeners.add(
            ZSelector::createWithMethod(this, &ZSystemEventsMonitorX11::presenceChanged));
    }
    ZLog(kTag, this, kZLogDebug, "mouse present [%d].", m_isMousePresent.load());
}

ZSystemEventsMonitorX11::~ZSystemEventsMonitorX11() {
    ZLog(kTag, this, kZLogDebug, "dtor.");
    stop();
    if (m_checker)
        m_checker->presenceListeners.removeCallbacksForTarget(this);
}

void* ZSystemEventsMonitorX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemEventsMonitorX11, ZObject, MMouseEventsMonitor>(this, name);
}

ZResult ZSystemEventsMonitorX11::start() {
    if (!m_handler || m_isRegistered)
        return m_handler ? ZResult(kZOK) : ZResult(kZErrFail);
    m_handler->positionListeners.add(ZSelector::createWithMethod(this, &ZSystemEventsMonitorX11::relayPosition));
    m_handler->cursorChangeListeners.add(ZSelector::createWithMethod(this, &ZSystemEventsMonitorX11::cursorChanged));
    m_handler->hookFailureListeners.add(ZSelector::createWithMethod(this, &ZSystemEventsMonitorX11::hookFailed));
    m_isRegistered = true;
    return m_handler->addClient();
}

void ZSystemEventsMonitorX11::stop() {
    if (!m_isRegistered)
        return;
    m_handler->positionListeners.removeCallbacksForTarget(this);
    m_handler->cursorChangeListeners.removeCallbacksForTarget(this);
    m_handler->hookFailureListeners.removeCallbacksForTarget(this);
    m_handler->removeClient();
    m_isRegistered = false;
}

void ZSystemEventsMonitorX11::relayPosition(ZValue* point) { positionListeners.fire(point); }

void ZSystemEventsMonitorX11::hookFailed() { ZLog(kTag, this, kZLogDebug, "events handler did fail."); }

void ZSystemEventsMonitorX11::presenceChanged(int64_t isPresent) {
    m_isMousePresent.store(isPresent != 0);
    bool isShowing;
    {
        std::lock_guard<std::mutex> guard(m_cursorLock);
        isShowing = m_isShowing;
    }
    ZLog(kTag, this, kZLogDebug, "mouse presence changed to [%d], system cursor visibility [%d].", isPresent != 0, isShowing);
    visibilityListeners.fire(static_cast<int64_t>(isVisible(isShowing) ? 1 : 0));
}

void ZSystemEventsMonitorX11::cursorChanged() {
    ZRef<ZBitmap> bitmap;
    ZIntPoint hotspot;
    double scale = 1.0;
    ZResult read = currentCursor(bitmap, hotspot, scale);
    bool isShowing;
    {
        std::lock_guard<std::mutex> guard(m_cursorLock);
        isShowing = m_isShowing;
    }
    if (read.ok())
        cursorListeners.fire(ZCursorImage::imageWithBitmap(bitmap.get(), hotspot, scale));
    visibilityListeners.fire(static_cast<int64_t>(isVisible(isShowing) ? 1 : 0));
}

double ZSystemEventsMonitorX11::scaleFromResources(const char* resources) {
    if (!resources)
        return 1.0;
    const char* key = "Xft.dpi:";
    for (const char* line = resources; *line;) {
        const char* end = std::strchr(line, '\n');
        size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        if (length > std::strlen(key) && std::strncmp(line, key, std::strlen(key)) == 0) {
            std::string value(line + std::strlen(key), length - std::strlen(key));
            char* rest = nullptr;
            double dpi = std::strtod(value.c_str(), &rest);
            if (rest != value.c_str() && dpi > 0)
                return ZCursorImage::roundedScale(dpi / 96.0);
        }
        if (!end)
            break;
        line = end + 1;
    }
    return 1.0;
}

ZRef<ZBitmap> ZSystemEventsMonitorX11::arrow(_XDisplay* display, ZIntPoint& hotspot) {
    const char* theme = XcursorGetTheme(display);
    int size = XcursorGetDefaultSize(display);
    XcursorImage* image = XcursorLibraryLoadImage("left_ptr", theme, size > 0 ? size : kArrowSize);
    if (!image)
        return nullptr;
    // Xcursor's pixels are 32-bit words; the conversion takes unsigned long.
    std::vector<unsigned long> pixels(static_cast<size_t>(image->width) * image->height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = image->pixels[i];
    ZRef<ZBitmapGeneric> bitmap = ZCursorImage::bitmapFromPremultipliedARGB(
        pixels.data(), pixels.size(), {static_cast<int64_t>(image->width), static_cast<int64_t>(image->height)});
    hotspot = {static_cast<int64_t>(image->xhot), static_cast<int64_t>(image->yhot)};
    XcursorImageDestroy(image);
    return ZRef<ZBitmap>(bitmap.get());
}

ZResult ZSystemEventsMonitorX11::currentCursor(ZRef<ZBitmap>& bitmap, ZIntPoint& hotspot, double& scale) {
    Display* display = ZX11OpenDisplay(nullptr);
    if (!display) {
        ZLog(kTag, this, kZLogDebug, "cannot get current cursor information with error [%lu].", 0ul);
        return kZErrFail;
    }
    int fixesEvent = 0, fixesError = 0;
    double dpiScale = scaleFromResources(resourceText(display).c_str());
    ZRef<ZBitmap> picture;
    ZIntPoint pictureHotspot;
    int fixesMajor = 4, fixesMinor = 0;
    if (XFixesQueryExtension(display, &fixesEvent, &fixesError) &&
        XFixesQueryVersion(display, &fixesMajor, &fixesMinor) && fixesMajor >= 2) {
        if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
            ZRef<ZBitmapGeneric> converted = ZCursorImage::bitmapFromPremultipliedARGB(
                image->pixels, static_cast<uint64_t>(image->width) * image->height,
                {static_cast<int64_t>(image->width), static_cast<int64_t>(image->height)});
            picture = ZRef<ZBitmap>(converted.get());
            pictureHotspot = {static_cast<int64_t>(image->xhot), static_cast<int64_t>(image->yhot)};
            XFree(image);
        } else {
            ZLog(kTag, this, kZLogDebug, "cannot get cursor icon ex info with error [%lu].", 0ul);
        }
    }
    bool isShowing = picture && !ZCursorImage::isTransparent(picture.get());
    {
        std::lock_guard<std::mutex> guard(m_cursorLock);
        m_isShowing = isShowing;
    }
    if (!isShowing) {
        ZLog(kTag, this, kZLogDebug, "failed to get bitmap or bitmap is transparent.");
        ZLog(kTag, this, kZLogDebug, "cursor bitmap is broken, loading arrow.");
        picture = arrow(display, pictureHotspot);
        if (!picture || ZCursorImage::isTransparent(picture.get())) {
            ZLog(kTag, this, kZLogDebug, "failed to load arrow cursor.");
            XCloseDisplay(display);
            return kZErrFail;
        }
    }
    XCloseDisplay(display);
    ZLog(kTag, this, kZLogDebug, "new cursor bitmap: size [%lldx%lld], hotspot [%lld, %lld], scale [%.3f].",
         static_cast<long long>(picture->size().width), static_cast<long long>(picture->size().height),
         static_cast<long long>(pictureHotspot.x), static_cast<long long>(pictureHotspot.y), dpiScale);
    bitmap = picture;
    hotspot = pictureHotspot;
    scale = dpiScale;
    return kZOK;
}
