// TLPVideoServer: starting video. A start checks the request, picks a
// capture source from the registry (retrying a failing one with growing
// waits before moving on to the next), an encoder (H.264 or HEVC for smooth
// video, searched in registry order with a short wait for hardware; the
// tile codec otherwise) and connects them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "ArborMedia/Capture/MVideoInBBDF.h"
#include "ArborMedia/Capture/MVideoInMouseEvents.h"
#include "ArborMedia/Capture/MVideoInScreenCapture.h"
#include "ArborMedia/Capture/ZVideoIn.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Input/MMouseEventsMonitor.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/ScreenEncoder/MTLPEncoderInterfaces.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageStartVideo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoStateChange.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoInProxy.h"
#include "Engine/TLP/Video/TLPVideoServer.h"

namespace {

constexpr char kTag[] = "TLPVideoServer";
// The name under which the tile codec registers.
constexpr char kTileCodecClass[] = "TLPZVSEncoder";
// The desktop-duplication source, which an agent option skips.
constexpr char kDesktopDuplicationClass[] = "ZVideoInDD";
// Subtypes a smooth start falls back to when no source takes the first.
constexpr int32_t kSmoothFallbackSubtypes[] = {kZMediaTypeNV12, kZMediaTypeYV12};
// Display parameter flags: H.264 and HEVC, the tile codec, and the tile
// codec taking frames without the staging copy.
constexpr uint32_t kDisplayFlagsSmooth = 4;
constexpr uint32_t kDisplayFlagsTileCodec = 5;
constexpr uint32_t kDisplayFlagsTileCodecNoStaging = 13;
// H.264 level 4.2, for viewers whose largest picture is at most this wide.
constexpr int32_t kH264Level42 = 42;
constexpr int64_t kH264Level42MaxWidth = 1920;

bool contains(const std::vector<int64_t>& values, int64_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

int64_t roundUpToEven(int64_t value) { return value + (value & 1); }

int64_t roundUpTo16(int64_t value) { return (value + 15) / 16 * 16; }

const char* codecText(bool isHEVC) { return isHEVC ? "HEVC" : "H264"; }

}  // namespace

// MARK: Registry and time

int64_t TLPVideoServer::videoInCount() {
    return ZClassFactory::shared()->implementationCount(true, ZVideoIn::kClassName);
}

ZRef<ZObject> TLPVideoServer::createVideoInAtIndex(int64_t index) {
    return ZClassFactory::shared()->createInstance(true, ZVideoIn::kClassName, index);
}

int64_t TLPVideoServer::videoEncoderCount() {
    return ZClassFactory::shared()->implementationCount(true, ZMediaTransform::VideoEncoder::kClassName);
}

ZRef<ZObject> TLPVideoServer::createVideoEncoderAtIndex(int64_t index) {
    return ZClassFactory::shared()->createInstance(true, ZMediaTransform::VideoEncoder::kClassName, index);
}

ZRef<ZObject> TLPVideoServer::createTileEncoder() {
    return ZClassFactory::shared()->createInstance(false, kTileCodecClass, 0);
}

int64_t TLPVideoServer::monotonicMicroseconds() { return ZMonotonicMicroseconds(); }

bool TLPVideoServer::pause(double seconds, bool isWakeable) {
    if (isWakeable && m_wakeEvent)
        return m_wakeEvent->wait(seconds).ok();  // a time-out is the end of the pause
    ZThread::sleep(seconds);
    return false;
}

// MARK: Rules

double TLPVideoServer::videoInRetryDelay(int64_t retry) {
    switch (retry) {
        case 1:
            return 0.5;
        case 2:
            return 1.0;
        case 3:
            return 2.0;
        case 4:
            return 5.0;
        default:
            return 0;
    }
}

ZIntSize TLPVideoServer::limitH264Size(ZIntSize size, int64_t budget, int64_t maximum) {
    const int64_t limit = std::max<int64_t>(0, std::min(budget, maximum));
    // The sides come from int32 fields, so neither product overflows.
    const int64_t macroblocks = roundUpTo16(size.width) * roundUpTo16(size.height) / 256;
    if (limit < macroblocks) {
        // macroblocks > 0 here, so both sides are at least 1.
        const int64_t width =
            static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(limit * size.width / size.height)))) * 16;
        const int64_t height = roundUpToEven(width * size.height / size.width);
        ZLog(kTag, nullptr, kZLogInfo, "max H264 mb (%lld) is less than asked (%lld), reducing to %lld:%lld",
             static_cast<long long>(limit), static_cast<long long>(macroblocks), static_cast<long long>(width),
             static_cast<long long>(height));
        return ZIntSize{width, height};
    }
    return ZIntSize{roundUpToEven(size.width), roundUpToEven(size.height)};
}

// MARK: Start with retries

ZResult TLPVideoServer::restartVideoLocked(Lock& lock) {
    if (m_videoState != kVideoRunning || !m_startVideoRequest)
        return kZOK;
    ZRef<TLPVideoMessageStartVideo> request = m_startVideoRequest;
    return startVideoWithRetriesLocked(lock, request.get());
}

ZResult TLPVideoServer::startVideoWithRetriesLocked(Lock& lock, TLPVideoMessageStartVideo* request) {
    while (!m_isStopping) {
        ZResult result = startVideoLocked(lock, request);
        if (result.ok() && m_videoIn)
            result = m_videoIn->setPlayState(1);
        if (result.code() != kErrVideoInFailed)
            return result;
        ZLog(kTag, this, kZLogWarn, "video in failed to start");
        if (!selectNextVideoInLocked(lock))
            return kErrVideoInFailed;
    }
    return kZOK;
}

bool TLPVideoServer::selectNextVideoInLocked(Lock& lock) {
    const bool hasSpecificSource = m_params && m_params->videoIn;
    if (hasSpecificSource || m_videoInIndex >= videoInCount()) {
        ZLog(kTag, this, kZLogWarn, "no more videoins, failing");
        return false;
    }
    const int64_t retry = m_videoInRetries + 1;
    double delay = 0;
    if (retry < kVideoInAttempts) {
        m_videoInRetries = retry;
        delay = videoInRetryDelay(retry);
        ZLog(kTag, this, kZLogWarn, "video in %lld failed, trying %lld time, will wait %f",
             static_cast<long long>(m_videoInIndex), static_cast<long long>(retry + 1), delay);
    } else {
        ZLog(kTag, this, kZLogWarn, "video in %lld failed, trying next one", static_cast<long long>(m_videoInIndex));
        ++m_videoInIndex;
        m_videoInRetries = 0;
    }
    if (delay > 0 && m_wakeEvent) {
        // A message or a notification ends the wait early, one queued
        // already at once.
        m_wakeEvent->reset();
        if (!m_messageQueue.empty())
            m_wakeEvent->signal();
        lock.unlock();
        (void)pause(delay, /*isWakeable=*/true);  // woken or not, the retry follows
        lock.lock();
    }
    return true;
}

// MARK: One start

ZResult TLPVideoServer::startVideoLocked(Lock& lock, TLPVideoMessageStartVideo* request) {
    (void)stopVideoLocked();  // always kZOK
    if (!request || !m_clientInfo)
        return kZErrFail;
    VideoRequest video;
    video.displayId = request->displayId();
    video.sourceRect = request->sourceRect();
    video.destinationSize = request->destinationSize();
    video.mode = request->pictureMode();
    video.formats = m_clientInfo->formats();
    ZLog(kTag, this, kZLogInfo, "start video %lld:%lld", static_cast<long long>(video.destinationSize.width),
         static_cast<long long>(video.destinationSize.height));
    const ZIntSize& destination = video.destinationSize;
    if (destination.width < 0 || destination.width > kMaxDestinationSide || destination.height < 0 ||
        destination.height > kMaxDestinationSide) {
        ZLog(kTag, this, kZLogWarn, "Wrong dstSizePhysical, failing");
        return kZErrFail;
    }
    if (video.sourceRect.width < 0 || video.sourceRect.height < 0) {
        ZLog(kTag, this, kZLogWarn, "Wrong srcRectLogical, failing");
        return kZErrFail;
    }
    // The capture and the encoder allocate by the destination: a viewer
    // gets no more than the captured display has pixels.
    if (m_displayConfig) {
        ZRef<TLDisplayInfo> display = m_displayConfig->displayWithId(video.displayId);
        const ZIntRect bounds = display ? display->physicalRect() : m_displayConfig->physicalRect();
        if (bounds.width > 0 && bounds.height > 0 &&
            (destination.width > bounds.width || destination.height > bounds.height)) {
            ZLog(kTag, this, kZLogWarn, "destination %lldx%lld is larger than the display, clamping to %lldx%lld",
                 static_cast<long long>(destination.width), static_cast<long long>(destination.height),
                 static_cast<long long>(std::min(destination.width, bounds.width)),
                 static_cast<long long>(std::min(destination.height, bounds.height)));
            video.destinationSize.width = std::min(destination.width, bounds.width);
            video.destinationSize.height = std::min(destination.height, bounds.height);
        }
    }

    ZResult result = kZErrFail;
    if (m_params && m_params->videoIn) {
        ZLog(kTag, this, kZLogInfo, "has specific video in");
        result = chooseCodecLocked(lock, request, video, kSubtypeSpecificSource);
    } else {
        if (video.mode == 0)
            result = chooseCodecLocked(lock, request, video, kSubtypeSmooth);
        if (video.mode != 0 || result.failed()) {
            ZLog(kTag, this, kZLogInfo, "trying RGB");
            result = startRGBVideoLocked(video);
        }
    }
    if (result.failed()) {
        ZLog(kTag, this, kZLogWarn, "start video failed with %d", static_cast<int>(result.code()));
        return result;
    }
    m_videoState = kVideoRunning;
    connectVideoInLocked();
    startCursorUpdatesLocked();
    return result;
}

ZRef<ZVideoIn> TLPVideoServer::createVideoInLocked(int32_t subtype) {
    ZRef<ZMediaType> type = ZMediaType::videoTypeWithSubtype(subtype);
    ZRef<ZVideoIn> found;
    if (m_params && m_params->videoIn) {
        ZVideoIn* specific = ZConformsTo<ZVideoIn>(m_params->videoIn.get());
        if (specific && specific->setOutputType(type.get()).ok())
            found.reset(specific);
    } else {
        const int64_t count = videoInCount();
        for (int64_t index = m_videoInIndex; index < count && !found; ++index) {
            ZRef<ZObject> object = createVideoInAtIndex(index);
            ZVideoIn* source = ZConformsTo<ZVideoIn>(object.get());
            if (!source || !ZConformsTo<MVideoInScreenCapture>(object.get()))
                continue;
            if (m_params && m_params->disableDD && std::strcmp(source->className(), kDesktopDuplicationClass) == 0) {
                ZLog(kTag, this, kZLogInfo, "skipping DD, it's disabled");
                continue;
            }
            MVideoInBBDF* bbdf = ZConformsTo<MVideoInBBDF>(object.get());
            if (bbdf && m_params && m_params->disableDemoForge) {
                ZLog(kTag, this, kZLogInfo, "disabling DemoForge");
                bbdf->setForceBitblt(true);
            }
            if (source->setOutputType(type.get()).ok())
                found.reset(source);
        }
    }
    // A source that watches the cursor itself (the damage-driven one) brings
    // its own monitor; for the others the registry's first one follows the
    // pointer.
    if (found && !m_cursorOptOut) {
        MVideoInMouseEvents* events = ZConformsTo<MVideoInMouseEvents>(found.get());
        ZRef<MMouseEventsMonitor> own = events ? events->mouseEventsMonitor() : ZRef<MMouseEventsMonitor>();
        if (own || !m_mouseMonitor)
            setMouseMonitorLocked(own.get());
    }
    return found;
}

// MARK: Smooth video

ZResult TLPVideoServer::chooseCodecLocked(Lock& lock, TLPVideoMessageStartVideo* request, const VideoRequest& video,
                                          int32_t subtype) {
    const std::vector<int64_t>& requested = request->formats();
    auto budgetOf = [](int64_t field, int64_t width, int64_t height) -> int64_t {
        if (field != 0)
            return field;
        return width < 1 || height < 1 ? 0 : width * height / 256;
    };
    const bool isHEVCWanted =
        contains(video.formats, kFormatHEVC) && (requested.empty() || contains(requested, kFormatHEVC));
    if (!requested.empty())
        ZLog(kTag, this, kZLogInfo, "Client has %d hevc in startvideo", contains(requested, kFormatHEVC) ? 1 : 0);
    bool isHEVCTried = false;
    ZResult hevcResult = kZErrFail;
    if (m_hevcAvailable && isHEVCWanted) {
        const int64_t budget = budgetOf(request->hevcMacroblockBudget(), request->hevcWidth(), request->hevcHeight());
        ZLog(kTag, this, kZLogInfo, "smooth asked, trying HEVC");
        isHEVCTried = true;
        hevcResult = startH26xVideoLocked(lock, Codec::kHEVC, video, budget, subtype);
        ZLog(kTag, this, kZLogInfo, hevcResult.ok() ? "Using HEVC" : "Using HEVC failed");
        if (hevcResult.ok())
            return hevcResult;
    }
    ZLog(kTag, this, kZLogInfo, "smooth asked, trying H.264");
    const bool isH264Wanted =
        contains(video.formats, kFormatH264) && (requested.empty() || contains(requested, kFormatH264));
    if (!requested.empty())
        ZLog(kTag, this, kZLogInfo, "Client has %d h264 in startvideo", contains(requested, kFormatH264) ? 1 : 0);
    if (isH264Wanted && m_h264Available) {
        const int64_t budget = budgetOf(request->h264MacroblockBudget(), request->h264Width(), request->h264Height());
        const ZResult result = startH26xVideoLocked(lock, Codec::kH264, video, budget, subtype);
        ZLog(kTag, this, kZLogInfo, result.ok() ? "Using H.264" : "Using H.264 failed");
        return result;
    }
    ZLog(kTag, this, kZLogInfo, "either client %d h264 %d hevc, or we %d h264 %d hevc do not support", isH264Wanted ? 1 : 0,
         isHEVCWanted ? 1 : 0, m_h264Available ? 1 : 0, m_hevcAvailable ? 1 : 0);
    return isHEVCTried ? hevcResult : ZResult(kZErrFail);
}

ZResult TLPVideoServer::startH26xVideoLocked(Lock& lock, Codec codec, const VideoRequest& video, int64_t budget,
                                             int32_t subtype) {
    const bool isHEVC = codec == Codec::kHEVC;
    releaseEncoderLocked();
    m_videoIn = createVideoInLocked(subtype);
    for (int32_t fallback : kSmoothFallbackSubtypes) {
        if (m_videoIn)
            break;
        subtype = fallback;
        m_videoIn = createVideoInLocked(subtype);
    }
    FoundEncoder found;
    if (m_videoIn) {
        if (isHEVC ? m_hardwareHEVCAllowed : m_hardwareH264Allowed) {
            found = findEncoderLocked(lock, codec, subtype, /*isHardware=*/true, video.destinationSize, budget);
            if (!found.encoder)
                ZLog(kTag, this, kZLogInfo, "Hardware %s encoder not found, trying software", codecText(isHEVC));
        }
        if (!found.encoder && !m_isStopping) {
            found = findEncoderLocked(lock, codec, subtype, /*isHardware=*/false, video.destinationSize, budget);
            if (!found.encoder)
                ZLog(kTag, this, kZLogInfo, "sw encoder not found");
        }
    }
    if (!found.encoder) {
        ZLog(kTag, this, kZLogWarn, "video encoder not found");
        return kZErrFail;
    }
    m_encoder = found.encoder;
    ZLog(kTag, this, kZLogInfo, "video encoder found %s", m_encoder->className());
    MVideoInScreenCapture* screen = ZConformsTo<MVideoInScreenCapture>(m_videoIn.get());
    ZResult result = kZErrFail;
    if (screen)
        result = screen->setDisplayParams(video.displayId, video.sourceRect,
                                          ZIntRect{0, 0, found.size.width, found.size.height}, kDisplayFlagsSmooth);
    if (result.failed()) {
        ZLog(kTag, this, kZLogWarn, "doesn't have proper VideoIn");
        return result;
    }
    m_rateControl = ZConformsTo<MEncoderRateControl>(m_encoder.get());
    m_qualityControl = ZConformsTo<MEncoderQualityControl>(m_encoder.get());
    int32_t profile = 0;
    int32_t level = 0;
    int32_t interval = 0;
    double duration = 0;
    if (isHEVC) {
        m_hevcParams = ZConformsTo<MHEVCEncoderParams>(m_encoder.get());
        if (m_hevcParams) {
            // An encoder that takes no profile keeps its own: only logged.
            (void)m_hevcParams->setProfileAndLevel(1, 0);
            if (m_hevcParams->profileAndLevel(&profile, &level).ok())
                ZLog(kTag, this, kZLogInfo, "profile %d_%d ", profile, level);
            if (m_hevcParams->keyFrameInterval(&interval).ok()) {
                ZLog(kTag, this, kZLogInfo, "keyframe interval %d", interval);
                ZLog(kTag, this, kZLogInfo, "setting new keyframe interval to 0");
                (void)m_hevcParams->setKeyFrameInterval(0);  // what it keeps is logged next
                if (m_hevcParams->keyFrameInterval(&interval).ok())
                    ZLog(kTag, this, kZLogInfo, "new keyframe interval %d", interval);
            }
            if (m_hevcParams->keyFrameDuration(&duration).ok())
                ZLog(kTag, this, kZLogInfo, "keyframe duration %f", duration);
        }
    } else {
        m_h264Params = ZConformsTo<MH264EncoderParams>(m_encoder.get());
        if (m_h264Params) {
            const bool isLevel42 = m_clientInfo && m_clientInfo->h264MaxWidth() <= kH264Level42MaxWidth;
            // An encoder that takes no profile keeps its own: only logged.
            (void)m_h264Params->setProfileAndLevel(1, isLevel42 ? kH264Level42 : 0);
            if (m_h264Params->profileAndLevel(&profile, &level).ok())
                ZLog(kTag, this, kZLogInfo, "profile %d_%d ", profile, level);
            if (m_h264Params->keyFrameInterval(&interval).ok()) {
                ZLog(kTag, this, kZLogInfo, "keyframe interval %d", interval);
                ZLog(kTag, this, kZLogInfo, "setting new keyframe interval to 0");
                (void)m_h264Params->setKeyFrameInterval(0);  // what it keeps is logged next
                if (m_h264Params->keyFrameInterval(&interval).ok())
                    ZLog(kTag, this, kZLogInfo, "new keyframe interval %d", interval);
            }
            if (m_h264Params->keyFrameDuration(&duration).ok())
                ZLog(kTag, this, kZLogInfo, "keyframe duration %f", duration);
        }
    }
    // A refused setting leaves the encoder's own; the frames say which.
    if (m_qualityControl)
        (void)m_qualityControl->setQuality(m_pacing.quality());
    else if (m_rateControl)
        (void)m_rateControl->setBitrate(m_pacing.bitrate());
    return kZOK;
}

TLPVideoServer::FoundEncoder TLPVideoServer::findEncoderLocked(Lock& lock, Codec codec, int32_t subtype,
                                                               bool isHardware, ZIntSize size, int64_t budget) {
    const bool isHEVC = codec == Codec::kHEVC;
    for (int64_t pass = 0;; ++pass) {
        const int64_t count = videoEncoderCount();
        for (int64_t index = 0; index < count; ++index) {
            ZRef<ZObject> object = createVideoEncoderAtIndex(index);
            ZMediaTransform* encoder = ZConformsTo<ZMediaTransform>(object.get());
            MHardwareCodecParams* hardware = ZConformsTo<MHardwareCodecParams>(object.get());
            MH264EncoderParams* h264 = ZConformsTo<MH264EncoderParams>(object.get());
            const bool hasCodec = isHEVC ? ZConformsTo<MHEVCEncoderParams>(object.get()) != nullptr : h264 != nullptr;
            if (!encoder || !hardware || !hasCodec)
                continue;
            // Asks for the mode the search wants: a software-only encoder takes
            // a software request and refuses a hardware one.
            if (hardware->setRequireHardware(isHardware).failed())
                continue;
            // The HEVC parameters name no maximum; an encoder with both
            // interfaces gives its H.264 one.
            const int64_t maximum = h264 ? h264->maxMacroblocks() : std::numeric_limits<int64_t>::max();
            // A request without a picture size gives no budget: the
            // encoder's maximum is the limit then, not an empty picture.
            const ZIntSize limited = limitH264Size(size, budget > 0 ? budget : maximum, maximum);
            ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(subtype);
            if (type->setInt64ForKey(kZMediaTypeWidth, limited.width).failed() ||
                type->setInt64ForKey(kZMediaTypeHeight, limited.height).failed())
                continue;
            if (encoder->setSourceType(type.get()).ok() && hardware->usesHardware() == isHardware) {
                ZLogObjectDescription(kTag, this, kZLogInfo, encoder);
                FoundEncoder found;
                found.encoder.reset(encoder);
                found.inputType = ZRef<ZMediaType>(type.get());
                found.size = limited;
                return found;
            }
        }
        if (!isHardware || pass >= kHardwareSearchWaits || m_isStopping)
            return FoundEncoder();
        ZLog(kTag, this, kZLogInfo, "waiting for hw to be ready");
        lock.unlock();
        (void)pause(kHardwareSearchWait, /*isWakeable=*/false);  // a sleep
        lock.lock();
    }
}

// MARK: The tile codec

ZRef<ZMediaTransform> TLPVideoServer::createTileEncoderLocked(int64_t mode) {
    if (!m_clientInfo || !contains(m_clientInfo->formats(), kFormatTileCodec))
        return nullptr;
    ZRef<ZObject> object = createTileEncoder();
    ZRef<ZMediaTransform> encoder(ZConformsTo<ZMediaTransform>(object.get()));
    if (!encoder)
        return nullptr;
    ZLog(kTag, this, kZLogInfo, "Using ZVS");
    if (MTLPEncoderQualityMode* quality = ZConformsTo<MTLPEncoderQualityMode>(encoder.get()))
        quality->setQualityMode(mode == 2 ? 1 : 0);
    return encoder;
}

ZResult TLPVideoServer::startRGBVideoLocked(const VideoRequest& video) {
    m_encoder = createTileEncoderLocked(video.mode);
    m_h264Params = nullptr;
    m_hevcParams = nullptr;
    if (!m_encoder) {
        ZLog(kTag, this, kZLogWarn, "video encoder not found.");
        return kZErrFail;
    }
    m_rateControl = ZConformsTo<MEncoderRateControl>(m_encoder.get());
    m_qualityControl = ZConformsTo<MEncoderQualityControl>(m_encoder.get());
    m_extOutput = ZConformsTo<MTLPEncoderExtOutput>(m_encoder.get());
    MTLPEncoderOpenCL* openCL = ZConformsTo<MTLPEncoderOpenCL>(m_encoder.get());
    const int32_t subtype = openCL ? openCL->preferredInputSubtype() : m_defaultInputSubtype;
    m_videoIn = createVideoInLocked(subtype);
    if (!m_videoIn) {
        ZLog(kTag, this, kZLogWarn, "Video in with %d format creation failed", static_cast<int>(subtype));
        return kErrVideoInFailed;
    }
    bool isWithoutStaging = false;
    if (openCL) {
        // No capture source of this system describes its graphics adapter.
        openCL->setAdapterInfo(nullptr);
        bool shouldUse = false;
        if (m_params && m_params->disableOpenCL) {
            ZLog(kTag, this, kZLogInfo, "opencl disabled in agent options");
        } else if (!m_openCLAllowed) {
            ZLog(kTag, this, kZLogInfo, "disabling encoder opencl");
        } else if (openCL->isOpenCLAvailable()) {
            ZLog(kTag, this, kZLogInfo, "encoder supports OpenCL but needs disable staging");
            shouldUse = true;
        } else {
            ZLog(kTag, this, kZLogInfo, "disabling encoder opencl");
        }
        openCL->setShouldUseOpenCL(shouldUse);
        isWithoutStaging = shouldUse && openCL->shouldUseOpenCL();
    }
    ZRef<ZMediaType> type = m_videoIn->outputType();
    ZResult result = m_encoder->setSourceType(type.get());
    if (result.failed()) {
        ZLog(kTag, this, kZLogWarn, "Video encoder did not accept video in source type.");
        return result;
    }
    ZLog(kTag, this, kZLogInfo, "video encoder accepted input type");
    if (MVideoInScreenCapture* screen = ZConformsTo<MVideoInScreenCapture>(m_videoIn.get())) {
        result = screen->setDisplayParams(
            video.displayId, video.sourceRect, ZIntRect{0, 0, video.destinationSize.width, video.destinationSize.height},
            isWithoutStaging ? kDisplayFlagsTileCodecNoStaging : kDisplayFlagsTileCodec);
        if (result.failed()) {
            ZLog(kTag, this, kZLogWarn, "videoin set params failed");
            return result;
        }
    }
    return kZOK;
}

// MARK: Connections

void TLPVideoServer::connectVideoInLocked() {
    if (m_videoInProxy) {
        m_videoInProxy->detach();
        if (m_videoIn) {
            m_videoIn->sampleReadyListeners().removeCallbacksForTarget(m_videoInProxy.get());
            m_videoIn->failureListeners().removeCallbacksForTarget(m_videoInProxy.get());
        }
    }
    m_videoInProxy = TLPVideoInProxy::createWithEvent(m_wakeEvent.get());
    if (!m_videoIn)
        return;
    m_videoIn->sampleReadyListeners().add(
        ZSelector::createWithMethod(m_videoInProxy.get(), &TLPVideoInProxy::videoInHasSample));
    m_videoIn->failureListeners().add(
        ZSelector::createWithMethod(m_videoInProxy.get(), &TLPVideoInProxy::videoInDidFail));
    m_videoIn->stateListeners().add(ZSelector::createWithMethod(this, &TLPVideoServer::videoInStateListener));
}

void TLPVideoServer::disconnectVideoInLocked() {
    ZLog(kTag, this, kZLogDebug, "stopping video in %p", static_cast<void*>(m_videoIn.get()));
    if (m_videoInProxy) {
        ZLog(kTag, this, kZLogDebug, "cleaning proxy %p", static_cast<void*>(m_videoInProxy.get()));
        m_videoInProxy->detach();
    }
    (void)m_videoIn->setPlayState(0);  // a source that cannot stop is released next anyway
    if (m_videoInProxy) {
        m_videoIn->sampleReadyListeners().removeCallbacksForTarget(m_videoInProxy.get());
        m_videoIn->failureListeners().removeCallbacksForTarget(m_videoInProxy.get());
    }
    m_videoIn->stateListeners().removeCallbacksForTarget(this);
}

void TLPVideoServer::releaseEncoderLocked() {
    m_rateControl = nullptr;
    m_qualityControl = nullptr;
    m_extOutput = nullptr;
    m_h264Params = nullptr;
    m_hevcParams = nullptr;
    m_encoder.reset();
}

ZResult TLPVideoServer::stopVideoLocked() {
    if (m_videoState == kVideoRunning) {
        m_videoState = kVideoStopped;
        if (m_videoIn)
            disconnectVideoInLocked();
        else if (m_videoInProxy)
            m_videoInProxy->detach();
    }
    m_lastSample.reset();
    releaseEncoderLocked();
    m_videoIn.reset();
    m_lastMediaType.reset();
    m_pacing.setMayTakeFrame(false);
    if (m_mouseMonitor && m_isMouseMonitorStarted) {
        m_mouseMonitor->stop();
        m_isMouseMonitorStarted = false;
    }
    return kZOK;
}

// MARK: Capture-source state

void TLPVideoServer::videoInStateListener() {
    // The source's thread: the module acts on the channel's run loop; the
    // post is dropped only when no run loop can be made (at shutdown).
    (void)ZPerformSelector(ZSelector::createWithMethod(this, &TLPVideoServer::videoInDidChangeState), m_runLoop.get(),
                           /*runNowIfOnMainThread=*/false);
}

void TLPVideoServer::videoInDidChangeState() {
    Lock lock(this->lock());
    if (m_isStopping)
        return;
    m_stateChanged = true;
    signalWake();
}

void TLPVideoServer::sendStateChangeLocked(Lock& lock) {
    if (!m_stateChanged || !m_videoIn)
        return;
    ZLog(kTag, this, kZLogInfo, "videoInDidChangeState");
    if (MVideoInScreenCapture* screen = ZConformsTo<MVideoInScreenCapture>(m_videoIn.get()))
        m_screenState = screen->captureState();
    m_stateChanged = false;
    ZRef<TLPVideoStateChange> change = TLPVideoStateChange::messageWith(m_screenState);
    (void)sendVideoMessageLocked(lock, change.get());  // a failed write shows on the transport
}
