#include "ArborMedia/Capture/ZVideoInDD.h"

#include <algorithm>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Capture/ZDDConverter.h"
#include "ArborMedia/Capture/ZDDManager.h"
#include "ArborMedia/Capture/ZDDMouseEventsMonitor.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"

Z_DEFINE_CLASS_NAME(ZVideoInDD);
Z_REGISTER_IMPLEMENTATION(ZVideoInDD, ZVideoIn, &ZVideoInDD::create, 0);

namespace {

constexpr const char* kLogTag = "VideoInDD";
constexpr int32_t kOutputSubtypes[] = {kZMediaTypeYV12, kZMediaTypeNV12, kZMediaTypeRGBA, kZMediaTypeRGBX,
                                       kZMediaTypeRGB565LE};
constexpr int64_t kFrameRateReportNs = 5000000000;

int64_t floorScaled(int64_t v, int64_t to, int64_t from) { return v * to / from; }
int64_t ceilScaled(int64_t v, int64_t to, int64_t from) { return (v * to + from - 1) / from; }

}  // namespace

ZRef<ZObject> ZVideoInDD::create() { return ZRef<ZObject>(sourceWithManager(ZDDManager::sharedManager()).get()); }

ZRef<ZVideoInDD> ZVideoInDD::sourceWithManager(ZRef<ZDDManager> manager) {
    ZRef<ZVideoInDD> source(new ZVideoInDD(std::move(manager)));
    if (!source->m_pool || !source->m_accumulatedRegion || !source->m_pendingRegion || !source->m_mouseMonitor)
        return {};
    return source;
}

ZVideoInDD::ZVideoInDD(ZRef<ZDDManager> manager)
    : m_manager(std::move(manager)),
      m_mouseMonitor(ZDDMouseEventsMonitor::monitor()),
      m_converter(std::make_unique<ZDDConverter>()),
      m_pool(ZMediaSampleBufferPool::init()),
      m_accumulatedRegion(ZRegion::region()),
      m_pendingRegion(ZRegion::region()) {}

ZVideoInDD::~ZVideoInDD() {
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    if (m_mouseMonitor)
        m_mouseMonitor->stop();
    std::unique_lock<std::mutex> guard(m_lock);
    stopCaptureLocked(guard);
}

void* ZVideoInDD::conformsTo(ZClassName name) {
    return ZConformsToChain<ZVideoInDD, ZVideoIn, MVideoInScreenCapture, MVideoInMouseEvents>(this, name);
}

ZRef<MMouseEventsMonitor> ZVideoInDD::mouseEventsMonitor() { return ZRef<MMouseEventsMonitor>(m_mouseMonitor.get()); }

ZRef<ZArray> ZVideoInDD::outputTypes() {
    std::vector<ZRef<ZMediaType>> types;
    for (int32_t subtype : kOutputSubtypes)
        types.push_back(ZMediaType::videoTypeWithSubtype(subtype));
    return ZArray::arrayWithObjects({types[0].get(), types[1].get(), types[2].get(), types[3].get(), types[4].get()});
}

ZResult ZVideoInDD::setOutputType(ZMediaType* type) {
    if (!m_manager || !m_manager->isAvailable()) {
        ZLog(kLogTag, this, kZLogWarn, "dd manager is not initialized.");
        return kZErrFail;
    }
    if (!type || !ZDDConverter::isSupportedSubtype(type->subtype()))
        return kZErrFail;
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogInfo, "output format is [%d].", type->subtype());
    m_outputType = ZRef<ZMediaType>(type);
    return kZOK;
}

ZRef<ZMediaType> ZVideoInDD::outputType() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_outputType;
}

ZResult ZVideoInDD::setPlayState(int32_t state) {
    std::unique_lock<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogInfo, "set play state to [%d].", state);
    if (state == 1 && !m_isPlaying) {
        m_isPlaying = true;
        const ZResult result = startCaptureLocked(guard);
        if (result.failed())
            m_isPlaying = false;
        return result;
    }
    if (state == 0 && m_isPlaying) {
        m_isPlaying = false;
        stopCaptureLocked(guard);
    }
    return kZOK;
}

ZResult ZVideoInDD::startCaptureLocked(std::unique_lock<std::mutex>& guard) {
    if (!m_manager || m_displayId < 0)
        return kZErrFail;
    const uint32_t displayId = static_cast<uint32_t>(m_displayId);
    const ZIntRect rect = m_manager->displayRect(displayId);
    if (rect.width <= 0 || rect.height <= 0)
        return kZErrFail;
    m_isSubscribed = true;
    ZRef<ZDDManager> manager = m_manager;
    guard.unlock();
    const ZResult result = manager->addConsumer(this, displayId);
    guard.lock();
    if (result.failed())
        m_isSubscribed = false;
    return result;
}

void ZVideoInDD::stopCaptureLocked(std::unique_lock<std::mutex>& guard) {
    if (m_isSubscribed && m_manager) {
        ZRef<ZDDManager> manager = m_manager;
        const uint32_t displayId = static_cast<uint32_t>(m_displayId);
        guard.unlock();
        manager->removeConsumer(this, displayId);
        guard.lock();
    }
    m_isSubscribed = false;
}

ZRef<ZString> ZVideoInDD::methodName() {
    std::lock_guard<std::mutex> guard(m_lock);
    return ZString::stringWithUTF8String(m_isDuplicationActive ? "DD" : "DD-Alt");
}

ZResult ZVideoInDD::setDisplayParams(uint32_t displayId, ZIntRect srcRectLogical, ZIntRect dstRectPhysical,
                                     uint32_t flags) {
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kLogTag, this, kZLogInfo,
         "setting new params: dispID [0x%x], src rect logic [%lldx%lld], dest rect physical [%lldx%lld], flags "
         "[0x%x].",
         displayId, static_cast<long long>(srcRectLogical.width), static_cast<long long>(srcRectLogical.height),
         static_cast<long long>(dstRectPhysical.width), static_cast<long long>(dstRectPhysical.height), flags);
    m_displayId = displayId;
    m_destinationSize = ZMakeIntSize(std::max<int64_t>(dstRectPhysical.width, 0),
                                     std::max<int64_t>(dstRectPhysical.height, 0));
    m_isAttachingRects = (flags & kZVideoInAttachRects) != 0;
    m_isAttachingLatency = (flags & kZVideoInAttachLatency) != 0;
    return kZOK;
}

ZDDCursorImage ZVideoInDD::cursorImage() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cursor;
}

ZResult ZVideoInDD::failLocked(int32_t code, ZRef<ZString> text) {
    m_isFailed = true;
    m_failureCode = code;
    m_failureText = std::move(text);
    return code;
}

ZResult ZVideoInDD::processFrame(ZDDSharedFrame* frame, const ZDDFrameDescription* description,
                                 const ZRegion* region, const ZDDCursorImage* cursor, bool isDuplicationActive) {
    // A new shape becomes a new bitmap: the monitor tells a new cursor by
    // the bitmap's identity.
    ZRef<ZBitmapGeneric> shape;
    if (cursor && !cursor->rgba.empty()) {
        shape = ZBitmapGeneric::bitmapWithBytes(kZBitmapFormatRGBA32, ZMakeIntSize(cursor->width, cursor->height),
                                                int64_t{cursor->width} * 4, /*isFlipped=*/false,
                                                cursor->rgba.data(), /*copy=*/true);
        if (shape && !shape->data())
            shape = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_isFailed)
            return m_failureCode;
        if (cursor && !cursor->rgba.empty())
            m_cursor = *cursor;
    }
    Z_RETURN_IF_FAILED(processImage(frame, description, region, isDuplicationActive));
    if (shape)
        m_mouseMonitor->setCursor(shape.get(), cursor->hotspot, m_mouseMonitor->displayScale());
    m_mouseMonitor->pollVisibility();
    return kZOK;
}

ZResult ZVideoInDD::processImage(ZDDSharedFrame* frame, const ZDDFrameDescription* description,
                                 const ZRegion* region, bool isDuplicationActive) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_isFailed)
        return m_failureCode;
    if (!frame || !description)
        return kZOK;
    m_description = *description;
    if (m_isAttachingRects && region)
        Z_RETURN_IF_FAILED(m_accumulatedRegion->unionRegion(region));
    m_isDuplicationActive = isDuplicationActive;

    const int64_t now = m_manager->clock()();
    if (m_lastReport == 0 || now - m_lastReport > kFrameRateReportNs) {
        if (m_lastReport != 0)
            ZLog(kLogTag, this, kZLogInfo, "fps [%d].",
                 static_cast<int>(m_framesSinceReport * 1000000000 / (now - m_lastReport)));
        m_lastReport = now;
        m_framesSinceReport = 0;
    } else {
        ++m_framesSinceReport;
    }

    // A frame not converted leaves no conversion to hand again.
    ZRef<ZMediaSampleBuffer> lastBuffer = std::move(m_lastBuffer);
    ZRef<ZMediaType> lastType = std::move(m_lastType);
    if (!m_outputType)
        return kZOK;
    const ZIntSize outSize = (m_destinationSize.width > 0 && m_destinationSize.height > 0)
                                 ? m_destinationSize
                                 : ZMakeIntSize(description->width, description->height);
    const int32_t subtype = m_outputType->subtype();
    ZRef<ZMediaType> type;
    ZRef<ZMediaSampleBuffer> buffer;
    if (description->isUnchanged && lastBuffer && lastType && m_lastSubtype == subtype &&
        m_lastSize.width == outSize.width && m_lastSize.height == outSize.height) {
        type = std::move(lastType);
        buffer = std::move(lastBuffer);
    } else {
        ZRef<ZMutableMediaType> made = ZMutableMediaType::videoType(subtype);
        buffer = m_pool->dequeueBuffer();
        if (!made || !buffer)
            return failLocked(kZErrFail, ZString::stringWithUTF8String("failed to process texture."));
        ZResult converted = kZErrFail;
        {
            std::lock_guard<std::mutex> frameGuard(frame->lock());
            if (frame->widthLocked() == description->width && frame->heightLocked() == description->height)
                converted = m_converter->convert(subtype, frame->pixelsLocked(), frame->bytesPerRowLocked(),
                                                 frame->widthLocked(), frame->heightLocked(),
                                                 static_cast<int32_t>(outSize.width),
                                                 static_cast<int32_t>(outSize.height), *buffer, *made);
        }
        if (converted.failed()) {
            ZLog(kLogTag, this, kZLogWarn, "failed to process texture.");
            return failLocked(kZErrFail, ZString::stringWithUTF8String("failed to process texture."));
        }
        type = made;
    }
    m_lastBuffer = buffer;
    m_lastType = type;
    m_lastSubtype = subtype;
    m_lastSize = outSize;
    ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBuffer(
        type.get(), buffer.get(), 0, static_cast<double>(description->timestamp) / kClockFrequency, nullptr);
    ZRef<ZRegion> sampleRegion = std::move(m_accumulatedRegion);
    m_accumulatedRegion = ZRegion::region();
    if (!sample || !sampleRegion || !m_accumulatedRegion)
        return failLocked(kZErrFail, ZString::stringWithUTF8String("failed to process texture."));
    if (!m_isPlaying)
        return kZOK;  // nobody reads it
    if (m_isAttachingRects) {
        if (m_pendingSample)
            Z_RETURN_IF_FAILED(m_pendingRegion->unionRegion(sampleRegion.get()));
        else
            m_pendingRegion = std::move(sampleRegion);
    }
    m_pendingSample = std::move(sample);
    m_pendingTimestamp = description->timestamp;
    m_pendingSize = outSize;
    guard.unlock();
    m_sampleReadyListeners.fire(static_cast<MObject*>(this));
    return kZOK;
}

void ZVideoInDD::failWithCode(int32_t code) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ZLog(kLogTag, this, kZLogWarn, "scheduling fail with code [%d].", code);
        (void)failLocked(code, ZString::stringWithFormat("scheduling fail with code %d.", code));  // stored
    }
    m_sampleReadyListeners.fire(static_cast<MObject*>(this));
}

ZResult ZVideoInDD::readSample(ZRef<ZMediaSample>& sample, uint8_t& flag) {
    flag = 1;
    sample = nullptr;
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_isFailed) {
        const int32_t code = m_failureCode;
        ZRef<ZString> text = m_failureText;
        guard.unlock();
        m_failureListeners.fire(static_cast<MObject*>(this), code, text);
        return kZErrFail;
    }
    if (!m_pendingSample)
        return kZOK;
    // Only an unchanged frame gets a buffer handed out before: the picture
    // is the last sample's.
    const bool isUnchanged = m_lastHandedBuffer && m_pendingSample->buffer() == m_lastHandedBuffer.get();
    m_lastHandedBuffer.reset(m_pendingSample->buffer());
    if (m_isAttachingRects || m_isAttachingLatency || isUnchanged) {
        ZRef<ZMutableDictionary> attachments = ZMutableDictionary::dictionary();
        if (!attachments)
            return kZErrFail;
        if (m_isAttachingLatency) {
            const int64_t latency =
                latencyMicroseconds(m_manager->clock()() - m_pendingTimestamp, kClockFrequency);
            Z_RETURN_IF_FAILED(attachments->setObjectForKey(
                ZNumber::numberWithLongLong(latency).get(),
                ZString::constant(kZMediaSampleAttachmentLatency).get()));
        }
        if (isUnchanged)
            Z_RETURN_IF_FAILED(attachments->setObjectForKey(
                ZNumber::numberWithBool(true).get(), ZString::constant(kZMediaSampleAttachmentUnchanged).get()));
        if (m_isAttachingRects) {
            ZRef<ZSampleInfoRects> rects = ZSampleInfoRects::init();
            if (!rects)
                return kZErrFail;
            rects->rects() = sampleRects(m_isWholeFrameNext ? nullptr : m_pendingRegion.get(),
                                         ZMakeIntSize(m_description.width, m_description.height), m_pendingSize);
            Z_RETURN_IF_FAILED(attachments->setObjectForKey(
                rects.get(), ZString::constant(kZMediaSampleAttachmentRects).get()));
            ZRef<ZRegion> empty = ZRegion::region();
            if (!empty)
                return kZErrFail;
            m_pendingRegion = std::move(empty);
        }
        sample = ZMediaSample::sampleWithBuffer(m_pendingSample->type(), m_pendingSample->buffer(), 0,
                                                m_pendingSample->timestamp(), attachments.get());
        if (!sample)
            return kZErrFail;
    } else {
        sample = m_pendingSample;
    }
    m_pendingSample = nullptr;
    m_isWholeFrameNext = false;
    return kZOK;
}

std::vector<ZIntRect> ZVideoInDD::sampleRects(const ZRegion* region, ZIntSize captureSize, ZIntSize outSize) {
    std::vector<ZIntRect> rects;
    const int64_t sw = captureSize.width, sh = captureSize.height;
    const int64_t dw = outSize.width, dh = outSize.height;
    const bool isScaled = sw > 0 && sh > 0 && (sw != dw || sh != dh);
    const uint64_t count = region ? region->rectCount() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZIntRect r = region->rectAtIndex(i);
        int64_t x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
        if (isScaled) {
            // Both edges are scaled (not the origin and the size apart), so
            // every output pixel the change touches is covered; the filter
            // reads a neighbour on each side.
            x0 = floorScaled(std::max<int64_t>(x0, 0), dw, sw) - 1;
            y0 = floorScaled(std::max<int64_t>(y0, 0), dh, sh) - 1;
            x1 = ceilScaled(std::max<int64_t>(x1, 0), dw, sw) + 1;
            y1 = ceilScaled(std::max<int64_t>(y1, 0), dh, sh) + 1;
        }
        x0 = std::clamp<int64_t>(x0, 0, dw);
        y0 = std::clamp<int64_t>(y0, 0, dh);
        x1 = std::clamp<int64_t>(x1, 0, dw);
        y1 = std::clamp<int64_t>(y1, 0, dh);
        if (x1 > x0 && y1 > y0)
            rects.push_back(ZMakeIntRect(x0, y0, x1 - x0, y1 - y0));
    }
    if (rects.empty())
        rects.push_back(ZMakeIntRect(0, 0, dw, dh));
    return rects;
}

int64_t ZVideoInDD::latencyMicroseconds(int64_t elapsed, int64_t frequency) {
    if (frequency <= 0)
        return 0;
    int64_t n = 1000000, f = frequency;
    while (f % 10 == 0 && n > 9) {
        f /= 10;
        n /= 10;
    }
    return n * elapsed / f;
}
