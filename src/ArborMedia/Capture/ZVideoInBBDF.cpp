#include "ArborMedia/Capture/ZVideoInBBDF.h"

#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemSessionDesktopHelper.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborMedia/Capture/ZCaptureThread.h"
#include "ArborMedia/Capture/ZCaptureThreadManager.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZRawVideoConverter.h"
#include "ArborMedia/Media/ZRectComputer.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"

Z_DEFINE_CLASS_NAME(ZVideoInBBDF);
Z_REGISTER_IMPLEMENTATION(ZVideoInBBDF, ZVideoIn, &ZVideoInBBDF::create, 1);

namespace {

constexpr const char* kLogTag = "ZVideoInBBDF";

bool isOfferedSubtype(int32_t subtype) { return subtype == kZMediaTypeRGBA || subtype == kZMediaTypeNV12; }

}  // namespace

ZRef<ZObject> ZVideoInBBDF::create() {
    return ZRef<ZObject>(sourceWithManager(ZCaptureThreadManager::sharedManager(),
                                           ZSystemSessionDesktopHelper::sharedHelper())
                             .get());
}

ZRef<ZVideoInBBDF> ZVideoInBBDF::sourceWithManager(ZRef<ZCaptureThreadManager> manager,
                                                   ZRef<ZSystemSessionDesktopHelper> helper, Clock clock,
                                                   DisplayManagerFactory displays) {
    ZRef<ZVideoInBBDF> source(new ZVideoInBBDF(std::move(manager), std::move(helper), clock, displays));
    if (!source->m_pool || !source->m_rectComputer)
        return {};
    if (source->m_desktopHelper) {
        source->m_desktopHelper->startTracking();
        source->m_desktopHelper->addObserver(
            ZSelector::createWithMethod(source.get(), &ZVideoInBBDF::userDidChangeDesktop));
    }
    return source;
}

ZVideoInBBDF::ZVideoInBBDF(ZRef<ZCaptureThreadManager> manager, ZRef<ZSystemSessionDesktopHelper> helper,
                           Clock clock, DisplayManagerFactory displays)
    : m_pool(ZMediaSampleBufferPool::init()),
      m_rectComputer(ZRectComputer::init()),
      m_manager(std::move(manager)),
      m_desktopHelper(std::move(helper)),
      m_clock(clock),
      m_displays(displays ? displays : &TLDisplayManager::create) {
    ZLog(kLogTag, this, kZLogDebug, "ZVideoInBBDF::ZVideoInBBDF %p.", static_cast<void*>(this));
}

ZVideoInBBDF::~ZVideoInBBDF() {
    if (m_desktopHelper) {
        m_desktopHelper->removeObserversForTarget(this);
        m_desktopHelper->stopTracking();
    }
    ZLog(kLogTag, this, kZLogDebug, "ZVideoInBBDF::~ZVideoInBBDF %p.", static_cast<void*>(this));
}

void* ZVideoInBBDF::conformsTo(ZClassName name) {
    return ZConformsToChain<ZVideoInBBDF, ZVideoIn, MVideoInScreenCapture, MVideoInBBDF>(this, name);
}

int64_t ZVideoInBBDF::nowSeconds() const { return (m_clock ? m_clock() : ZMonotonicMicroseconds()) / 1000000; }

ZRef<ZArray> ZVideoInBBDF::outputTypes() {
    ZRef<ZMediaType> bgra = ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA);
    ZRef<ZMediaType> nv12 = ZMediaType::videoTypeWithSubtype(kZMediaTypeNV12);
    return ZArray::arrayWithObjects({bgra.get(), nv12.get()});
}

ZResult ZVideoInBBDF::setOutputType(ZMediaType* type) {
    if (!type || !isOfferedSubtype(type->subtype()))
        return kZErrFail;
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogInfo, "changing output type to {%d}.", type->subtype());
    m_outputType = ZRef<ZMediaType>(type);
    return kZOK;
}

ZRef<ZMediaType> ZVideoInBBDF::outputType() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_outputType;
}

ZResult ZVideoInBBDF::setPlayState(int32_t state) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_isPlaying) {
        if (state != 1)
            return kZErrFail;
        m_isPlaying = true;
        ZLog(kLogTag, this, kZLogInfo, "capture thread started");
        return kZOK;
    }
    if (state != 0)
        return kZErrFail;
    m_isPlaying = false;
    return kZOK;
}

ZRef<ZString> ZVideoInBBDF::methodName() {
    ZRef<ZCaptureThread> thread = m_manager ? m_manager->currentThread() : ZRef<ZCaptureThread>();
    return ZString::stringWithFormat("BBDF-%s", thread ? thread->name() : "");
}

ZResult ZVideoInBBDF::setDisplayParams(uint32_t displayId, ZIntRect /*srcRectLogical*/, ZIntRect dstRectPhysical,
                                       uint32_t flags) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sourceRect = ZIntRect{};
    if (ZRef<TLDisplayManager> displays = m_displays()) {
        if (ZRef<TLDisplayConfig> config = displays->currentConfig())
            m_sourceRect = config->rectOfDisplay(displayId);
    }
    m_rectsFlag = flags & kZVideoInAttachRects;
    m_destinationRect = dstRectPhysical;
    ZLog(kLogTag, this, kZLogInfo, "dstRectPhysical: %lld-%lld,   %lld-%lld", static_cast<long long>(dstRectPhysical.x),
         static_cast<long long>(dstRectPhysical.y), static_cast<long long>(dstRectPhysical.width),
         static_cast<long long>(dstRectPhysical.height));
    ZLog(kLogTag, this, kZLogInfo, "changed display params: dispid(%d)", static_cast<int32_t>(displayId));
    return kZOK;
}

void ZVideoInBBDF::setScreenSize(ZIntSize /*size*/) {}

ZIntRect ZVideoInBBDF::sourceRect() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sourceRect;
}

void ZVideoInBBDF::setForceBitblt(bool isForced) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_manager)
        m_manager->setForceBitblt(isForced);
}

void ZVideoInBBDF::setOutputFit(bool isFit) {
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogInfo, "output fit: %s.", isFit ? "enable" : "disable");
    m_isOutputFit = isFit;
}

void ZVideoInBBDF::userDidChangeDesktop() {
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogInfo, "win32 desktop helper: rise userDidChangeDesktopCB.");
    m_isDesktopChanged = true;
}

ZIntSize ZVideoInBBDF::outputSizeLocked() const {
    if (m_isOutputFit)
        return ZMakeIntSize(m_destinationRect.width, m_destinationRect.height);
    return ZMakeIntSize(m_sourceRect.width, m_sourceRect.height);
}

ZResult ZVideoInBBDF::readSample(ZRef<ZMediaSample>& sample, uint8_t& flag) {
    std::vector<Failure> failures;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sample = updateLocked(failures);
        flag = 1;
        // The next sample's rectangles start from nothing.
        if (sample)
            m_region = nullptr;
    }
    for (const Failure& failure : failures)
        m_failureListeners.fire(static_cast<MObject*>(this), failure.code, failure.text);
    return kZOK;
}

void ZVideoInBBDF::reportLocked(std::vector<Failure>& failures, int32_t code, ZRef<ZString> text) {
    if (!m_manager || m_manager->reportFailure(m_thread, code))
        failures.push_back(Failure{code, std::move(text)});
}

ZRef<ZMediaSample> ZVideoInBBDF::updateLocked(std::vector<Failure>& failures) {
    if (!m_region)
        m_region = ZRegion::region();
    if (!m_region || !m_manager)
        return {};
    const ZIntSize outSize = outputSizeLocked();
    const ZIntRect wholeFrame = ZMakeIntRect(0, 0, outSize.width, outSize.height);
    if (m_isOutputFit != m_lastOutputFit) {
        if (m_region->unionRect(wholeFrame).failed())
            return {};
        m_lastOutputFit = m_isOutputFit;
    }

    ZRef<ZCaptureThread> current = m_manager->currentThread();
    if (!current) {
        // No technique at all on this system.
        failures.push_back(Failure{kZErrNotImplemented,
                                   ZString::stringWithFormat("ZVideoInBBDF (in update) failed with code %d.",
                                                             kZErrNotImplemented)});
        return {};
    }
    if (current != m_thread) {
        m_thread = current;
        const ZResult result = m_thread->update();
        if (result.code() != 0) {
            reportLocked(failures, result.code(),
                         ZString::stringWithFormat("ZVideoInBBDF (in update) failed with code %d.", result.code()));
            return {};
        }
        m_isDesktopChanged = false;
        m_stuckSince = -1;
        m_lastGeneration = 0;
        m_lastCounter = 0;
        m_pendingRanges.clear();
    }

    const int64_t generation = m_thread->generation();
    if (generation != m_lastGeneration) {
        m_lastGeneration = generation;
        if (m_region->unionRect(wholeFrame).failed())
            return {};
    }

    const ZResult status = m_thread->status();
    if (status == kZErrTimeout)
        return {};  // not ready yet
    const bool isBitblt = m_thread == m_manager->bitbltThread();
    if (status.code() != 0) {
        reportLocked(failures, status.code(),
                     ZString::stringWithFormat("ZVideoInBBDF (in fixed update) failed with code %d.", status.code()));
        if (!isBitblt)
            m_manager->setForceBitblt(true);
        return {};
    }

    ZRef<ZMediaSampleBuffer> frame =
        m_thread->captureFrame(m_rectComputer.get(), m_pool.get(), m_sourceRect, outSize);
    if (!frame || frame->length() == 0 || (isBitblt && m_isDesktopChanged)) {
        ZLog(kLogTag, this, kZLogWarn, "failed get frame");
        reportLocked(failures, kZErrFail,
                     ZString::stringWithFormat("ZVideoInBBDF (in take frame) failed with code %d.", kZErrFail));
        return {};
    }

    const uint64_t ringSize = m_thread->changeRingSize();
    const uint64_t counter = m_thread->changeCounter();
    const uint64_t last = m_lastCounter;
    // The counter comes from memory we do not control: one outside the ring
    // is a failure, never an index.
    if (counter >= ringSize) {
        reportLocked(failures, kZErrFail,
                     ZString::stringWithFormat("ZVideoInBBDF (in take changes) failed with code %d.", kZErrFail));
        return {};
    }
    if (counter == last) {
        const int64_t now = nowSeconds();
        if (m_stuckSince == -1)
            m_stuckSince = now;
        if (now - m_stuckSince > 1) {
            reportLocked(failures, kZErrTimeout,
                         ZString::stringWithFormat("ZVideoInBBDF (in take changes) timeout %d.", kZErrTimeout));
            m_stuckSince = now;
        }
        return {};
    }
    m_stuckSince = -1;
    if (last < counter) {
        m_pendingRanges.emplace_back(last, counter);
    } else {
        // The counter went round the ring.
        m_pendingRanges.emplace_back(last, ringSize);
        m_pendingRanges.emplace_back(0, counter);
    }
    // Records just before the previous counter are read again, so that areas
    // drawn while the last frame was taken are sent once more.
    const uint64_t lookback = m_thread->changeLookback();
    if (last < lookback)
        m_pendingRanges.emplace_back(0, last);
    else
        m_pendingRanges.emplace_back(last - lookback, last);
    m_lastCounter = counter;
    const ZIntSize srcSize = ZMakeIntSize(m_sourceRect.width, m_sourceRect.height);
    for (const auto& [from, to] : m_pendingRanges) {
        if (m_thread->takeChanges(m_rectComputer.get(), m_region.get(), from, to, m_sourceRect, outSize, srcSize)
                .failed()) {
            // What changed is unknown: all of it is sent.
            ZLog(kLogTag, this, kZLogWarn, "taking changes %llu..%llu failed.", static_cast<unsigned long long>(from),
                 static_cast<unsigned long long>(to));
            if (m_region->unionRect(wholeFrame).failed())
                return {};
        }
    }
    m_pendingRanges.clear();

    // While the screen changes under screen copies, the mirror keeps
    // checking whether its driver came up.
    if (m_region->rectCount() > 0 && isBitblt && !m_manager->isForceBitblt()) {
        if (ZRef<ZCaptureThread> mirror = m_manager->mirrorThread())
            if (mirror->update().failed())
                ZLog(kLogTag, this, kZLogWarn, "asking the mirror for an update failed.");
    }
    return sampleLocked(frame.get(), outSize, failures);
}

ZRef<ZMediaSample> ZVideoInBBDF::sampleLocked(ZMediaSampleBuffer* frame, ZIntSize outSize,
                                              std::vector<Failure>& failures) {
    if (!m_outputType)
        return {};
    ZRef<ZObject> copy = m_outputType->mutableCopy();
    ZRef<ZMutableMediaType> type(ZConformsTo<ZMutableMediaType>(copy));
    if (!type)
        return {};
    const int64_t width = outSize.width, height = outSize.height;
    if (type->setIntForKey(kZMediaTypeWidth, static_cast<int32_t>(width)).failed() ||
        type->setIntForKey(kZMediaTypeHeight, static_cast<int32_t>(height)).failed() ||
        type->setIntForKey(kZMediaTypePitch, static_cast<int32_t>(width * 4)).failed())
        return {};
    const double timestamp = ZDate::timeIntervalSinceReferenceDate();

    if (type->subtype() == kZMediaTypeRGBA) {
        if (type->setIntForKey(kZMediaTypeYPitch, static_cast<int32_t>(height)).failed())
            return {};
        ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::initWithRegion(m_region.get());
        if (!rects)
            return {};
        ZRef<ZDictionary> attachments =
            ZDictionary::dictionaryWithObjectForKey(rects.get(), ZString::constant(kZMediaSampleAttachmentRects).get());
        return ZMediaSample::sampleWithBuffer(type.get(), frame, kZMediaSampleHasTimestamp, timestamp,
                                              attachments.get());
    }

    // NV12: the luma plane, then interleaved chroma pairs, one pair per 2 x 2
    // pixels; an odd width or height gets a last pair of its own.
    const int64_t chromaPitch = (width + 1) / 2 * 2;
    const int64_t chromaRows = (height + 1) / 2;
    const int64_t lumaBytes = width * height;
    if (!m_converter)
        m_converter = ZRawVideoConverter::create();
    ZRef<ZMediaSampleBuffer> buffer = m_pool->dequeueBuffer();
    if (!m_converter || !buffer ||
        buffer->setLength(static_cast<uint64_t>(lumaBytes + chromaPitch * chromaRows)).failed())
        return {};
    uint8_t* luma = buffer->mutableBytes();
    if (m_converter
            ->argbToNV12(frame->bytes(), static_cast<int32_t>(width * 4), luma, static_cast<int32_t>(width),
                         luma + lumaBytes, static_cast<int32_t>(chromaPitch), static_cast<int32_t>(width),
                         static_cast<int32_t>(height))
            .failed()) {
        reportLocked(failures, kZErrFail,
                     ZString::stringWithFormat("ZVideoInBBDF (in take frame) failed with code %d.", kZErrFail));
        return {};
    }
    if (type->setIntForKey(kZMediaTypeYPitch, static_cast<int32_t>(width)).failed() ||
        type->setInt64ForKey(kZMediaTypeUVOffset, lumaBytes).failed() ||
        type->setIntForKey(kZMediaTypeUVPitch, static_cast<int32_t>(chromaPitch)).failed())
        return {};
    return ZMediaSample::sampleWithBuffer(type.get(), buffer.get(), kZMediaSampleHasTimestamp, timestamp, nullptr);
}
