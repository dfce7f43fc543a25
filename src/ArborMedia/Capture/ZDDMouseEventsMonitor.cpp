#include "ArborMedia/Capture/ZDDMouseEventsMonitor.h"

#include <cmath>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Input/ZCursorImage.h"

Z_DEFINE_CLASS_NAME(ZDDMouseEventsMonitor);

namespace {

constexpr const char* kLogTag = "DDMouseMonitor";

// The cursor counts as visible when no mouse is attached, whatever it shows.
int64_t visibility(bool isMousePresent, bool isShowing) { return (!isMousePresent || isShowing) ? 1 : 0; }

}  // namespace

ZRef<ZDDMouseEventsMonitor> ZDDMouseEventsMonitor::monitor() {
    ZRef<ZDDMouseEventsMonitor> registered = ZCreateInstance<ZDDMouseEventsMonitor>();
    if (registered)
        return registered;
    return ZRef<ZDDMouseEventsMonitor>(new ZDDMouseEventsMonitor());
}

ZDDMouseEventsMonitor::ZDDMouseEventsMonitor() { ZLog(kLogTag, this, kZLogDebug, "ctor."); }

ZDDMouseEventsMonitor::~ZDDMouseEventsMonitor() { ZLog(kLogTag, this, kZLogDebug, "dtor."); }

void* ZDDMouseEventsMonitor::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDDMouseEventsMonitor, ZObject, MMouseEventsMonitor>(this, name);
}

ZResult ZDDMouseEventsMonitor::start() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ZLog(kLogTag, this, kZLogInfo, "starting.");
        if (m_isStarted)
            return kZOK;
        m_isStarted = true;
    }
    const bool isPresent = isMousePresentNow();
    const ZResult result = startWatching();
    std::lock_guard<std::mutex> guard(m_lock);
    m_isMousePresent = isPresent;
    m_isWatching = result.ok();
    ZLog(kLogTag, this, kZLogDebug, "mouse present [%d].", isPresent);
    return kZOK;  // without a pointer watch the cursor images still come
}

void ZDDMouseEventsMonitor::stop() {
    bool isWatching;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_isStarted)
            return;
        ZLog(kLogTag, this, kZLogInfo, "stopping.");
        m_isStarted = false;
        isWatching = m_isWatching;
        m_isWatching = false;
    }
    if (isWatching)
        stopWatching();
}

ZResult ZDDMouseEventsMonitor::currentCursor(ZRef<ZBitmap>& bitmap, ZIntPoint& hotspot, double& scale) {
    std::lock_guard<std::mutex> guard(m_lock);
    bitmap = m_bitmap;
    hotspot = m_hotspot;
    scale = m_scale;
    return kZOK;
}

void ZDDMouseEventsMonitor::setCursor(ZBitmap* bitmap, ZIntPoint hotspot, double scale) {
    const double rounded = ZCursorImage::roundedScale(scale);
    ZRef<ZCursorImage> image;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (bitmap == m_bitmap.get() && hotspot == m_hotspot && std::fabs(m_scale - rounded) <= 0.0000001)
            return;
        const ZIntSize size = bitmap ? bitmap->size() : ZIntSize{};
        ZLog(kLogTag, this, kZLogDebug, "new cursor: bmp {%p}, size [%lldx%lld], hotspot [%lld, %lld], scale [%.3f].",
             static_cast<void*>(bitmap), static_cast<long long>(size.width), static_cast<long long>(size.height),
             static_cast<long long>(hotspot.x), static_cast<long long>(hotspot.y), scale);
        m_bitmap = ZRef<ZBitmap>(bitmap);
        m_hotspot = hotspot;
        m_scale = rounded;
        if (m_isStarted)
            image = ZCursorImage::imageWithBitmap(bitmap, hotspot, rounded);
    }
    if (image)
        cursorListeners.fire(image.get());
}

void ZDDMouseEventsMonitor::pollVisibility() {
    int64_t visible;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const bool isShowing = !ZCursorImage::isTransparent(m_bitmap.get());
        if (isShowing == m_isShowing)
            return;
        ZLog(kLogTag, this, kZLogDebug, "cursor visibility changed to [%d].", isShowing);
        m_isShowing = isShowing;
        if (!m_isStarted)
            return;
        visible = visibility(m_isMousePresent, isShowing);
    }
    visibilityListeners.fire(visible);
}

void ZDDMouseEventsMonitor::relayPosition(ZValue* point) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_isStarted)
            return;
    }
    positionListeners.fire(point);
}

void ZDDMouseEventsMonitor::presenceChanged(bool isPresent) {
    int64_t visible;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ZLog(kLogTag, this, kZLogDebug, "mouse changed presence to [%d], system cursor visibility [%d].", isPresent,
             m_isShowing);
        m_isMousePresent = isPresent;
        if (!m_isStarted)
            return;
        visible = visibility(isPresent, m_isShowing);
    }
    visibilityListeners.fire(visible);
}
