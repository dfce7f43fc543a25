#include "ArborMedia/Capture/ZDDProcessor.h"

#include <chrono>
#include <utility>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborMedia/Capture/ZDDManager.h"
#include "ArborMedia/Capture/ZDesktopDuplication.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZRectComputer.h"

Z_DEFINE_CLASS_NAME(ZDDProcessor);

namespace {

constexpr const char* kLogTag = "DDProcessor";

}  // namespace

ZRef<ZDDProcessor> ZDDProcessor::processor(uint32_t displayId, ZIntRect displayRect,
                                           ZRef<ZDesktopDuplication> duplication, Clock clock) {
    if (!duplication)
        return {};
    ZRef<ZDDProcessor> processor(new ZDDProcessor(displayId, displayRect, std::move(duplication), clock));
    if (!processor->m_sharedFrame || !processor->m_blocks || !processor->m_copies)
        return {};
    return processor;
}

ZDDProcessor::ZDDProcessor(uint32_t displayId, ZIntRect displayRect, ZRef<ZDesktopDuplication> duplication,
                           Clock clock)
    : m_displayId(displayId),
      m_displayRect(displayRect),
      m_clock(clock ? clock : &ZMonotonicNanoseconds),
      m_duplication(std::move(duplication)),
      m_sharedFrame(ZDDSharedFrame::frame()),
      m_blocks(ZRectComputer::init()),
      m_copies(ZMediaSampleBufferPool::init()) {
    ZLog(kLogTag, this, kZLogDebug, "(%x) ctor.", m_displayId);
}

ZDDProcessor::~ZDDProcessor() { ZLog(kLogTag, this, kZLogDebug, "(%x) dtor.", m_displayId); }

void* ZDDProcessor::conformsTo(ZClassName name) { return ZConformsToChain<ZDDProcessor, ZObject>(this, name); }

ZResult ZDDProcessor::start(ZRef<ZDDManager> manager) {
    ZLog(kLogTag, this, kZLogInfo, "(%x) starting.", m_displayId);
    ZRef<ZThread> thread;
    Z_RETURN_IF_FAILED(ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZDDProcessor::run),
                                               "DuplicationThread", /*registered=*/true));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_manager = std::move(manager);
        m_thread = thread;
        m_isRunning = true;
    }
    const ZResult result = thread->start();
    if (result.failed()) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isRunning = false;
        m_manager = nullptr;
        m_thread = nullptr;
    }
    return result;
}

void ZDDProcessor::stop() {
    ZRef<ZThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ZLog(kLogTag, this, kZLogInfo, "(%x) stopping.", m_displayId);
        m_isCancelled = true;
        m_manager = nullptr;
        thread = std::move(m_thread);
    }
    if (thread)
        thread->cancel();
    m_duplication->stopDuplication();
}

bool ZDDProcessor::waitUntilFinished(double seconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_finished.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return !m_isRunning; });
}

bool ZDDProcessor::isCancelled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isCancelled || ZThread::isCurrentThreadCancelled();
}

ZRef<ZDDSharedFrame> ZDDProcessor::sharedFrame() { return m_sharedFrame; }

ZDDFrameDescription ZDDProcessor::frameDescription() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_description;
}

ZRef<ZRegion> ZDDProcessor::changedRegion() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_changedRegion;
}

ZDDCursorImage ZDDProcessor::cursor() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cursor;
}

bool ZDDProcessor::isDuplicationActive() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isDuplicationActive;
}

bool ZDDProcessor::lastFrame(ZDDFrameDescription& description, ZDDCursorImage& cursor, bool& isDuplicationActive) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_hasLastFrame)
        return false;
    description = m_lastDescription;
    cursor = m_lastCursor;
    isDuplicationActive = m_lastIsDuplicationActive;
    return true;
}

void ZDDProcessor::run() {
    ZResult result = m_duplication->initDuplication(m_displayRect);
    if (result.failed())
        ZLog(kLogTag, this, kZLogWarn, "(%x) failed to initialize duplication for output.", m_displayId);
    else
        result = captureLoop();
    ZRef<ZDDManager> manager;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_isCancelled)
            manager = m_manager;
    }
    if (result.failed() && manager && !ZThread::isCurrentThreadCancelled())
        manager->processorDidFail(this, m_displayId, result.code());
    std::lock_guard<std::mutex> guard(m_lock);
    m_isRunning = false;
    m_finished.notify_all();
}

ZResult ZDDProcessor::captureLoop() {
    ZLog(kLogTag, this, kZLogInfo, "(%x) thread start.", m_displayId);
    ZDDPointerInfo pointer;
    int32_t waitMs = kDamageWaitMs;
    int64_t timeouts = 0;
    ZResult result = kZOK;
    for (;;) {
        if (isCancelled())
            break;
        ZDDFrame frame;
        bool isTimedOut = false;
        result = m_duplication->acquireFrame(waitMs, frame, isTimedOut);
        if (isCancelled()) {
            (void)m_duplication->releaseFrame();  // ending anyway
            result = kZErrCancelled;
            break;
        }
        if (result.failed())
            break;
        bool isPolled = false;
        if (isTimedOut) {
            bool isActive;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                isActive = m_isDuplicationActive;
                if (isActive && ++timeouts == kTimeoutsBeforePolling) {
                    ZLog(kLogTag, this, kZLogInfo, "(%x) DD timeout threshold reached, falling to bblt.", m_displayId);
                    m_isDuplicationActive = false;
                    isActive = false;
                }
            }
            if (isActive)
                continue;
            waitMs = kPollWaitMs;
            result = m_duplication->grabFrame(frame);
            if (result.failed())
                break;
            isPolled = true;
        } else {
            timeouts = 0;
        }

        bool isShapeUpdated = false, isPositionUpdated = false;
        result = m_duplication->pointerShape(pointer, isShapeUpdated, isPositionUpdated);
        if (result.failed()) {
            (void)m_duplication->releaseFrame();  // the failure ends the loop
            break;
        }
        const bool isNewImage = isPolled || frame.isNewImage;
        if (!isNewImage && !isShapeUpdated && !isPositionUpdated) {
            result = m_duplication->releaseFrame();
            if (result.failed())
                break;
            continue;
        }

        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (isShapeUpdated) {
                ZDDCursorImage image;
                const ZDDDesktopPixels desktop{frame.pixels, frame.bytesPerRow, frame.width, frame.height};
                const ZResult shape = ZDDCursorShape::convert(pointer, desktop, image);
                if (shape.ok())
                    m_cursor = std::move(image);
                else if (shape != kZErrNotReady)
                    ZLog(kLogTag, this, kZLogWarn, "(%x) failed to process cursor bitmap.", m_displayId);
                isShapeUpdated = shape.ok() && !m_cursor.rgba.empty();
            }
            if (isNewImage) {
                if (!isPolled && !m_isDuplicationActive) {
                    ZLog(kLogTag, this, kZLogInfo, "(%x) received first DD frame, disabling bblt.", m_displayId);
                    m_isDuplicationActive = true;
                    waitMs = kDamageWaitMs;
                    timeouts = 0;
                }
                result = storeFrameLocked(frame, isPolled);
                if (result.failed()) {
                    ZLog(kLogTag, this, kZLogWarn, "(%x) failed to store texture.", m_displayId);
                    break;
                }
            }
        }
        ZRef<ZDDManager> manager;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            manager = m_manager;
        }
        if (manager)
            manager->processorDidReceiveFrame(this, isNewImage, isShapeUpdated, isPositionUpdated);
        result = m_duplication->releaseFrame();
        if (isCancelled()) {
            result = kZErrCancelled;
            break;
        }
        if (result.failed())
            break;
    }
    ZLog(kLogTag, this, kZLogInfo, "(%x) thread finish.", m_displayId);
    return result;
}

ZResult ZDDProcessor::storeFrameLocked(const ZDDFrame& frame, bool isPolled) {
    // The same image as the polled frame before it: the shared frame and the
    // blocks' previous frame already hold it, and no block changed.
    if (isPolled && frame.isUnchanged && m_isLastStorePolled && m_hasLastFrame &&
        frame.width == m_lastDescription.width && frame.height == m_lastDescription.height) {
        ZRef<ZRegion> region = ZRegion::region();
        if (!region)
            return kZErrFail;
        m_description = ZDDFrameDescription{frame.width, frame.height, m_clock(), /*isUnchanged=*/true};
        m_changedRegion = std::move(region);
        m_lastDescription = m_description;
        m_lastCursor = m_cursor;
        m_lastIsDuplicationActive = m_isDuplicationActive;
        return kZOK;
    }
    m_isLastStorePolled = false;
    {
        std::lock_guard<std::mutex> frameGuard(m_sharedFrame->lock());
        // Pixels the duplication lets be kept are not copied at all.
        // Otherwise a damaged frame changed only its rectangles: the shared
        // frame holds the rest since the frame before (every new image is
        // stored).
        const bool isPartial = !isPolled && m_hasLastFrame && !frame.dirtyRects.empty() &&
                               frame.width == m_lastDescription.width && frame.height == m_lastDescription.height;
        Z_RETURN_IF_FAILED(frame.pixelHolder ? m_sharedFrame->adoptLocked(frame.pixels, frame.bytesPerRow, frame.width,
                                                                          frame.height, frame.pixelHolder)
                           : isPartial ? m_sharedFrame->storeRectsLocked(frame.pixels, frame.bytesPerRow, frame.width,
                                                                         frame.height, frame.dirtyRects)
                                       : m_sharedFrame->storeLocked(frame.pixels, frame.bytesPerRow, frame.width,
                                                                    frame.height));
    }
    m_description = ZDDFrameDescription{frame.width, frame.height, m_clock()};
    ZRef<ZRegion> region;
    if (isPolled) {
        ZRef<ZMediaSampleBuffer> copy = m_copies->dequeueBuffer();
        if (!copy)
            return kZErrFail;
        Z_RETURN_IF_FAILED(copy->setBytes(
            frame.pixels, static_cast<uint64_t>(frame.bytesPerRow) * static_cast<uint64_t>(frame.height)));
        Z_RETURN_IF_FAILED(m_blocks->setCurrentFrame(copy.get(), frame.width, frame.height, frame.bytesPerRow));
        region = m_blocks->changedRegion();
    } else {
        region = ZRegion::region();
        if (region)
            for (const ZIntRect& rect : frame.dirtyRects)
                Z_RETURN_IF_FAILED(region->unionRect(rect));
    }
    if (!region)
        return kZErrFail;
    m_isLastStorePolled = isPolled;
    m_changedRegion = std::move(region);
    m_hasLastFrame = true;
    m_lastDescription = m_description;
    m_lastCursor = m_cursor;
    m_lastIsDuplicationActive = m_isDuplicationActive;
    return kZOK;
}
