#include "ArborMedia/Capture/ZDemoForgeThread.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborMedia/Capture/ZDemoForge.h"
#include "ArborMedia/Capture/ZImageHelper.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"

Z_DEFINE_CLASS_NAME(ZDemoForgeThread);

namespace {

constexpr const char* kLogTag = "ZDFThread";
// How long the worker waits for a live picture after attaching: more than
// this many whole seconds gives up.
constexpr int64_t kLivePictureSeconds = 4;

std::chrono::duration<double> seconds(double value) { return std::chrono::duration<double>(value); }

uint32_t readUInt32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

int32_t readInt32(const uint8_t* bytes) {
    int32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

ZRef<ZDemoForgeThread> ZDemoForgeThread::threadWithDriver(ZRef<ZDemoForge> driver,
                                                          ZRef<TLDisplayManager> displayManager, Clock clock) {
    if (!driver)
        return {};
    ZRef<ZDemoForgeThread> thread(new ZDemoForgeThread(std::move(driver), std::move(displayManager), clock));
    std::lock_guard<std::mutex> guard(thread->m_lock);
    ZLog(kLogTag, thread.get(), kZLogDebug, "ZDemoForgeThread::ZDemoForgeThread %p.", static_cast<void*>(thread.get()));
    ZRef<ZThread> worker;
    if (ZThread::detachNewThread(worker, ZSelector::createWithMethod(thread.get(), &ZDemoForgeThread::run),
                                 "DemoForgeThread", /*registered=*/false)
            .failed() ||
        worker->start().failed()) {
        ZLog(kLogTag, thread.get(), kZLogWarn, "failed to start the demoforge driver thread.");
        return {};
    }
    thread->m_worker = worker;
    ZLog(kLogTag, thread.get(), kZLogDebug, "started demoforge driver thread");
    return thread;
}

ZDemoForgeThread::ZDemoForgeThread(ZRef<ZDemoForge> driver, ZRef<TLDisplayManager> displayManager, Clock clock)
    : ZCaptureThread(std::move(displayManager)), m_driver(std::move(driver)), m_clock(clock) {}

ZDemoForgeThread::~ZDemoForgeThread() {
    // The worker has ended: it held a reference while it ran.
    ZLog(kLogTag, this, kZLogDebug, "demoforge driver threads terminated");
    ZLog(kLogTag, this, kZLogDebug, "ZDemoForgeThread::~ZDemoForgeThread %p.", static_cast<void*>(this));
    if (m_isDriverActive) {
        if (m_driver->unmapDriverMemory().failed())
            ZLog(kLogTag, this, kZLogWarn, "failed to unmap data");
        (void)m_driver->detachMirrorDisplay();  // nothing more to do when it fails
    }
}

void* ZDemoForgeThread::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDemoForgeThread, ZCaptureThread>(this, name);
}

int64_t ZDemoForgeThread::nowSeconds() const { return (m_clock ? m_clock() : ZMonotonicMicroseconds()) / 1000000; }

void ZDemoForgeThread::stop() {
    ZRef<ZThread> worker;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isStopping = true;
        worker = std::move(m_worker);
    }
    m_wake.notify_all();
    if (!worker)
        return;
    worker->cancel();
    (void)worker->join();  // the thread is over either way
}

void ZDemoForgeThread::setPollInterval(double value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pollInterval = value;
}

bool ZDemoForgeThread::waitForWorker(uint64_t checks, uint64_t updates, double value) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_progress.wait_for(lock, seconds(value),
                               [&] { return m_checkCount >= checks && m_updateCount >= updates; });
}

void ZDemoForgeThread::run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_isStopping) {
        double wait = 5.0;
        if (m_driver->findMirrorDevice().ok()) {
            if (m_isUpdateRequested) {
                // Cleared first: a request made while the update runs is kept
                // for the next round.
                m_isUpdateRequested = false;
                m_status = updateDriverLocked(lock);
                ++m_updateCount;
            }
            wait = 1.0;
        }
        ++m_checkCount;
        m_progress.notify_all();
        m_wake.wait_for(lock, seconds(wait), [this] { return m_isWakeSignalled || m_isStopping; });
        m_isWakeSignalled = false;
    }
}

ZResult ZDemoForgeThread::updateDriverLocked(std::unique_lock<std::mutex>& lock) {
    raiseGenerationLocked();
    m_screenRect = configurationRect();
    if (m_screenRect == ZIntRect{})
        return kZErrFail;
    if (m_screenRect == m_previousRect && m_driver->frameBuffer() && !isScreenDeadLocked())
        return kZOK;  // working for this geometry already
    ZLog(kLogTag, this, kZLogInfo, "demoforge driver update started");
    m_previousRect = m_screenRect;
    if (m_isDriverActive) {
        // Starting over; failures here leave nothing to undo.
        (void)m_driver->unmapDriverMemory();
        (void)m_driver->detachMirrorDisplay();
    }
    if (m_driver->testDriver().ok())
        ZLog(kLogTag, this, kZLogDebug, "test mapped ok.");
    Z_RETURN_IF_FAILED(m_driver->attachOrDetach(m_screenRect, /*isBacking=*/true));
    Z_RETURN_IF_FAILED(m_driver->mapDriverMemory(/*expectFrameBuffer=*/true));
    ZLog(kLogTag, this, kZLogInfo, "demoforge activate/map finish.");
    m_isDriverActive = true;

    const int64_t start = nowSeconds();
    for (;;) {
        if (!isScreenDeadLocked())
            return kZOK;
        m_wake.wait_for(lock, seconds(m_pollInterval), [this] { return m_isStopping; });
        if (m_isStopping)
            return kZErrCancelled;
        if (nowSeconds() - start > kLivePictureSeconds) {
            ZLog(kLogTag, this, kZLogWarn, "demoforge driver update fail, timeout.");
            return kZErrFail;
        }
    }
}

bool ZDemoForgeThread::isFailScreenLocked(uint64_t index, uint64_t count) {
    const uint8_t* frame = m_driver->frameBuffer();
    if (!frame)
        return true;
    const int64_t bytesPerPixel = m_driver->mirrorBytesPerPixel();
    if (bytesPerPixel != 4) {
        ZLog(kLogTag, this, kZLogWarn, "is fail screen: invalid pixel format: %lld bpp.", static_cast<long long>(bytesPerPixel));
        return true;
    }
    // The mapping is the driver's: never read past what it says it holds.
    const uint64_t words = m_driver->frameBufferLength() / 4;
    if (index >= words || count > words)
        return true;
    if (readUInt32(frame + index * 4) != 0)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        if (readUInt32(frame + i * 4) != 0)
            return false;
    }
    ZLog(kLogTag, this, kZLogDebug, "is fail screen: compare result, detected fail pixel");
    return true;
}

bool ZDemoForgeThread::isScreenDeadLocked() {
    const ZIntRect& screen = m_screenRect;
    if (screen.width <= 0 || screen.height <= 0)
        return true;
    const uint64_t width = static_cast<uint64_t>(screen.width), height = static_cast<uint64_t>(screen.height);
    return isFailScreenLocked((height / 2) * width + width / 2, width * height);
}

ZResult ZDemoForgeThread::update() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isUpdateRequested = true;
        m_isWakeSignalled = true;
    }
    m_wake.notify_all();
    return kZOK;
}

ZResult ZDemoForgeThread::reset() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isUpdateRequested = true;
        m_previousRect = ZIntRect{};
        m_isWakeSignalled = true;
    }
    m_wake.notify_all();
    return kZOK;
}

ZResult ZDemoForgeThread::status() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_status;
}

ZIntRect ZDemoForgeThread::screenRect() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_screenRect;
}

uint64_t ZDemoForgeThread::changeCounter() {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint8_t* changes = m_driver->changeBuffer();
    return changes ? readUInt32(changes) : 0;
}

ZRef<ZMediaSampleBuffer> ZDemoForgeThread::captureFrame(ZRectComputer* /*rectComputer*/,
                                                        ZMediaSampleBufferPool* pool, ZIntRect srcRect,
                                                        ZIntSize outSize) {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint8_t* frame = m_driver->frameBuffer();
    if (!pool || !frame || m_previousRect == ZIntRect{} || isScreenDeadLocked())
        return {};
    const ZIntRect screen = m_screenRect;
    // isScreenDeadLocked checked that the mapping holds the whole screen.
    const ZIntRect part = ZMakeIntRect(srcRect.x - screen.x, srcRect.y - screen.y, srcRect.width, srcRect.height);
    if (outSize.width != srcRect.width || outSize.height != srcRect.height)
        return ZImageHelper::scaleFrame(pool, frame, ZMakeIntSize(screen.width, screen.height), part, outSize,
                                        screen.width * 4);
    // A plain copy reads every pixel of the part: it must lie on the surface.
    if (part.width <= 0 || part.height <= 0 || part.x < 0 || part.y < 0 || part.width > screen.width - part.x ||
        part.height > screen.height - part.y)
        return {};
    ZRef<ZMediaSampleBuffer> buffer = pool->dequeueBuffer();
    if (!buffer || buffer->setLength(static_cast<uint64_t>(part.width * part.height * 4)).failed())
        return {};
    ZImageHelper::copyRect(frame, buffer->mutableBytes(), screen.width * 4, part.width * 4, part, ZIntPoint{0, 0});
    return buffer;
}

ZResult ZDemoForgeThread::takeChanges(ZRectComputer* /*rectComputer*/, ZRegion* region, uint64_t from, uint64_t to,
                                      ZIntRect srcRect, ZIntSize outSize, ZIntSize srcSize) {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint8_t* changes = m_driver->changeBuffer();
    if (!changes)
        return kZErrFail;
    if (!region || from > to || to > kRingSize)
        return kZErrInvalidArguments;
    const ZIntRect screen = m_screenRect;
    const bool isScaled = srcSize.width != outSize.width || srcSize.height != outSize.height;
    for (uint64_t i = from; i < to; ++i) {
        // i < kRingSize, so the record lies inside the change buffer.
        const uint8_t* record = changes + 4 + i * kZDemoForgeRecordSize;
        const uint32_t type = readUInt32(record);
        if (type == kZDemoForgeRecordScreen) {
            if (region->unionRect(ZMakeIntRect(0, 0, outSize.width, outSize.height)).failed())
                return kZErrFail;
            continue;
        }
        if (type == 0 || type > kZDemoForgeLastRecordType)
            continue;
        const int64_t left = readInt32(record + 4), top = readInt32(record + 8);
        const int64_t right = readInt32(record + 12), bottom = readInt32(record + 16);
        if (right <= left || bottom <= top)
            continue;  // empty
        ZIntRect rect =
            ZIntRectIntersection(ZMakeIntRect(screen.x + left, screen.y + top, right - left, bottom - top), srcRect);
        if (rect.width <= 0 || rect.height <= 0)
            continue;
        rect.x -= srcRect.x;
        rect.y -= srcRect.y;
        if (isScaled)
            rect = ZImageHelper::scaleRect(rect, outSize, srcSize);
        if (region->unionRect(rect).failed())
            return kZErrFail;
    }
    return kZOK;
}
