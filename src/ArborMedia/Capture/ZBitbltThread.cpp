#include "ArborMedia/Capture/ZBitbltThread.h"

#include <limits>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sessions/ZSystemSessionDesktopHelper.h"
#include "ArborMedia/Capture/ZImageHelper.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZRectComputer.h"

Z_DEFINE_CLASS_NAME(ZBitbltThread);

namespace {
constexpr const char* kLogTag = "ZBitbltThread";
}

ZRef<ZBitbltThread> ZBitbltThread::create() { return ZCreateInstance<ZBitbltThread>(); }

ZBitbltThread::ZBitbltThread(ZRef<TLDisplayManager> displayManager) : ZCaptureThread(std::move(displayManager)) {
    ZLog(kLogTag, this, kZLogDebug, "ZBitbltThread %p.", static_cast<void*>(this));
}

ZBitbltThread::~ZBitbltThread() { ZLog(kLogTag, this, kZLogDebug, "~ZBitbltThread %p.", static_cast<void*>(this)); }

void* ZBitbltThread::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBitbltThread, ZCaptureThread>(this, name);
}

uint64_t ZBitbltThread::changeRingSize() { return std::numeric_limits<uint64_t>::max(); }

ZResult ZBitbltThread::update() {
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogDebug, "bitblt updated");
    if (attachToInputDesktopLocked().failed()) {
        ZLog(kLogTag, this, kZLogWarn, "failed attach desktop to current thread.");
        return kZErrFail;
    }
    m_screenRect = configurationRect();
    m_status = m_screenRect == ZIntRect{} ? kZErrFail : kZOK;
    return m_status;
}

ZResult ZBitbltThread::attachToInputDesktopLocked() {
    ZRef<ZSystemSessionDesktopHelper> helper = ZSystemSessionDesktopHelper::sharedHelper();
    return helper ? helper->attachThreadToInputDesktop() : ZResult(kZErrFail);
}

ZResult ZBitbltThread::status() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_status;
}

ZIntRect ZBitbltThread::screenRect() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_screenRect;
}

uint64_t ZBitbltThread::changeCounter() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_callCounter == std::numeric_limits<uint64_t>::max())
        m_callCounter = 0;
    return m_callCounter++;
}

void ZBitbltThread::setCallCounter(uint64_t value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_callCounter = value;
}

ZRef<ZMediaSampleBuffer> ZBitbltThread::captureFrame(ZRectComputer* rectComputer, ZMediaSampleBufferPool* pool,
                                                     ZIntRect srcRect, ZIntSize outSize) {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint8_t* pixels = nullptr;
    int64_t bytesPerRow = 0;
    if (srcRect.width <= 0 || srcRect.height <= 0) {
        // An unknown display leaves nothing to copy.
        ZLog(kLogTag, this, kZLogWarn, "failed init dc or bitmap in bitblt 0x%x.", 2);
        m_status = kZErrFail;
        return {};
    }
    if (grabRectLocked(srcRect, pixels, bytesPerRow).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "failed bitblt frame.");
        m_status = kZErrFail;
        return {};
    }
    ZRef<ZMediaSampleBuffer> frame =
        ZImageHelper::scaleFrame(pool, pixels, ZMakeIntSize(srcRect.width, srcRect.height),
                                 ZMakeIntRect(0, 0, srcRect.width, srcRect.height), outSize, bytesPerRow);
    if (!frame) {
        ZLog(kLogTag, this, kZLogWarn, "failed to scale the frame to %lldx%lld.", static_cast<long long>(outSize.width),
             static_cast<long long>(outSize.height));
        m_status = kZErrFail;
        return {};
    }
    if (rectComputer &&
        ZCheckResult(rectComputer->setCurrentFrame(frame.get(), outSize.width, outSize.height, outSize.width * 4))
            .failed()) {
        m_status = kZErrFail;
        return {};
    }
    return frame;
}

ZResult ZBitbltThread::takeChanges(ZRectComputer* rectComputer, ZRegion* region, uint64_t from, uint64_t to,
                                   ZIntRect /*srcRect*/, ZIntSize /*outSize*/, ZIntSize /*srcSize*/) {
    if (from == to)
        return kZOK;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!rectComputer || !region)
        return kZErrInvalidArguments;
    ZRef<ZRegion> changed = rectComputer->changedRegion();
    if (!changed)
        return kZErrFail;
    return region->unionRegion(changed.get());
}
