// The parameter interfaces of encoders and decoders, asked for with
// conformsTo. Results are kZOK, or kZErrNotImplemented for what a codec does
// not support.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/Media/ZH264ExtraData.h"


class MH264EncoderParams : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual ZH264Resolution maxResolution() = 0;
    // The largest frame in 16 x 16 macroblocks the encoder accepts.
    virtual int32_t maxMacroblocks() = 0;
    virtual ZResult profileAndLevel(int32_t* outProfile, int32_t* outLevel) = 0;
    virtual ZResult setProfileAndLevel(int32_t profile, int32_t level) = 0;
    virtual bool queryFlag() = 0;
    virtual ZRef<ZObject> queryObject() = 0;
    // Frames accepted but not yet returned as output.
    virtual int64_t pendingFrameCount() = 0;
    virtual ZResult setKeyFrameInterval(int32_t frames) = 0;
    virtual ZResult keyFrameInterval(int32_t* outFrames) = 0;
    virtual ZResult setKeyFrameDuration(double seconds) = 0;
    virtual ZResult keyFrameDuration(double* outSeconds) = 0;
    virtual ZResult furtherRequest() = 0;
    virtual ZResult setBFramesAllowed(bool isAllowed) = 0;
};

// The HEVC counterpart the video channel asks for; nothing answers it yet.
class MHEVCEncoderParams : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual ZResult profileAndLevel(int32_t* outProfile, int32_t* outLevel) = 0;
    virtual ZResult setProfileAndLevel(int32_t profile, int32_t level) = 0;
    virtual int64_t pendingFrameCount() = 0;
    virtual ZResult setKeyFrameInterval(int32_t frames) = 0;
    virtual ZResult keyFrameInterval(int32_t* outFrames) = 0;
    virtual ZResult setKeyFrameDuration(double seconds) = 0;
    virtual ZResult keyFrameDuration(double* outSeconds) = 0;
};

class MEncoderRateControl : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Bytes per second.
    virtual int64_t bitrate() = 0;
    virtual ZResult setBitrate(int64_t bytesPerSecond) = 0;
};

class MEncoderQualityControl : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual double quality() = 0;
    // 0.0 worst to 1.0 best.
    virtual ZResult setQuality(double quality) = 0;
};

class MHardwareCodecParams : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual bool hardwareAvailable() = 0;
    virtual ZResult setUseHardware(bool useHardware) = 0;
    // kZOK when the codec can work in the required mode; a software-only codec
    // answers kZErrNotImplemented when hardware is required.
    virtual ZResult setRequireHardware(bool requireHardware) = 0;
    virtual bool usesHardware() = 0;
};

class MH264DecoderParams : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual ZResult optionalRequest() = 0;
    virtual ZResult maxResolution(ZH264Resolution* out) = 0;
    virtual ZResult maxMacroblocks(int64_t* out) = 0;
};

class MVideoAdapter : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // kZOK when the codec adopted the context's device; kZErrFail for null, an
    // object that is not an adapter context, or one without a device.
    virtual ZResult setAdapterContext(MObject* context) = 0;
};
