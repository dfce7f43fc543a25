#include "ArborMedia/Media/ZOpenH264Encoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Media/ZH264ExtraData.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZPlaneFits.h"
#include "ArborMedia/Media/ZRawVideoConverter.h"

Z_DEFINE_CLASS_NAME(ZOpenH264Encoder);
// Registered in ZVideoEncoderOrder, which fixes the order of the chain.

namespace {

constexpr char kTag[] = "ZOpenH264Encoder";

// Two-plane input: a luma plane and one plane of interleaved U and V bytes.
// 302 and 303 are the capture's own NV12 layouts, 304 the standard one.
constexpr int32_t kTwoPlaneSubtypeA = 302;
constexpr int32_t kTwoPlaneSubtypeB = 303;

constexpr int32_t kBitrate = 5000000;  // bit/s per spatial layer
constexpr float kFrameRate = 60.0f;
constexpr int32_t kIntraPeriod = 120;  // frames between IDR frames
constexpr int32_t kStartCodeLength = 4;

bool isTwoPlane(int32_t subtype) {
    return subtype == kTwoPlaneSubtypeA || subtype == kTwoPlaneSubtypeB || subtype == kZMediaTypeNV12;
}

void appendBigEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

struct ZOpenH264Encoder::Native {
    ISVCEncoder* encoder = nullptr;
    SEncParamExt parameters{};  // kept for quality changes
    SSourcePicture picture{};
    SFrameBSInfo frameInfo{};
};

ZRef<ZOpenH264Encoder> ZOpenH264Encoder::create() { return ZRef<ZOpenH264Encoder>(new ZOpenH264Encoder()); }

ZOpenH264Encoder::ZOpenH264Encoder() : m_outputSubtype(kZMediaTypeAVCC) { ZLog(kTag, this, kZLogDebug, "ctor %p", this); }

ZOpenH264Encoder::~ZOpenH264Encoder() {
    destroyEncoder();
    ZLog(kTag, this, kZLogDebug, "dtor %p", this);
}

void ZOpenH264Encoder::destroyEncoder() {
    if (!m_native)
        return;
    if (m_native->encoder) {
        // The library answers a status that changes nothing at teardown.
        (void)m_native->encoder->Uninitialize();
        WelsDestroySVCEncoder(m_native->encoder);
    }
    delete m_native;
    m_native = nullptr;
}

void* ZOpenH264Encoder::conformsTo(ZClassName name) {
    if (name == ZMediaTransform::VideoEncoder::kClassName)
        return static_cast<ZMediaTransform*>(this);
    return ZConformsToChain<ZOpenH264Encoder, ZMediaTransform, MH264EncoderParams, MEncoderRateControl,
                            MEncoderQualityControl, MHardwareCodecParams>(this, name);
}

ZRef<ZString> ZOpenH264Encoder::codecName() const { return ZString::constant("h264 sw"); }

// MARK: Source and frames

ZResult ZOpenH264Encoder::setSourceType(ZMediaType* type) {
    if (!type)
        return kZErrFail;
    const int32_t subtype = type->subtype();
    if (subtype != kZMediaTypeYV12 && !isTwoPlane(subtype))
        return kZErrFail;
    if (!type->hasKey(kZMediaTypeWidth) || !type->hasKey(kZMediaTypeHeight))
        return kZErrFail;
    const int32_t width = type->intForKey(kZMediaTypeWidth);
    const int32_t height = type->intForKey(kZMediaTypeHeight);
    ZLog(kTag, this, kZLogDebug, "setSourceType %p %d:%d", this, width, height);

    auto native = std::make_unique<Native>();
    if (WelsCreateSVCEncoder(&native->encoder) != 0 || !native->encoder)
        return kZErrFail;
    ISVCEncoder* encoder = native->encoder;
    auto fail = [&](const char* format, int answer) -> ZResult {
        ZLog(kTag, this, kZLogDebug, format, answer);
        WelsDestroySVCEncoder(encoder);
        return kZErrFail;
    };
    int traceLevel = WELS_LOG_ERROR;
    // Only quiets the library's own log: its answer changes nothing.
    (void)encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);
    SEncParamExt& p = native->parameters;
    (void)encoder->GetDefaultParams(&p);  // fills the record; cannot fail on a valid pointer
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = width;
    p.iPicHeight = height;
    p.iRCMode = RC_OFF_MODE;
    p.fMaxFrameRate = kFrameRate;
    p.iSpatialLayerNum = 1;
    p.iTargetBitrate = kBitrate * p.iSpatialLayerNum;
    for (int i = 0; i < p.iSpatialLayerNum; ++i) {
        const int shift = p.iSpatialLayerNum - i - 1;
        p.sSpatialLayers[i].iVideoWidth = width >> shift;
        p.sSpatialLayers[i].iVideoHeight = height >> shift;
        p.sSpatialLayers[i].fFrameRate = kFrameRate;
        p.sSpatialLayers[i].iSpatialBitrate = kBitrate;
    }
    p.iComplexityMode = LOW_COMPLEXITY;
    p.uiIntraPeriod = kIntraPeriod;
    p.bEnableFrameSkip = false;
    // The library's default gives each IDR frame parameter sets with new ids,
    // so the ones the output type carries would never match the stream: a
    // decoder set up from the type alone could not decode it.
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // The library checks the size (positive, within its limits) here, before
    // any plane memory is sized from it.
    const int initAnswer = encoder->InitializeExt(&p);
    if (initAnswer != 0)
        return fail("encoder init fail %d", initAnswer);
    int format = videoFormatI420;
    const int formatAnswer = encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    if (formatAnswer != 0) {
        (void)encoder->Uninitialize();  // torn down right after; its status changes nothing
        return fail("set video format fail %d", formatAnswer);
    }

    destroyEncoder();
    m_native = native.release();
    m_sourceType.reset(type);
    m_skipFrames = ZH264SkipFrames();
    m_lastInput = nullptr;
    const size_t chroma = isTwoPlane(subtype) ? static_cast<size_t>(width) * static_cast<size_t>(height) / 4 : 0;
    m_uPlane.assign(chroma, 0);
    m_vPlane.assign(chroma, 0);
    return kZOK;
}

bool ZOpenH264Encoder::preparePlanes(ZMediaType* type, const uint8_t* bytes, uint64_t length, int32_t width,
                                     int32_t height) {
    SSourcePicture& picture = m_native->picture;
    const int64_t chromaRows = height / 2;
    const int64_t yPitch = type->int64ForKey(kZMediaTypeYPitch);
    // The luma plane starts at the buffer's first byte.
    if (!ZPlaneFits(0, yPitch, width, height, length) || yPitch > INT32_MAX)
        return false;
    picture.pData[0] = const_cast<uint8_t*>(bytes);
    picture.iStride[0] = static_cast<int>(yPitch);
    const int32_t chromaWidth = width / 2;
    if (isTwoPlane(m_sourceType->subtype())) {
        const int64_t uvOffset = type->int64ForKey(kZMediaTypeUVOffset);
        const int64_t uvPitch = type->int64ForKey(kZMediaTypeUVPitch);
        // Each chroma row holds width / 2 U and V pairs.
        if (!ZPlaneFits(uvOffset, uvPitch, int64_t{chromaWidth} * 2, chromaRows, length) || uvPitch > INT32_MAX)
            return false;
        if (!m_converter)
            m_converter = ZRawVideoConverter::create();
        m_converter->splitUVPlane(bytes + uvOffset, static_cast<int32_t>(uvPitch), width, height, m_uPlane.data(),
                                  m_vPlane.data(), chromaWidth);
        picture.pData[1] = m_uPlane.data();
        picture.pData[2] = m_vPlane.data();
        picture.iStride[1] = chromaWidth;
        picture.iStride[2] = chromaWidth;
        return true;
    }
    const int64_t uOffset = type->int64ForKey(kZMediaTypeUOffset);
    const int64_t uPitch = type->int64ForKey(kZMediaTypeUPitch);
    const int64_t vOffset = type->int64ForKey(kZMediaTypeVOffset);
    const int64_t vPitch = type->int64ForKey(kZMediaTypeVPitch);
    if (!ZPlaneFits(uOffset, uPitch, chromaWidth, chromaRows, length) || uPitch > INT32_MAX)
        return false;
    if (!ZPlaneFits(vOffset, vPitch, chromaWidth, chromaRows, length) || vPitch > INT32_MAX)
        return false;
    picture.pData[1] = const_cast<uint8_t*>(bytes) + uOffset;
    picture.pData[2] = const_cast<uint8_t*>(bytes) + vOffset;
    picture.iStride[1] = static_cast<int>(uPitch);
    picture.iStride[2] = static_cast<int>(vPitch);
    return true;
}

ZResult ZOpenH264Encoder::makeOutputType(int32_t width, int32_t height) {
    SFrameBSInfo& info = m_native->frameInfo;
    memset(&info, 0, sizeof info);
    const int answer = m_native->encoder->EncodeParameterSets(&info);
    if (answer != 0) {
        ZLog(kTag, this, kZLogDebug, "paramsets encoding fail %d", answer);
        return kZErrFail;
    }
    // The first two NAL units of the first layer are the SPS and the PPS,
    // each after its start code.
    const SLayerBSInfo& layer = info.sLayerInfo[0];
    if (info.iLayerNum < 1 || layer.iNalCount < 2 || !layer.pBsBuf)
        return kZErrFail;
    const uint64_t length = static_cast<uint64_t>(layer.pNalLengthInByte[0]) +
                            static_cast<uint64_t>(layer.pNalLengthInByte[1]);
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(m_outputSubtype);
    Z_RETURN_IF_FAILED(type->setIntForKey(kZMediaTypeWidth, width));
    Z_RETURN_IF_FAILED(type->setIntForKey(kZMediaTypeHeight, height));
    if (m_outputSubtype == kZMediaTypeAVCC) {
        ZRef<ZMutableData> record = ZH264AVCCFromAnnexB(layer.pBsBuf, length, kStartCodeLength);
        if (!record)
            return kZErrFail;
        Z_RETURN_IF_FAILED(type->setObjectForKey(kZMediaTypeExtraDataAVCC, record.get()));
    } else {
        ZRef<ZData> sets = ZData::dataWithBytes(layer.pBsBuf, length);
        if (!sets)
            return kZErrFail;
        Z_RETURN_IF_FAILED(type->setObjectForKey(kZMediaTypeExtraDataAnnexB, sets.get()));
    }
    m_outputType = type;
    if (!m_skipFrames.setParameterSets(layer.pBsBuf, length))
        ZLog(kTag, this, kZLogInfo, "stream not followed: unchanged pictures go through the library");
    return kZOK;
}

void ZOpenH264Encoder::gatherEncodedFrame() {
    const SFrameBSInfo& info = m_native->frameInfo;
    m_frame.clear();
    // Every NAL unit comes from the library after a 4-byte start code.
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        uint64_t length = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            length += static_cast<uint64_t>(layer.pNalLengthInByte[n]);
        m_frame.insert(m_frame.end(), layer.pBsBuf, layer.pBsBuf + length);
    }
}

ZRef<ZMediaSampleBuffer> ZOpenH264Encoder::encodedFrameBuffer() {
    ZRef<ZMediaSampleBuffer> buffer =
        ZMediaSampleBuffer::initWithBytes(m_frame.data(), m_frame.size(), /*isWritable=*/true);
    if (!buffer || m_outputSubtype != kZMediaTypeAVCC)
        return buffer;
    // The start codes become the units' lengths.
    std::vector<ZH264SkipFrames::Unit> units;
    if (!ZH264SkipFrames::nalUnits(m_frame, units))
        return nullptr;
    uint8_t* out = buffer->mutableBytes();
    for (const ZH264SkipFrames::Unit& unit : units) {
        if (unit.start < kStartCodeLength)
            return nullptr;
        appendBigEndian32(out + unit.start - kStartCodeLength, static_cast<uint32_t>(unit.end - unit.start));
    }
    return buffer;
}

bool ZOpenH264Encoder::isSamePicture(ZMediaSample* sample) const {
    if (!m_lastInput || sample->buffer() != m_lastInput.get())
        return false;
    ZRef<ZObject> unchanged = sample->attachmentForKey(kZMediaSampleAttachmentUnchanged);
    ZNumber* flag = ZConformsTo<ZNumber>(unchanged.get());
    return flag && flag->boolValue();
}

ZResult ZOpenH264Encoder::writeSample(ZMediaSample* sample, uint64_t options) {
    if (!m_native || !sample || !sample->type() || !sample->buffer())
        return kZErrFail;
    ZMediaType* type = sample->type();
    const int32_t width = type->intForKey(kZMediaTypeWidth);
    const int32_t height = type->intForKey(kZMediaTypeHeight);
    // The encoder and the chroma planes are sized for the source type.
    if (width != m_native->parameters.iPicWidth || height != m_native->parameters.iPicHeight)
        return kZErrFail;
    const bool isKeyFrame = (options & kZMediaWriteKeyFrame) != 0;
    const bool isSame = !isKeyFrame && isSamePicture(sample);
    // The same picture again, after the library answered it with a frame
    // that skips everything: that frame with the next numbers.
    if (!(isSame && m_outputType && m_skipFrames.makeRepeat(m_frame)))
        Z_RETURN_IF_FAILED(encodeFrame(sample, width, height, isKeyFrame, isSame));
    ZRef<ZMediaSampleBuffer> encoded = encodedFrameBuffer();
    if (!encoded)
        return kZErrFail;
    ZRef<ZMediaSample> frame =
        ZMediaSample::sampleWithBuffer(m_outputType.get(), encoded.get(), 0, sample->storedTimestamp(), nullptr);
    if (!frame)
        return kZErrFail;
    m_lastSample = frame;
    return kZOK;
}

ZResult ZOpenH264Encoder::encodeFrame(ZMediaSample* sample, int32_t width, int32_t height, bool isKeyFrame,
                                      bool isSame) {
    if (isKeyFrame)
        (void)m_native->encoder->ForceIntraFrame(true);  // a refused request only loses the forced IDR

    ZMediaType* type = sample->type();
    ZMediaSampleBuffer* buffer = sample->buffer();
    MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(buffer);
    if (locking && locking->lock().failed())
        return kZErrFail;
    struct Unlock {
        MMediaSampleBufferLocking* locking;
        ~Unlock() {
            if (locking)
                locking->unlock();
        }
    } unlock{locking};

    SSourcePicture& picture = m_native->picture;
    memset(&picture, 0, sizeof picture);
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = width;
    picture.iPicHeight = height;
    const double milliseconds = sample->storedTimestamp() * 1000.0;
    picture.uiTimeStamp = std::isfinite(milliseconds) && std::fabs(milliseconds) < 9.0e18
                              ? static_cast<long long>(milliseconds)
                              : 0;
    const uint8_t* bytes = buffer->bytes();
    if (!bytes || !preparePlanes(type, bytes, buffer->length(), width, height))
        return kZErrFail;

    if (!m_outputType)
        Z_RETURN_IF_FAILED(makeOutputType(width, height));

    auto encode = [&]() -> ZResult {
        SFrameBSInfo& info = m_native->frameInfo;
        memset(&info, 0, sizeof info);
        const int answer = m_native->encoder->EncodeFrame(&picture, &info);
        if (answer != 0) {
            ZLog(kTag, this, kZLogDebug, "encodeframe fail %d", answer);
            return kZErrFail;
        }
        ++m_codedFrames;
        gatherEncodedFrame();
        return kZOK;
    };
    Z_RETURN_IF_FAILED(encode());
    if (!m_skipFrames.takeEncodedFrame(m_frame, isSame)) {
        // The frame cannot follow the repeats made without the library: an
        // IDR frame starts the numbering again.
        ZLog(kTag, this, kZLogInfo, "frame not renumbered, coding an IDR frame");
        (void)m_native->encoder->ForceIntraFrame(true);  // the frame below then tells
        Z_RETURN_IF_FAILED(encode());
        if (!m_skipFrames.takeEncodedFrame(m_frame, false))
            return kZErrFail;
    }
    m_lastInput.reset(buffer);
    return kZOK;
}

ZRef<ZMediaSample> ZOpenH264Encoder::readSample() { return std::move(m_lastSample); }

ZRef<ZArray> ZOpenH264Encoder::outputTypes() {
    ZRef<ZMediaType> annexB = ZMediaType::videoTypeWithSubtype(kZMediaTypeH264);
    ZRef<ZMediaType> avcc = ZMediaType::videoTypeWithSubtype(kZMediaTypeAVCC);
    return ZArray::arrayWithObjects({annexB.get(), avcc.get()});
}

ZRef<ZMediaType> ZOpenH264Encoder::outputType() { return ZRef<ZMediaType>(m_outputType.get()); }

ZResult ZOpenH264Encoder::setOutputType(ZMediaType* type) {
    if (!type || (type->subtype() != kZMediaTypeH264 && type->subtype() != kZMediaTypeAVCC))
        return kZErrFail;
    m_outputSubtype = type->subtype();
    return kZOK;
}

// MARK: Parameters

ZH264Resolution ZOpenH264Encoder::maxResolution() { return ZH264Resolution{1920, 1080}; }
int32_t ZOpenH264Encoder::maxMacroblocks() { return 8192; }

ZResult ZOpenH264Encoder::profileAndLevel(int32_t* outProfile, int32_t* outLevel) {
    if (outProfile)
        *outProfile = 0;
    if (outLevel)
        *outLevel = 0;
    return kZOK;
}

ZResult ZOpenH264Encoder::setProfileAndLevel(int32_t, int32_t) { return kZErrNotImplemented; }
bool ZOpenH264Encoder::queryFlag() { return false; }
ZRef<ZObject> ZOpenH264Encoder::queryObject() { return nullptr; }
int64_t ZOpenH264Encoder::pendingFrameCount() { return 0; }
ZResult ZOpenH264Encoder::setKeyFrameInterval(int32_t) { return kZErrNotImplemented; }
ZResult ZOpenH264Encoder::keyFrameInterval(int32_t*) { return kZErrNotImplemented; }
ZResult ZOpenH264Encoder::setKeyFrameDuration(double) { return kZErrNotImplemented; }
ZResult ZOpenH264Encoder::keyFrameDuration(double*) { return kZErrNotImplemented; }
ZResult ZOpenH264Encoder::furtherRequest() { return kZErrNotImplemented; }
ZResult ZOpenH264Encoder::setBFramesAllowed(bool) { return kZErrNotImplemented; }

int64_t ZOpenH264Encoder::bitrate() {
    if (!m_native)
        return 0;
    SBitrateInfo info{};
    info.iLayer = SPATIAL_LAYER_0;
    if (m_native->encoder->GetOption(ENCODER_OPTION_BITRATE, &info) != 0)
        return 0;
    return info.iBitrate / 8;
}

ZResult ZOpenH264Encoder::setBitrate(int64_t bytesPerSecond) {
    if (!m_native || bytesPerSecond < 0 || bytesPerSecond > INT32_MAX / 8)
        return kZErrFail;
    m_skipFrames.dropTemplate();  // the library's own repeat may change
    int mode = RC_TIMESTAMP_MODE;
    if (m_native->encoder->SetOption(ENCODER_OPTION_RC_MODE, &mode) != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to set RC mode");
        return kZErrFail;
    }
    SBitrateInfo info{};
    info.iLayer = SPATIAL_LAYER_ALL;
    info.iBitrate = static_cast<int>(bytesPerSecond * 8);
    if (m_native->encoder->SetOption(ENCODER_OPTION_BITRATE, &info) != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to set bitrate");
        return kZErrFail;
    }
    return kZOK;
}

double ZOpenH264Encoder::quality() { return m_quality; }

ZResult ZOpenH264Encoder::setQuality(double quality) {
    if (!m_native || !std::isfinite(quality))
        return kZErrFail;
    m_skipFrames.dropTemplate();  // the library's own repeat may change
    SEncParamExt& p = m_native->parameters;
    p.iRCMode = RC_OFF_MODE;
    // The server's adaptation may step slightly past 1.0; the QP stays in the
    // library's range rather than resting on how it treats a value outside.
    const double span = static_cast<double>(p.iMaxQp - p.iMinQp);
    const double raw = std::trunc(static_cast<double>(p.iMaxQp) - span * quality);
    const int qp = static_cast<int>(std::clamp(raw, static_cast<double>(p.iMinQp), static_cast<double>(p.iMaxQp)));
    for (int i = 0; i < p.iSpatialLayerNum; ++i)
        p.sSpatialLayers[i].iDLayerQp = qp;
    if (m_native->encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to set options");
        return kZErrFail;
    }
    return kZOK;
}

int32_t ZOpenH264Encoder::layerQp() {
    if (!m_native)
        return -1;
    SEncParamExt current{};
    if (m_native->encoder->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &current) != 0)
        return -1;
    return current.sSpatialLayers[0].iDLayerQp;
}

bool ZOpenH264Encoder::hardwareAvailable() { return false; }
ZResult ZOpenH264Encoder::setUseHardware(bool) { return kZErrNotImplemented; }
ZResult ZOpenH264Encoder::setRequireHardware(bool requireHardware) {
    return requireHardware ? ZResult(kZErrNotImplemented) : ZResult(kZOK);
}
bool ZOpenH264Encoder::usesHardware() { return false; }
