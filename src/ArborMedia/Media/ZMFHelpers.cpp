#include "ArborMedia/Media/ZMFHelpers.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/MediaRuntime/ZMFSample.h"
#include "ArborMedia/MediaRuntime/ZMFTransform.h"

namespace {

constexpr char kTag[] = "MFHelpers";

unsigned hex(ZMFStatus status) { return static_cast<unsigned>(status); }

}  // namespace

ZResult ZMFHelpers::getUINT32(ZMFTransform* transform, const ZMFGuid& key, uint32_t* out) {
    if (!transform || !transform->attributes())
        return kZErrFail;
    const ZMFStatus status = transform->attributes()->getUINT32(key, out);
    if (status == kZMFAttributeNotFound) {
        ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::getUINT32 -> GetAttributes (attribute not found) with code 0x%x.",
             hex(status));
        return kZErrFail;
    }
    return ZMFFailed(status) ? kZErrFail : kZOK;
}

ZResult ZMFHelpers::setUINT32(ZMFTransform* transform, const ZMFGuid& key, uint32_t value) {
    if (!transform || !transform->attributes())
        return kZErrFail;
    const ZMFStatus status = transform->attributes()->setUINT32(key, value);
    if (ZMFFailed(status)) {
        ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::setUINT32 -> SetAttributes with code 0x%x.", hex(status));
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZMFHelpers::getCodecAPIValue(ZMFTransform* transform, const ZMFGuid& api, ZMFVariant* out) {
    if (!transform)
        return kZErrFail;
    if (transform->isSupported(api) != kZMFOK)
        return kZErrFail;
    const ZMFStatus status = transform->value(api, out);
    if (status == kZMFOK)
        return kZOK;
    return status == kZMFNoCurrentValue ? kZErrNotFound : kZErrFail;
}

ZResult ZMFHelpers::setCodecAPIValue(ZMFTransform* transform, const ZMFGuid& api, const ZMFVariant& value) {
    if (!transform)
        return kZErrFail;
    const ZMFStatus supported = transform->isSupported(api);
    if (supported == kZMFFalse || supported == kZMFNotImplemented)
        return kZErrNotImplemented;
    if (supported != kZMFOK)
        return kZErrFail;
    const ZMFStatus status = transform->setValue(api, value);
    if (status != kZMFOK) {
        ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::setCodecAPIValue -> SetValue with code 0x%x.", hex(status));
        return kZErrFail;
    }
    return kZOK;
}

ZRef<ZMFMediaType> ZMFHelpers::findMediaType(ZMFTransform* transform, const ZMFGuid& major, const ZMFGuid& subtype,
                                             bool isOutput) {
    if (!transform)
        return nullptr;
    for (uint32_t index = 0;; ++index) {
        ZRef<ZMFMediaType> type;
        const ZMFStatus fetched =
            isOutput ? transform->outputAvailableType(index, type) : transform->inputAvailableType(index, type);
        // The end of the list, or a failed first call.
        if (ZMFFailed(fetched) || !type)
            return nullptr;
        ZMFGuid value;
        ZMFStatus status = type->getGUID(kZMFMajorTypeKey, &value);
        if (ZMFFailed(status)) {
            ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::findMediaType -> GetGUID(MF_MT_MAJOR_TYPE) with code 0x%x.",
                 hex(status));
            return nullptr;
        }
        if (value != major)
            continue;
        status = type->getGUID(kZMFSubtypeKey, &value);
        if (ZMFFailed(status)) {
            ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::findMediaType -> GetGUID(MF_MT_SUBTYPE) with code 0x%x.",
                 hex(status));
            return nullptr;
        }
        if (value == subtype)
            return type;
    }
}

ZRef<ZMFMediaType> ZMFHelpers::findOutputType(ZMFTransform* transform, const ZMFGuid& major, const ZMFGuid& subtype) {
    return findMediaType(transform, major, subtype, /*isOutput=*/true);
}

ZRef<ZMFMediaType> ZMFHelpers::findInputType(ZMFTransform* transform, const ZMFGuid& major, const ZMFGuid& subtype) {
    return findMediaType(transform, major, subtype, /*isOutput=*/false);
}

ZRef<ZMFSample> ZMFHelpers::createOutputSample(ZMFApiLoader* loader, ZMFTransform* transform) {
    if (!transform || !loader || !loader->isLoaded())
        return nullptr;
    ZMFOutputStreamInfo info;
    ZMFStatus status = transform->outputStreamInfo(&info);
    if (ZMFFailed(status)) {
        ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::createOutputSample -> GetOutputStreamInfo with code 0x%x.",
             hex(status));
        return nullptr;
    }
    ZRef<ZMFSample> sample;
    status = loader->MFCreateSample(sample);
    if (ZMFFailed(status) || !sample) {
        ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::createOutputSample -> MFCreateSample with code 0x%x.", hex(status));
        return nullptr;
    }
    ZRef<ZMFMediaBuffer> buffer;
    status = info.alignment != 0 ? loader->MFCreateAlignedMemoryBuffer(info.size, info.alignment - 1, buffer)
                                 : loader->MFCreateMemoryBuffer(info.size, buffer);
    if (ZMFFailed(status) || !buffer) {
        ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::createOutputSample -> MFCreateAlignedMemoryBuffer with code 0x%x.",
             hex(status));
        return nullptr;
    }
    status = sample->addBuffer(buffer.get());
    if (ZMFFailed(status)) {
        ZLog(kTag, nullptr, kZLogDebug, "FAILED: ZMFHelpers::createOutputSample -> AddBuffer with code 0x%x.", hex(status));
        return nullptr;
    }
    return sample;
}

ZResult ZMFHelpers::isAsync(ZMFTransform* transform, bool viaCodecAPI, bool* outIsAsync) {
    ZLog(kTag, nullptr, kZLogDebug, "checking async.");
    ZResult result = kZErrFail;
    if (viaCodecAPI) {
        ZMFVariant value;
        result = getCodecAPIValue(transform, kZMFTransformAsyncKey, &value);
        if (result.ok() && outIsAsync)
            *outIsAsync = value.value != 0;
    } else {
        uint32_t value = 0;
        result = getUINT32(transform, kZMFTransformAsyncKey, &value);
        if (result.ok() && outIsAsync)
            *outIsAsync = value != 0;
    }
    ZLog(kTag, nullptr, kZLogDebug, "async: finished.");
    return result;
}

ZResult ZMFHelpers::lowLatency(ZMFTransform* transform, bool viaCodecAPI, bool* outIsOn) {
    if (viaCodecAPI) {
        ZMFVariant value;
        const ZResult result = getCodecAPIValue(transform, kZMFCodecLowLatency, &value);
        if (result.ok() && outIsOn)
            *outIsOn = value.value != 0;
        return result;
    }
    uint32_t value = 0;
    const ZResult result = getUINT32(transform, kZMFCodecLowLatency, &value);
    if (result.ok() && outIsOn)
        *outIsOn = value != 0;
    return result;
}

ZResult ZMFHelpers::setLowLatency(ZMFTransform* transform, bool viaCodecAPI, bool isOn) {
    ZLog(kTag, nullptr, kZLogDebug, "setting low latency mode to %d.", isOn ? 1 : 0);
    if (viaCodecAPI)
        return setCodecAPIValue(transform, kZMFCodecLowLatency, ZMFVariant::boolean(isOn));
    return setUINT32(transform, kZMFCodecLowLatency, isOn ? 1 : 0);
}

uint32_t ZMFHelpers::mpeg2Profile(int32_t profile) {
    switch (profile) {
    case 2:
        return 77;
    case 3:
        return 88;
    case 4:
        return 100;
    default:
        return 66;
    }
}

uint32_t ZMFHelpers::mpeg2Level(int32_t level) {
    for (int32_t known : {13, 30, 31, 32, 40, 41, 42, 50, 51, 52})
        if (level == known)
            return static_cast<uint32_t>(level);
    return 0xFFFFFFFFu;
}

uint32_t ZMFHelpers::interlaceMode(bool isInterlaced) { return isInterlaced ? 0 : 2; }
