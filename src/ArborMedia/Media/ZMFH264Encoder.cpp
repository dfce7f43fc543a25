#include "ArborMedia/Media/ZMFH264Encoder.h"

#include <algorithm>
#include <cmath>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/System/ZDLL.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZAMDHelper.h"
#include "ArborMedia/Media/ZIntelHelper.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/Media/ZMFAsyncCallback.h"
#include "ArborMedia/Media/ZMFHelpers.h"
#include "ArborMedia/Media/ZNVidiaHelper.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/MediaRuntime/ZMFSample.h"
#include "ArborMedia/MediaRuntime/ZMFTransform.h"

Z_DEFINE_CLASS_NAME(ZMFH264Encoder);
// Registered in ZVideoEncoderOrder, which fixes the order of the chain.

namespace {

constexpr char kTag[] = "MFH264Encoder";
constexpr uint32_t kMFVersion = 0x20070;
constexpr uint32_t kMFStartupLite = 1;
constexpr int32_t kDefaultMacroblocks = 8192;

unsigned hex(ZMFStatus status) { return static_cast<unsigned>(status); }

struct VendorName {
    ZMFGuid clsid;
    int32_t vendor;
    const char* name;          // set at creation; null: the friendly name
    const char* fallbackName;  // when the friendly name is missing
};

constexpr VendorName kVendors[] = {
    {kZMFIntelH264Clsid, 1, "Intel H264 MFT", "Intel Quick Sync Video H.264 Encoder MFT"},
    {kZMFNVidiaH264Clsid, 2, "NVidia H264 MFT", "NVIDIA H.264 Encoder MFT"},
    {kZMFAMDH264Clsid, 3, "AMD H264 MFT", "AMD H264 Encoder"},
    {kZMFMSH264Clsid, 0, nullptr, "MS H264 Encoder MFT"},
};

const VendorName* vendorOf(const ZMFGuid& clsid) {
    for (const VendorName& v : kVendors)
        if (v.clsid == clsid)
            return &v;
    return nullptr;
}

// The activation object's friendly name, else the fixed name of its class
// id, else the class id as text; null when there is none.
ZRef<ZString> encoderName(ZMFAttributes* attributes) {
    std::u16string friendly;
    const ZMFStatus status = attributes->getString(kZMFFriendlyNameKey, &friendly);
    if (!ZMFFailed(status) && !friendly.empty())
        return ZString::stringWithCharacters(friendly.data(), friendly.size());
    ZMFGuid clsid;
    if (ZMFFailed(attributes->getGUID(kZMFTransformClsidKey, &clsid)))
        return nullptr;
    if (const VendorName* v = vendorOf(clsid))
        return ZString::constant(v->fallbackName);
    return ZString::stringWithUTF8String(ZMFGuidString(clsid).c_str());
}

uint64_t packed(uint64_t high, uint64_t low) { return high << 32 | (low & 0xFFFFFFFFu); }

bool isWindows7Exactly(ZDeviceInfo* given) {
    ZRef<ZDeviceInfo> info = given ? ZRef<ZDeviceInfo>(given) : ZDeviceInfo::sharedInstance();
    return info && info->isWindows7OrLater() && !info->isWindows8OrLater();
}

}  // namespace

ZRef<ZMFH264Encoder> ZMFH264Encoder::create() { return createWithLoader(ZMFApiLoader::sharedLoader()); }

ZRef<ZMFH264Encoder> ZMFH264Encoder::createWithLoader(ZRef<ZMFApiLoader> loader) {
    return createWithLoader(std::move(loader), nullptr);
}

ZRef<ZMFH264Encoder> ZMFH264Encoder::createWithLoader(ZRef<ZMFApiLoader> loader, ZRef<ZDeviceInfo> deviceInfo) {
    return ZRef<ZMFH264Encoder>(new ZMFH264Encoder(std::move(loader), std::move(deviceInfo)));
}

ZMFH264Encoder::ZMFH264Encoder(ZRef<ZMFApiLoader> loader, ZRef<ZDeviceInfo> deviceInfo)
    : m_loader(std::move(loader)),
      m_deviceInfo(std::move(deviceInfo)),
      m_bufferPool(ZMediaSampleBufferPool::init()),
      m_outputQueue(ZMutableArray::array()) {
    ZLog(kTag, this, kZLogDebug, "ctor.");
    if (m_loader && m_loader->isLoaded()) {
        const ZMFStatus status = m_loader->MFStartup(kMFVersion, kMFStartupLite);
        if (ZMFFailed(status))
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::ZMFH264Encoder -> MFStartup with code [0x%x].", hex(status));
        else
            m_isStarted = true;
        uint64_t time = 0;
        if (!ZMFFailed(m_loader->MFFrameRateToAverageTimePerFrame(60, 1, &time)))
            m_averageTimePerFrame = time;
    } else {
        ZLog(kTag, this, kZLogWarn, "failed to load Media Foundation.");
    }
}

ZMFH264Encoder::~ZMFH264Encoder() {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogDebug, "dtor.");
    releaseEncoderLocked(lock);
    if (m_isStarted)
        (void)m_loader->MFShutdown();  // nothing is left to do when it fails
}

void* ZMFH264Encoder::conformsTo(ZClassName name) {
    if (name == ZMediaTransform::VideoEncoder::kClassName)
        return static_cast<ZMediaTransform*>(this);
    return ZConformsToChain<ZMFH264Encoder, ZMediaTransform, MH264EncoderParams, MHardwareCodecParams,
                            MEncoderQualityControl>(this, name);
}

ZResult ZMFH264Encoder::optionalRequest() { return kZErrNotImplemented; }

ZRef<ZString> ZMFH264Encoder::codecName() const {
    Lock lock(m_lock);
    return m_name;
}

int32_t ZMFH264Encoder::vendor() {
    Lock lock(m_lock);
    return m_vendor;
}

// MARK: Creation

ZResult ZMFH264Encoder::enumerateLocked() {
    std::vector<ZRef<ZMFActivate>> activates;
    const ZMFStatus status = m_loader ? m_loader->MFTEnumEx(kZMFCategoryVideoEncoder, kZMFEnumHardware | kZMFEnumSortAndFilter,
                                                            kZMFSubtypeNV12, kZMFSubtypeH264, activates)
                                      : kZMFFail;
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::createEncoderInline -> MFTEnumEx with code [0x%x].", hex(status));
        return kZErrFail;
    }
    if (activates.empty()) {
        ZLog(kTag, this, kZLogWarn, "no encoders found.");
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogInfo, "found [%u] encoders.", static_cast<unsigned>(activates.size()));
    m_encoderClsid = ZMFGuid{};
    for (const ZRef<ZMFActivate>& activate : activates) {
        ZRef<ZString> name = encoderName(activate.get());
        const char* text = name ? name->UTF8String() : "<failed to resolve name>";
        uint32_t flags = 0;
        const ZMFStatus read = activate->getUINT32(kZMFTransformFlagsKey, &flags);
        if (ZMFFailed(read))
            ZLog(kTag, this, kZLogWarn, "failed to get MF_TRANSFORM_FLAGS_Attribute with error [0x%x].", hex(read));
        const bool isHardware = (flags & kZMFEnumHardware) != 0;
        if (!isHardware)
            ZLog(kTag, this, kZLogDebug, "encoder is not h/w.");
        if (m_transform) {
            ZLog(kTag, this, kZLogWarn, "releasing encoder [%s].", text);
            continue;
        }
        ZLog(kTag, this, kZLogInfo, "activating encoder [%s].", text);
        ZRef<ZMFTransform> transform;
        const ZMFStatus activated = activate->activate(transform);
        if (ZMFFailed(activated)) {
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::createEncoderInline -> ActivateObject with code [0x%x].",
                 hex(activated));
            continue;
        }
        m_transform = transform;
        ZMFGuid clsid;
        const ZMFStatus guid = activate->getGUID(kZMFTransformClsidKey, &clsid);
        if (ZMFFailed(guid))
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::encoderGuid -> MFT_TRANSFORM_CLSID_Attribute with code [0x%x].",
                 hex(guid));
        else
            m_encoderClsid = clsid;
        ZLog(kTag, this, kZLogInfo, "encoder GUID is [%s].", ZMFGuidString(m_encoderClsid).c_str());
        m_usesHardware = isHardware;
        if (name && !vendorOf(m_encoderClsid))
            m_name = name;
    }
    return m_transform ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZMFH264Encoder::createEncoderLocked() {
    if (m_transform)
        return kZOK;
    // The platform's graphics library is needed for surface input; here it
    // is never present, so only the memory path runs.
    ZRef<ZDLL> d3d11 = ZDLL::dll();
    if (d3d11 && d3d11->load(ZString::constant("d3d11.dll").get()).ok() &&
        !d3d11->symbol(ZString::constant("D3D11CreateDevice").get()))
        ZLog(kTag, this, kZLogInfo, "failed to load functions from d3d11.dll");
    ZLog(kTag, this, kZLogInfo, "creating hardware encoder.");
    if (enumerateLocked().failed()) {
        ZLog(kTag, this, kZLogWarn, "failed to create hardware encoder.");
        if (!m_transform)
            return kZErrFail;
    }
    uint32_t isAsync = 0;
    (void)m_transform->attributes()->getUINT32(kZMFTransformAsyncKey, &isAsync);  // absent: synchronous
    m_isAsync = isAsync != 0;

    const VendorName* vendor = vendorOf(m_encoderClsid);
    m_vendor = vendor ? vendor->vendor : 0;
    if (vendor && vendor->name)
        m_name = ZString::constant(vendor->name);
    else if (!m_name)
        m_name = ZString::constant("Unknown H264 MFT");

    if (m_isAsync) {
        ZLog(kTag, this, kZLogInfo, "encoder is async.");
        if (ZMFHelpers::setUINT32(m_transform.get(), kZMFTransformAsyncUnlockKey, 1).failed()) {
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::createEncoder -> SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK) with code [0x%x].",
                 hex(kZMFFail));
            return kZErrFail;
        }
        if (!m_transform->hasEventGenerator()) {
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::createEncoder -> QueryInterface(IMFMediaEventGenerator) with code [0x%x].",
                 hex(kZMFNotImplemented));
            return kZErrFail;
        }
    }
    ZResult result = ZMFHelpers::setCodecAPIValue(m_transform.get(), kZMFCodecBPictureCount,
                                                  ZMFVariant::uint32(m_isBFramesAllowed ? 1 : 0));
    if (result == kZErrNotImplemented) {
        ZLog(kTag, this, kZLogInfo, "B frames count property is not supported.");
    } else if (result.failed()) {
        ZLog(kTag, this, kZLogWarn, "error during initialization of b-frames-count property.");
        ZLog(kTag, this, kZLogWarn, "failed to set B-frames option.");
        return result;
    }
    if (ZMFHelpers::setCodecAPIValue(m_transform.get(), kZMFCodecQualityVsSpeed, ZMFVariant::uint32(50)).failed())
        ZLog(kTag, this, kZLogInfo, "failed to set quality/speed factor.");
    bool isLowLatency = false;
    if (ZMFHelpers::lowLatency(m_transform.get(), /*viaCodecAPI=*/true, &isLowLatency).failed()) {
        ZLog(kTag, this, kZLogDebug, "low latency check failed.");
        return kZErrFail;
    }
    if (!isLowLatency && ZMFHelpers::setLowLatency(m_transform.get(), /*viaCodecAPI=*/true, /*isOn=*/true).failed()) {
        ZLog(kTag, this, kZLogDebug, "low latency enabling failed.");
        return kZErrFail;
    }
    if (ZMFHelpers::setCodecAPIValue(m_transform.get(), kZMFCodecCABAC, ZMFVariant::boolean(false)).failed())
        ZLog(kTag, this, kZLogInfo, "failed to disable CABAC.");
    result = applyQualityLocked();
    if (result.failed())
        return result;
    uint32_t isD3DAware = 0;
    if (ZMFHelpers::getUINT32(m_transform.get(), kZMFD3D11AwareKey, &isD3DAware).ok() && isD3DAware != 0 &&
        ZMFFailed(m_loader->MFCreateDXGIDeviceManager()))
        ZLog(kTag, this, kZLogInfo, "running without a device manager.");
    return kZOK;
}

// MARK: Quality, key frames, profile

ZResult ZMFH264Encoder::applyQualityLocked() {
    if (!m_transform)
        return kZOK;
    m_rateControlMode = 2;
    const auto qp = static_cast<uint16_t>(51 - static_cast<int32_t>(std::trunc(m_quality * 35 / 100.0)));
    ZLog(kTag, this, kZLogDebug, "changing quality to %d (qp %d).", static_cast<int>(m_quality), static_cast<int>(qp));
    ZResult result;
    if (m_vendor == 2 || m_vendor == 3) {
        result = ZMFHelpers::setCodecAPIValue(m_transform.get(), kZMFCodecCommonQuality,
                                              ZMFVariant::uint32(static_cast<uint32_t>(m_quality)));
    } else {
        const uint64_t lane = qp;
        result = ZMFHelpers::setCodecAPIValue(m_transform.get(), kZMFCodecEncodeQP,
                                              ZMFVariant::uint64(lane | lane << 16 | lane << 32 | lane << 48));
    }
    if (result.failed()) {
        ZLog(kTag, this, kZLogDebug, "quality change failed.");
        return kZErrFail;
    }
    return kZOK;
}

double ZMFH264Encoder::quality() {
    Lock lock(m_lock);
    return static_cast<double>(m_quality);
}

ZResult ZMFH264Encoder::setQuality(double quality) {
    Lock lock(m_lock);
    if (isWindows7Exactly(m_deviceInfo.get())) {
        ZLog(kTag, this, kZLogDebug, "cannot change quality after encoder initialization is done.");
        return kZErrFail;
    }
    // A value that is not a number keeps the quality.
    if (!std::isfinite(quality))
        return kZErrFail;
    const double rounded = std::floor(quality * 100 + 0.5);
    m_quality = static_cast<int64_t>(std::clamp(rounded, 0.0, 100.0));
    m_skipFrames.dropTemplate();  // the transform's own repeat may change
    return m_transform ? applyQualityLocked() : ZResult(kZOK);
}

ZResult ZMFH264Encoder::setGOPSizeLocked(int32_t frames) {
    if (!m_transform)
        return kZErrFail;
    const ZResult result = ZMFHelpers::setCodecAPIValue(m_transform.get(), kZMFCodecGOPSize,
                                                        ZMFVariant::uint32(static_cast<uint32_t>(frames)));
    if (result.failed()) {
        ZLog(kTag, this, kZLogWarn, "failed to change key frame interval.");
        return result;
    }
    return kZOK;
}

ZResult ZMFH264Encoder::setKeyFrameInterval(int32_t frames) {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogInfo, "changing key frame interval to %d.", frames);
    return setGOPSizeLocked(frames);
}

ZResult ZMFH264Encoder::keyFrameInterval(int32_t*) { return kZErrNotImplemented; }

ZResult ZMFH264Encoder::setKeyFrameDuration(double seconds) {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogInfo, "changing key frame interval duration to %f.", seconds);
    const double frames = std::floor(seconds * 60 + 0.5);
    // A duration whose frame count is no int32 names no interval.
    if (!std::isfinite(frames) || frames < INT32_MIN || frames > INT32_MAX)
        return kZErrFail;
    ZLog(kTag, this, kZLogInfo, "computed key frame interval is %d frames.", static_cast<int>(frames));
    return setGOPSizeLocked(static_cast<int32_t>(frames));
}

ZResult ZMFH264Encoder::keyFrameDuration(double*) { return kZErrNotImplemented; }
ZResult ZMFH264Encoder::furtherRequest() { return kZErrNotImplemented; }

ZResult ZMFH264Encoder::setBFramesAllowed(bool isAllowed) {
    Lock lock(m_lock);
    if (m_isStreaming) {
        ZLog(kTag, this, kZLogWarn, "cannot change B-frames allowance after encoder output type initialization.");
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogInfo, "changing b-frames allowance to %d.", isAllowed ? 1 : 0);
    if (isAllowed == m_isBFramesAllowed)
        return kZOK;
    const ZResult result = ZMFHelpers::setCodecAPIValue(m_transform.get(), kZMFCodecBPictureCount,
                                                        ZMFVariant::uint32(isAllowed ? 1 : 0));
    if (result.failed())
        return result;
    m_isBFramesAllowed = isAllowed;
    return m_isOutputTypeApplied ? applyOutputTypeLocked() : ZResult(kZOK);
}

ZH264Resolution ZMFH264Encoder::maxResolution() { return ZH264Resolution{1920, 1080}; }

int32_t ZMFH264Encoder::maxMacroblocks() {
    Lock lock(m_lock);
    (void)createEncoderLocked();  // only the vendor matters here; none gives the default
    // A new probe of the vendor's runtime each time.
    int64_t found = 0;
    if (m_vendor == 2)
        found = ZNVidiaHelper::create()->macroblocks();
    else if (m_vendor == 1)
        found = ZIntelHelper::create()->macroblocks();
    else if (m_vendor == 3)
        found = ZAMDHelper::create()->macroblocks();
    if (found <= 0)
        return kDefaultMacroblocks;
    ZLog(kTag, this, kZLogDebug, "reporting max [%lld] macroblocks.", static_cast<long long>(found));
    return static_cast<int32_t>(std::min<int64_t>(found, INT32_MAX));
}

ZResult ZMFH264Encoder::profileAndLevel(int32_t* outProfile, int32_t* outLevel) {
    Lock lock(m_lock);
    if (outProfile)
        *outProfile = m_profile;
    if (outLevel)
        *outLevel = m_level;
    return kZOK;
}

ZResult ZMFH264Encoder::setProfileAndLevel(int32_t profile, int32_t level) {
    Lock lock(m_lock);
    if (m_isStreaming) {
        ZLog(kTag, this, kZLogWarn, "cannot change profile and level during streaming.");
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogInfo, "changing profile to %d, level to %d.", profile, level);
    m_profile = profile;
    m_level = level;
    return m_isOutputTypeApplied ? applyOutputTypeLocked() : ZResult(kZOK);
}

bool ZMFH264Encoder::queryFlag() { return true; }
ZRef<ZObject> ZMFH264Encoder::queryObject() { return nullptr; }

int64_t ZMFH264Encoder::pendingFrameCount() {
    Lock lock(m_lock);
    return static_cast<int64_t>(m_outputQueue->count()) + m_framesInFlight;
}

// MARK: Hardware

bool ZMFH264Encoder::hardwareAvailable() {
    Lock lock(m_lock);
    (void)createEncoderLocked();  // the answer is whether a transform exists
    return m_transform.get() != nullptr;
}

ZResult ZMFH264Encoder::setUseHardware(bool useHardware) {
    ZLog(kTag, this, kZLogInfo, "changing h/w use flag to [%d].", useHardware ? 1 : 0);
    return kZErrFail;
}

ZResult ZMFH264Encoder::setRequireHardware(bool requireHardware) {
    ZLog(kTag, this, kZLogInfo, "changing h/w acc requirement to [%d].", requireHardware ? 1 : 0);
    return requireHardware ? ZResult(kZOK) : ZResult(kZErrFail);
}

bool ZMFH264Encoder::usesHardware() {
    Lock lock(m_lock);
    return m_usesHardware;
}

// MARK: Types

ZResult ZMFH264Encoder::setSourceType(ZMediaType* type) {
    Lock lock(m_lock);
    if (!type)
        return kZErrFail;
    if (!m_isStarted) {
        ZLog(kTag, this, kZLogDebug, "no media foundation.");
        return kZMFErrMissing;
    }
    ZLog(kTag, this, kZLogWarn, "applying source type.");
    if (m_outputType) {
        ZLog(kTag, this, kZLogWarn, "source type is already set.");
        return kZErrFail;
    }
    if (type->subtype() != kZMediaTypeNV12 || !type->hasKey(kZMediaTypeWidth) || !type->hasKey(kZMediaTypeHeight))
        return kZErrFail;
    const int64_t width = type->int64ForKey(kZMediaTypeWidth);
    const int64_t height = type->int64ForKey(kZMediaTypeHeight);
    // The runtime's frame size holds two 32-bit halves.
    if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
        return kZErrFail;
    if (!m_transform)
        (void)createEncoderLocked();  // only whether a transform exists matters
    if (!m_transform) {
        releaseEncoderLocked(lock);
        return kZErrFail;
    }
    m_outputQueue->removeAllObjects();
    m_isStreaming = false;
    m_width = width;
    m_height = height;
    ZRef<ZMutableMediaType> output = ZMutableMediaType::videoType(m_outputSubtype);
    Z_RETURN_IF_FAILED(output->setInt64ForKey(kZMediaTypeWidth, width));
    Z_RETURN_IF_FAILED(output->setInt64ForKey(kZMediaTypeHeight, height));
    m_outputType = output;
    return kZOK;
}

ZRef<ZArray> ZMFH264Encoder::outputTypes() {
    ZRef<ZMediaType> annexB = ZMediaType::videoTypeWithSubtype(kZMediaTypeH264);
    ZRef<ZMediaType> avcc = ZMediaType::videoTypeWithSubtype(kZMediaTypeAVCC);
    return ZArray::arrayWithObjects({annexB.get(), avcc.get()});
}

ZRef<ZMediaType> ZMFH264Encoder::outputType() {
    Lock lock(m_lock);
    return ZRef<ZMediaType>(m_outputType.get());
}

ZResult ZMFH264Encoder::setOutputType(ZMediaType* type) {
    if (!type || (type->subtype() != kZMediaTypeH264 && type->subtype() != kZMediaTypeAVCC))
        return kZErrFail;
    Lock lock(m_lock);
    m_outputSubtype = type->subtype();
    // Samples carry the output type: it names the framing they are in.
    if (m_outputType && m_outputType->subtype() != m_outputSubtype) {
        ZRef<ZMutableMediaType> output = ZMutableMediaType::videoType(m_outputSubtype);
        Z_RETURN_IF_FAILED(output->setInt64ForKey(kZMediaTypeWidth, m_width));
        Z_RETURN_IF_FAILED(output->setInt64ForKey(kZMediaTypeHeight, m_height));
        m_outputType = output;
        if (m_parameterSets)
            setOutputTypeExtraDataLocked(/*isForced=*/true);
    }
    return kZOK;
}

ZResult ZMFH264Encoder::applyOutputTypeLocked() {
    ZRef<ZMFMediaType> type = ZMFHelpers::findOutputType(m_transform.get(), kZMFMajorVideo, kZMFSubtypeH264);
    auto fail = [&](const char* call, ZMFStatus status) -> ZResult {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::prepareOutputMediaType -> %s with code [0x%x].", call, hex(status));
        ZLog(kTag, this, kZLogWarn, "error during filling output type for encoder.");
        return kZErrFail;
    };
    if (!type) {
        ZLog(kTag, this, kZLogWarn, "error during filling output type for encoder.");
        return kZErrFail;
    }
    ZMFStatus status = type->setUINT64(kZMFFrameSizeKey, packed(static_cast<uint64_t>(m_width), static_cast<uint64_t>(m_height)));
    if (ZMFFailed(status))
        return fail("SetUINT64(MF_MT_FRAME_SIZE)", status);
    if (ZMFFailed(status = type->setUINT32(kZMFAvgBitrateKey, static_cast<uint32_t>(m_averageBitrate))))
        return fail("SetUINT32(MF_MT_AVG_BITRATE)", status);
    if (ZMFFailed(status = type->setUINT64(kZMFFrameRateKey, packed(60, 1))))
        return fail("SetUINT64(MF_MT_FRAME_RATE)", status);
    if (ZMFFailed(status = type->setUINT64(kZMFPixelAspectKey, packed(1, 1))))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::prepareOutputMediaType -> MF_MT_PIXEL_ASPECT_RATIO with code [0x%x].",
             hex(status));
    if (ZMFFailed(status = type->setUINT32(kZMFInterlaceModeKey, ZMFHelpers::interlaceMode(false))))
        return fail("SetUINT32(MF_MT_INTERLACE_MODE)", status);
    if (ZMFFailed(status = type->setUINT32(kZMFAllSamplesIndependentKey, 1)))
        return fail("SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT)", status);
    if (ZMFFailed(status = type->setUINT32(kZMFProfileKey, ZMFHelpers::mpeg2Profile(m_profile))))
        return fail("SetUINT32(MF_MT_MPEG2_PROFILE)", status);
    if (ZMFFailed(status = type->setUINT32(kZMFLevelKey, ZMFHelpers::mpeg2Level(m_level))))
        return fail("SetUINT32(MF_MT_MPEG2_LEVEL)", status);
    status = m_transform->setOutputType(type.get());
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::applyOutputType -> SetOutputType with code [0x%x].", hex(status));
        return kZErrFail;
    }
    (void)encoderExtraForMTLocked(type.get());  // the first sample gives the sets when the type has none
    m_isOutputTypeApplied = true;
    return kZOK;
}

ZResult ZMFH264Encoder::applyInputTypeLocked(uint32_t stride) {
    ZRef<ZMFMediaType> type = ZMFHelpers::findInputType(m_transform.get(), kZMFMajorVideo, kZMFSubtypeNV12);
    if (!type) {
        ZLog(kTag, this, kZLogDebug, "cannot find suitable input type for encoder.");
        return kZErrFail;
    }
    // Stores of the runtime's own type: checked where it matters, below.
    (void)type->setUINT64(kZMFFrameSizeKey, packed(static_cast<uint64_t>(m_width), static_cast<uint64_t>(m_height)));
    (void)type->setUINT32(kZMFInterlaceModeKey, ZMFHelpers::interlaceMode(false));
    (void)type->setUINT64(kZMFFrameRateKey, packed(60, 1));
    (void)type->setUINT64(kZMFPixelAspectKey, packed(1, 1));
    if (m_parameterSets)
        setOutputTypeExtraDataLocked(/*isForced=*/false);
    uint64_t time = 0;
    if (!ZMFFailed(m_loader->MFFrameRateToAverageTimePerFrame(60, 1, &time)))
        m_averageTimePerFrame = time;
    const ZMFStatus strideSet = type->setUINT32(kZMFDefaultStrideKey, stride);
    if (ZMFFailed(strideSet))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::applyInputType -> SetUINT32(MF_MT_DEFAULT_STRIDE) with code [0x%x].",
             hex(strideSet));
    const ZMFStatus status = m_transform->setInputType(type.get());
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::applyInputType -> SetInputType with code [0x%x].", hex(status));
        return kZErrFail;
    }
    return checkStreamCapabilitiesLocked();
}

ZResult ZMFH264Encoder::checkStreamCapabilitiesLocked() {
    ZMFOutputStreamInfo info;
    ZMFStatus status = m_transform->outputStreamInfo(&info);
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::checkStreamCapabilities -> GetOutputStreamInfo with code [0x%x].",
             hex(status));
        return kZErrFail;
    }
    if (info.flags & (kZMFStreamProvidesSamples | kZMFStreamCanProvideSamples)) {
        if (info.flags & kZMFStreamProvidesSamples)
            ZLog(kTag, this, kZLogDebug, "MFT_OUTPUT_STREAM_PROVIDES_SAMPLES");
        if (info.flags & kZMFStreamCanProvideSamples)
            ZLog(kTag, this, kZLogDebug, "MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES");
        m_transformProvidesSamples = true;
        m_outputSample.reset();
    } else {
        ZLog(kTag, this, kZLogDebug, "MFTs buffers: min size %u, memory alignment %u.", info.size, info.alignment);
        m_transformProvidesSamples = false;
        m_outputSample = ZMFHelpers::createOutputSample(m_loader.get(), m_transform.get());
    }
    uint32_t inputs = 0, outputs = 0;
    status = m_transform->streamCount(&inputs, &outputs);
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::checkStreamCapabilities -> GetStreamCount with code [0x%x].",
             hex(status));
        return kZOK;
    }
    if (inputs != 1 || outputs != 1) {
        ZLog(kTag, this, kZLogDebug, "bad streams count: in %d, out %d.", static_cast<int>(inputs), static_cast<int>(outputs));
        return kZErrFail;
    }
    return kZOK;
}

// MARK: Release

void ZMFH264Encoder::signalOutputLocked() {
    m_isOutputSignalled = true;
    m_output.notify_all();
}

void ZMFH264Encoder::shutdownEncoderLocked() {
    if (!m_transform || !m_isAsync)
        return;
    ZMFStatus status = m_transform->processMessage(ZMFMessage::kEndOfStream, nullptr);
    if (ZMFFailed(status))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::shutdownEncoder -> ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM) with code [0x%x].",
             hex(status));
    status = m_transform->processMessage(ZMFMessage::kEndStreaming, nullptr);
    if (ZMFFailed(status))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::shutdownEncoder -> ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING) with code [0x%x].",
             hex(status));
    status = m_transform->shutdown();
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::shutdownEncoder -> Shutdown with code [0x%x].", hex(status));
        return;
    }
    ZMFStatus shutdown = kZMFOK;
    status = m_transform->shutdownStatus(&shutdown);
    if (ZMFFailed(status))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFH264Encoder::shutdownEncoder -> GetShutdownStatus with code [0x%x].", hex(status));
    else
        ZLog(kTag, this, kZLogWarn, "shutdown status [%d].", static_cast<int>(shutdown));
}

void ZMFH264Encoder::releaseEncoderLocked(Lock& lock) {
    signalOutputLocked();
    shutdownEncoderLocked();
    m_outputQueue->removeAllObjects();
    m_pendingInputs.clear();
    if (m_encoderThread) {
        ZRef<ZThread> thread = m_encoderThread;
        ZRef<ZMFAsyncCallback> callback = m_callback;
        thread->cancel();
        if (callback)
            callback->signalWake();
        lock.unlock();
        (void)thread->join();  // the thread ends within one 100 ms wait step
        lock.lock();
        m_encoderThread.reset();
    }
    if (m_callback) {
        m_callback->stop();
        m_callback.reset();
    }
    m_transform.reset();
    m_outputSample.reset();
}
