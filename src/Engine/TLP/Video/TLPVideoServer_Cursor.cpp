// TLPVideoServer: the pointer's position, shape and visibility, from a mouse
// monitor to the viewer, with shapes the viewer holds named by their slot in
// the cursor cache.
#include <cmath>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Input/MMouseEventsMonitor.h"
#include "ArborMedia/Input/ZCursorImage.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageCursorLocation.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageCursorVisibility.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageNewCursorImage.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageUseCachedCursor.h"
#include "Engine/TLP/Video/TLPVideoServer.h"
#include "Engine/TLP/Video/TLPVideoServerCursorCache.h"

namespace {

constexpr int64_t kArrowSide = 48;

// The arrow's outline in logical pixels (half the bitmap's), the tip at the
// origin: the head is a triangle with a vertical left edge, the tail a bar
// running down and right from the head's middle.
bool isInsideArrow(double x, double y) {
    if (x < 0 || y < 0)
        return false;
    const bool isHead = y <= 16 && x <= y * 0.7;
    const bool isTail = y >= 10 && y <= 19 && x >= (y - 10) * 0.45 + 3 && x <= (y - 10) * 0.45 + 6.5;
    return isHead || isTail;
}

}  // namespace

ZRef<ZBitmap> TLPVideoServer::builtInArrow() {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    if (!bitmap)
        return nullptr;
    bitmap->setSize(ZIntSize{kArrowSide, kArrowSide});
    const double scale = kBuiltInArrowScale;
    auto inside = [&](int64_t px, int64_t py) {
        return isInsideArrow((static_cast<double>(px - kBuiltInArrowHotspot.x) + 0.5) / scale,
                             (static_cast<double>(py - kBuiltInArrowHotspot.y) + 0.5) / scale);
    };
    for (int64_t y = 0; y < kArrowSide; ++y) {
        uint8_t* row = bitmap->rowAddress(y);
        if (!row)
            return nullptr;
        for (int64_t x = 0; x < kArrowSide; ++x) {
            uint8_t* pixel = row + x * 4;
            if (!inside(x, y)) {
                pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
                continue;
            }
            // Two pixels of black outline around a white body.
            const bool isEdge = !inside(x - 2, y) || !inside(x + 2, y) || !inside(x, y - 2) || !inside(x, y + 2);
            const uint8_t value = isEdge ? 0 : 255;
            pixel[0] = pixel[1] = pixel[2] = value;
            pixel[3] = 255;
        }
    }
    return ZRef<ZBitmap>(bitmap.get());
}

// MARK: The monitor

void TLPVideoServer::setMouseMonitor(MMouseEventsMonitor* monitor) {
    Lock lock(this->lock());
    if (m_isStopping || m_cursorOptOut)
        return;
    setMouseMonitorLocked(monitor);
}

void TLPVideoServer::setMouseMonitorLocked(MMouseEventsMonitor* monitor) {
    ZRef<MMouseEventsMonitor> chosen(monitor);
    if (!chosen)
        chosen = ZCreateInstance<MMouseEventsMonitor>();
    if (chosen.get() == m_mouseMonitor.get())
        return;
    detachMouseMonitorLocked();
    if (!chosen)
        return;
    chosen->positionListeners.add(ZSelector::createWithMethod(this, &TLPVideoServer::monitorDidMove));
    chosen->cursorListeners.add(ZSelector::createWithMethod(this, &TLPVideoServer::monitorDidChangeCursor));
    chosen->visibilityListeners.add(ZSelector::createWithMethod(this, &TLPVideoServer::monitorDidChangeVisibility));
    m_mouseMonitor = chosen;
}

void TLPVideoServer::detachMouseMonitorLocked() {
    if (!m_mouseMonitor)
        return;
    if (m_isMouseMonitorStarted)
        m_mouseMonitor->stop();
    m_isMouseMonitorStarted = false;
    m_mouseMonitor->positionListeners.removeCallbacksForTarget(this);
    m_mouseMonitor->cursorListeners.removeCallbacksForTarget(this);
    m_mouseMonitor->visibilityListeners.removeCallbacksForTarget(this);
    m_mouseMonitor.reset();
}

void TLPVideoServer::startCursorUpdates() {
    Lock lock(this->lock());
    startCursorUpdatesLocked();
}

void TLPVideoServer::startCursorUpdatesLocked() {
    if (m_isStopping || m_cursorOptOut)
        return;
    if (!m_mouseMonitor)
        setMouseMonitorLocked(nullptr);
    if (m_mouseMonitor && !m_isMouseMonitorStarted)
        m_isMouseMonitorStarted = ZCheckResult(m_mouseMonitor->start()).ok();
    ZRef<ZBitmap> image;
    ZIntPoint hotspot;
    double scale = 1.0;
    if (!m_mouseMonitor || m_mouseMonitor->currentCursor(image, hotspot, scale).failed() || !image) {
        image = builtInArrow();
        hotspot = kBuiltInArrowHotspot;
        scale = kBuiltInArrowScale;
    }
    m_pendingCursor.image = image;
    m_pendingCursor.hotspot = hotspot;
    m_pendingCursor.scale = scale;
    signalWake();
}

// The monitor's listeners run on its threads, which its stop waits for:
// they only post to the channel's run loop, never take the module lock.
// A post is dropped only when no run loop can be made (at shutdown).
void TLPVideoServer::monitorDidMove(ZValue* point) {
    (void)ZPerformSelector(ZSelector::createWithMethod(this, &TLPVideoServer::mouseDidMove)->bind(ZSelectorArg(point)),
                           m_runLoop.get(), /*runNowIfOnMainThread=*/false);
}

void TLPVideoServer::monitorDidChangeCursor(ZCursorImage* image) {
    (void)ZPerformSelector(
        ZSelector::createWithMethod(this, &TLPVideoServer::cursorDidChange)->bind(ZSelectorArg(image)),
        m_runLoop.get(), /*runNowIfOnMainThread=*/false);
}

void TLPVideoServer::monitorDidChangeVisibility(int64_t isVisible) {
    (void)ZPerformSelector(
        ZSelector::createWithMethod(this, &TLPVideoServer::cursorVisibilityDidChange)->bind(ZSelectorArg(isVisible)),
        m_runLoop.get(), /*runNowIfOnMainThread=*/false);
}

// MARK: Handlers on the run loop

void TLPVideoServer::mouseDidMove(ZValue* point) {
    if (!point)
        return;
    const ZPoint position = point->pointValue();
    Lock lock(this->lock());
    if (m_isStopping || m_cursorOptOut)
        return;
    if (position.x == m_sentCursorPosition.x && position.y == m_sentCursorPosition.y)
        return;
    m_pendingCursor.hasPosition = true;
    m_pendingCursor.position = position;
    signalWake();
}

void TLPVideoServer::cursorDidChange(ZCursorImage* image) {
    if (!image || !image->bitmap())
        return;
    Lock lock(this->lock());
    if (m_isStopping || m_cursorOptOut)
        return;
    m_pendingCursor.image.reset(image->bitmap());
    m_pendingCursor.hotspot = image->hotspot();
    m_pendingCursor.scale = image->scale();
    signalWake();
}

void TLPVideoServer::cursorVisibilityDidChange(int64_t isVisible) {
    Lock lock(this->lock());
    if (m_isStopping || m_cursorOptOut)
        return;
    m_pendingCursor.hasVisibility = true;
    m_pendingCursor.isVisible = isVisible ? 1 : 0;
    signalWake();
}

// MARK: Sending

bool TLPVideoServer::hasPendingWorkLocked() const {
    const PendingCursor& cursor = m_pendingCursor;
    return cursor.hasPosition || cursor.image || cursor.hasVisibility;
}

void TLPVideoServer::flushCursorUpdatesLocked(Lock& lock) {
    // Taken whole: the writes release the lock, and news arriving meanwhile
    // waits for the next pass.
    PendingCursor pending = std::move(m_pendingCursor);
    m_pendingCursor = PendingCursor();
    if (m_cursorOptOut)
        return;
    if (pending.hasPosition) {
        m_sentCursorPosition = pending.position;
        ZRef<TLPVideoMessageCursorLocation> message =
            TLPVideoMessageCursorLocation::messageWith(pending.position.x, pending.position.y);
        (void)sendVideoMessageLocked(lock, message.get());  // a failed write shows on the transport
    }
    if (pending.image)
        sendCursorImageLocked(lock, pending.image.get(), pending.hotspot, pending.scale);
    if (pending.hasVisibility) {
        ZRef<TLPVideoMessageCursorVisibility> message =
            TLPVideoMessageCursorVisibility::messageWith(pending.isVisible != 0);
        (void)sendVideoMessageLocked(lock, message.get());  // a failed write shows on the transport
    }
}

void TLPVideoServer::sendCursorImageLocked(Lock& lock, ZBitmap* image, ZIntPoint hotspot, double scale) {
    if (m_cursorOptOut)
        return;
    int64_t slot = -1;
    if (ZRef<TLPVideoServerCursorCache> cache = m_cursorCache) {
        slot = cache->indexOfCursor(image, hotspot);
        if (slot != TLPVideoServerCursorCache::kNotFound) {
            ZRef<TLPVideoMessageUseCachedCursor> message =
                TLPVideoMessageUseCachedCursor::messageWith(static_cast<int32_t>(slot));
            (void)sendVideoMessageLocked(lock, message.get());  // a failed write shows on the transport
            return;
        }
        slot = cache->addCursor(image, hotspot);
    }
    ZRef<TLPVideoMessageNewCursorImage> message =
        TLPVideoMessageNewCursorImage::messageWith(ZRef<ZBitmap>(image), hotspot.x, hotspot.y, slot, scale);
    (void)sendVideoMessageLocked(lock, message.get());  // a failed write shows on the transport
}
