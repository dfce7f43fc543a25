#include "ArborMedia/MediaRuntime/ZMFH264TransformOpenH264.h"

#include <libyuv/planar_functions.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "ArborMedia/MediaRuntime/ZMFSample.h"

Z_DEFINE_CLASS_NAME(ZMFH264TransformRecord);
Z_DEFINE_CLASS_NAME(ZMFH264TransformOpenH264);

namespace {

constexpr uint32_t kOutputAlignment = 16;
constexpr uint8_t kDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};

// The context an activation object hands its maker.
class StandInConfig : public ZObject {
    Z_DECLARE_CLASS();

public:
    StandInConfig(const ZMFH264StandInOptions& o, ZMFH264TransformRecord* r) : options(o), record(r) {}
    ZMFH264StandInOptions options;
    ZRef<ZMFH264TransformRecord> record;
};
Z_DEFINE_CLASS_NAME(StandInConfig);

ZRef<ZMFTransform> makeStandIn(const ZMFActivate&, void* context) {
    auto* config = static_cast<StandInConfig*>(context);
    config->record->noteActivation();
    if (config->options.failsActivation)
        return nullptr;
    return ZRef<ZMFTransform>(ZMFH264TransformOpenH264::create(config->options, config->record.get()).get());
}

ZRef<ZMFMediaType> videoType(const ZMFGuid& subtype) {
    ZRef<ZMFMediaType> type = ZMFAttributes::create();
    (void)type->setGUID(kZMFMajorTypeKey, kZMFMajorVideo);  // a store's set cannot fail
    (void)type->setGUID(kZMFSubtypeKey, subtype);
    return type;
}

ZRef<ZMFMediaType> copyOf(ZMFMediaType* type) {
    ZRef<ZMFMediaType> copy = ZMFAttributes::create();
    copy->copyAllFrom(*type);
    return copy;
}

}  // namespace

// MARK: Record

ZRef<ZMFH264TransformRecord> ZMFH264TransformRecord::create(bool isRecording) {
    return ZRef<ZMFH264TransformRecord>(new ZMFH264TransformRecord(isRecording));
}

void* ZMFH264TransformRecord::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMFH264TransformRecord, ZObject>(this, name);
}

bool ZMFH264TransformRecord::codecValue(const ZMFGuid& api, ZMFVariant* out) const {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_values.find(api);
    if (it == m_values.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

ZRef<ZMFMediaType> ZMFH264TransformRecord::outputType() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_outputType;
}

ZRef<ZMFMediaType> ZMFH264TransformRecord::inputType() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_inputType;
}

std::vector<ZMFMessage> ZMFH264TransformRecord::messages() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
}

int32_t ZMFH264TransformRecord::framesIn() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_framesIn;
}

int32_t ZMFH264TransformRecord::activations() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_activations;
}

void ZMFH264TransformRecord::noteValue(const ZMFGuid& api, const ZMFVariant& value) {
    if (!m_isRecording)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_values[api] = value;
}

void ZMFH264TransformRecord::noteOutputType(ZMFMediaType* type) {
    if (!m_isRecording)
        return;
    ZRef<ZMFMediaType> copy = copyOf(type);
    std::lock_guard<std::mutex> hold(m_lock);
    m_outputType = copy;
}

void ZMFH264TransformRecord::noteInputType(ZMFMediaType* type) {
    if (!m_isRecording)
        return;
    ZRef<ZMFMediaType> copy = copyOf(type);
    std::lock_guard<std::mutex> hold(m_lock);
    m_inputType = copy;
}

void ZMFH264TransformRecord::noteMessage(ZMFMessage message) {
    if (!m_isRecording)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_messages.push_back(message);
}

void ZMFH264TransformRecord::noteFrame() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_framesIn;
}

void ZMFH264TransformRecord::noteActivation() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_activations;
}

// MARK: Transform

struct ZMFH264TransformOpenH264::Native {
    ISVCEncoder* encoder = nullptr;
    SEncParamExt parameters{};
    std::vector<uint8_t> chroma;  // the U plane, then the V plane, split from NV12
};

ZRef<ZMFH264TransformRecord> ZMFH264TransformOpenH264::addTo(ZMFRuntime* runtime,
                                                             const ZMFH264StandInOptions& options) {
    ZRef<ZMFH264TransformRecord> record = ZMFH264TransformRecord::create(options.isRecording);
    if (!runtime)
        return record;
    ZRef<StandInConfig> config(new StandInConfig(options, record.get()));
    ZRef<ZMFActivate> activate = ZMFActivate::create(&makeStandIn, config.get());
    uint32_t flags = options.isAsync ? kZMFEnumAsync : kZMFEnumSync;
    if (options.isHardware)
        flags |= kZMFEnumHardware;
    // Stores of a fresh object: their sets cannot fail.
    (void)activate->setUINT32(kZMFTransformFlagsKey, flags);
    (void)activate->setGUID(kZMFTransformClsidKey, options.clsid);
    if (!options.friendlyName.empty())
        (void)activate->setString(kZMFFriendlyNameKey, options.friendlyName);
    runtime->addTransform(kZMFCategoryVideoEncoder, kZMFSubtypeNV12, kZMFSubtypeH264, activate.get(), config.get());
    return record;
}

ZRef<ZMFH264TransformOpenH264> ZMFH264TransformOpenH264::create(const ZMFH264StandInOptions& options,
                                                                 ZMFH264TransformRecord* record) {
    return ZRef<ZMFH264TransformOpenH264>(new ZMFH264TransformOpenH264(options, record));
}

ZMFH264TransformOpenH264::ZMFH264TransformOpenH264(const ZMFH264StandInOptions& options,
                                                   ZMFH264TransformRecord* record)
    : m_options(options), m_record(record ? ZRef<ZMFH264TransformRecord>(record) : ZMFH264TransformRecord::create()) {
    (void)attributes()->setUINT32(kZMFTransformAsyncKey, options.isAsync ? 1 : 0);  // a store's set cannot fail
}

ZMFH264TransformOpenH264::~ZMFH264TransformOpenH264() {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        stopEventThread(lock);
    }
    if (m_native) {
        if (m_native->encoder) {
            (void)m_native->encoder->Uninitialize();  // torn down next; its status changes nothing
            WelsDestroySVCEncoder(m_native->encoder);
        }
        delete m_native;
    }
}

void* ZMFH264TransformOpenH264::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMFH264TransformOpenH264, ZMFTransform>(this, name);
}

ZMFStatus ZMFH264TransformOpenH264::inputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out) {
    if (index > 0)
        return kZMFNoMoreTypes;
    out = videoType(kZMFSubtypeNV12);
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::outputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out) {
    if (index > 0)
        return kZMFNoMoreTypes;
    out = videoType(kZMFSubtypeH264);
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::setOutputType(ZMFMediaType* type) {
    ZMFGuid subtype;
    uint64_t size = 0;
    if (!type || ZMFFailed(type->getGUID(kZMFSubtypeKey, &subtype)) || subtype != kZMFSubtypeH264 ||
        ZMFFailed(type->getUINT64(kZMFFrameSizeKey, &size)))
        return kZMFInvalidType;
    m_record->noteOutputType(type);
    std::lock_guard<std::mutex> hold(m_lock);
    m_hasOutputType = true;
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::setInputType(ZMFMediaType* type) {
    ZMFGuid subtype;
    uint64_t size = 0;
    if (!type || ZMFFailed(type->getGUID(kZMFSubtypeKey, &subtype)) || subtype != kZMFSubtypeNV12 ||
        ZMFFailed(type->getUINT64(kZMFFrameSizeKey, &size)))
        return kZMFInvalidType;
    const uint32_t width = static_cast<uint32_t>(size >> 32);
    const uint32_t height = static_cast<uint32_t>(size);
    // The library encodes even sizes from 16 x 16 up to its own limits.
    if (width < 16 || height < 16 || width % 2 || height % 2 || width > 4096 || height > 4096)
        return kZMFInvalidType;
    uint32_t stride = width;
    if (!ZMFFailed(type->getUINT32(kZMFDefaultStrideKey, &stride)) && stride < width)
        return kZMFInvalidType;
    m_record->noteInputType(type);
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_hasOutputType)
        return kZMFTypeNotSet;
    m_width = width;
    m_height = height;
    m_stride = stride;
    return openEncoderLocked();
}

ZMFStatus ZMFH264TransformOpenH264::openEncoderLocked() {
    auto native = std::make_unique<Native>();
    if (WelsCreateSVCEncoder(&native->encoder) != 0 || !native->encoder)
        return kZMFFail;
    int traceLevel = WELS_LOG_ERROR;
    (void)native->encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);  // only quiets the library
    SEncParamExt& p = native->parameters;
    (void)native->encoder->GetDefaultParams(&p);  // fills the record; cannot fail on a valid pointer
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = static_cast<int>(m_width);
    p.iPicHeight = static_cast<int>(m_height);
    p.iRCMode = RC_OFF_MODE;
    p.fMaxFrameRate = 60.0f;
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = p.iPicWidth;
    p.sSpatialLayers[0].iVideoHeight = p.iPicHeight;
    p.sSpatialLayers[0].fFrameRate = 60.0f;
    p.sSpatialLayers[0].iSpatialBitrate = 5000000;
    p.sSpatialLayers[0].iDLayerQp = m_qp;
    p.iTargetBitrate = 5000000;
    p.uiIntraPeriod = m_gopSize;
    p.bEnableFrameSkip = false;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // Real-time speed, as a hardware encoder would run.
    p.iComplexityMode = LOW_COMPLEXITY;
    if (native->encoder->InitializeExt(&p) != 0) {
        WelsDestroySVCEncoder(native->encoder);
        return kZMFFail;
    }
    int format = videoFormatI420;
    (void)native->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);  // I420 is the library's default
    native->chroma.resize(static_cast<size_t>(m_width / 2) * (m_height / 2) * 2);
    if (m_native) {
        (void)m_native->encoder->Uninitialize();  // replaced; its status changes nothing
        WelsDestroySVCEncoder(m_native->encoder);
        delete m_native;
    }
    m_native = native.release();
    return kZMFOK;
}

void ZMFH264TransformOpenH264::applyQpLocked() {
    if (!m_native)
        return;
    SEncParamExt& p = m_native->parameters;
    p.sSpatialLayers[0].iDLayerQp = m_qp;
    if (m_gopSize)
        p.uiIntraPeriod = m_gopSize;
    (void)m_native->encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p);  // the next frame shows it
}

ZMFStatus ZMFH264TransformOpenH264::outputStreamInfo(ZMFOutputStreamInfo* out) {
    if (!out)
        return kZMFInvalidArgument;
    std::lock_guard<std::mutex> hold(m_lock);
    out->flags = 0;
    // An IDR frame at the highest quality stays below the raw picture's size
    // plus the parameter sets and delimiters.
    out->size = std::max<uint32_t>(65536, m_width * m_height * 3 / 2 + 4096);
    out->alignment = kOutputAlignment;
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::streamCount(uint32_t* outInputs, uint32_t* outOutputs) {
    if (!outInputs || !outOutputs)
        return kZMFInvalidArgument;
    *outInputs = 1;
    *outOutputs = 1;
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::processMessage(ZMFMessage message, ZObject*) {
    m_record->noteMessage(message);
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_shared->isShutdown)
        return kZMFShutdown;
    if (!m_options.isAsync || message != ZMFMessage::kBeginStreaming)
        return kZMFOK;
    if (!m_isStreaming) {
        m_isStreaming = true;
        m_eventThread = std::thread(&ZMFH264TransformOpenH264::runEvents, m_shared);
        postEventLocked(kZMFEventNeedInput, kZMFOK);
    }
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::processInput(ZMFSample* sample) {
    if (!sample)
        return kZMFInvalidArgument;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_shared->isShutdown)
        return kZMFShutdown;
    if (!m_native)
        return kZMFTypeNotSet;
    if (m_options.failAfterFrames >= 0 && m_frames >= m_options.failAfterFrames) {
        if (!m_options.isAsync)
            return kZMFFail;
        postEventLocked(kZMFEventError, kZMFFail);
        return kZMFOK;
    }
    // A synchronous encoder holds one frame of output at a time.
    if (!m_options.isAsync && !m_outputs.empty())
        return kZMFNotAccepting;
    const ZMFStatus status = encodeLocked(sample);
    if (ZMFFailed(status))
        return status;
    ++m_frames;
    m_record->noteFrame();
    if (m_options.isAsync)
        postEventLocked(m_outputs.empty() ? kZMFEventNeedInput : kZMFEventHaveOutput, kZMFOK);
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::encodeLocked(ZMFSample* sample) {
    ZRef<ZMFMediaBuffer> buffer;
    if (ZMFFailed(sample->bufferByIndex(0, buffer)))
        return kZMFInvalidArgument;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (ZMFFailed(buffer->lock(&bytes, nullptr, &length)))
        return kZMFFail;
    // The luma rows at the stride, then half as many interleaved chroma rows.
    const uint64_t needed = uint64_t{m_stride} * m_height + uint64_t{m_stride} * (m_height / 2);
    if (length < needed) {
        (void)buffer->unlock();  // the sample is refused either way
        return kZMFInvalidArgument;
    }
    // The library reads the luma rows where they are; only the interleaved
    // chroma is split into its two planes.
    uint8_t* u = m_native->chroma.data();
    uint8_t* v = u + size_t{m_width / 2} * (m_height / 2);
    libyuv::SplitUVPlane(bytes + size_t{m_stride} * m_height, static_cast<int>(m_stride), u,
                         static_cast<int>(m_width / 2), v, static_cast<int>(m_width / 2), static_cast<int>(m_width / 2),
                         static_cast<int>(m_height / 2));

    int64_t time = 0;
    int64_t duration = 0;
    (void)sample->sampleTime(&time);  // a sample without a time counts from 0
    (void)sample->sampleDuration(&duration);
    if (m_forcesKeyFrame) {
        (void)m_native->encoder->ForceIntraFrame(true);  // a refusal only loses the forced IDR
        m_forcesKeyFrame = false;
    }
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = static_cast<int>(m_width);
    picture.iPicHeight = static_cast<int>(m_height);
    picture.iStride[0] = static_cast<int>(m_stride);
    picture.iStride[1] = picture.iStride[2] = static_cast<int>(m_width / 2);
    picture.pData[0] = bytes;
    picture.pData[1] = u;
    picture.pData[2] = v;
    picture.uiTimeStamp = time / 10000;
    SFrameBSInfo info{};
    const int encoded = m_native->encoder->EncodeFrame(&picture, &info);
    (void)buffer->unlock();  // the library is done with the luma rows
    if (encoded != 0)
        return kZMFFail;
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
        return kZMFOK;

    Output output;
    output.time = time;
    output.duration = duration;
    if (m_options.hasDelimiters)
        output.bytes.assign(std::begin(kDelimiter), std::end(kDelimiter));
    bool isFirst = !m_options.hasDelimiters;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        const uint8_t* nal = layer.pBsBuf;
        for (int n = 0; n < layer.iNalCount; ++n) {
            const int32_t nalLength = layer.pNalLengthInByte[n];
            // Every unit comes from the library after 00 00 00 01.
            const int32_t skip = (m_options.hasShortStartCodes && !isFirst && nalLength > 4) ? 1 : 0;
            output.bytes.insert(output.bytes.end(), nal + skip, nal + nalLength);
            nal += nalLength;
            isFirst = false;
        }
    }
    m_outputs.push_back(std::move(output));
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::processOutput(ZMFOutputBuffer* buffer) {
    if (!buffer)
        return kZMFInvalidArgument;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_shared->isShutdown)
        return kZMFShutdown;
    buffer->status = 0;
    if (m_outputs.empty())
        return kZMFNeedMoreInput;
    // This transform never provides samples: the caller's must be there.
    ZRef<ZMFMediaBuffer> target;
    if (!buffer->sample || ZMFFailed(buffer->sample->bufferByIndex(0, target)))
        return kZMFInvalidArgument;
    Output& output = m_outputs.front();
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    if (ZMFFailed(target->lock(&bytes, &capacity, nullptr)))
        return kZMFFail;
    if (output.bytes.size() > capacity) {
        (void)target->unlock();  // refused either way
        return kZMFInvalidArgument;
    }
    memcpy(bytes, output.bytes.data(), output.bytes.size());
    (void)target->unlock();  // the copy is complete
    (void)target->setCurrentLength(static_cast<uint32_t>(output.bytes.size()));  // within the capacity
    (void)buffer->sample->setSampleTime(output.time);  // a sample's setters cannot fail
    (void)buffer->sample->setSampleDuration(output.duration);
    m_outputs.pop_front();
    if (m_options.isAsync)
        postEventLocked(kZMFEventNeedInput, kZMFOK);
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::isSupported(const ZMFGuid& api) {
    if (api == kZMFCodecBPictureCount)
        return kZMFNotImplemented;
    for (const ZMFGuid& known : {kZMFCodecQualityVsSpeed, kZMFCodecLowLatency, kZMFCodecCABAC, kZMFCodecCommonQuality,
                                 kZMFCodecEncodeQP, kZMFCodecRateControlMode, kZMFCodecMeanBitrate, kZMFCodecGOPSize,
                                 kZMFCodecForceKeyFrame})
        if (api == known)
            return kZMFOK;
    return kZMFFalse;
}

ZMFStatus ZMFH264TransformOpenH264::setValue(const ZMFGuid& api, const ZMFVariant& value) {
    const ZMFStatus supported = isSupported(api);
    if (supported != kZMFOK)
        return ZMFFailed(supported) ? supported : kZMFNotImplemented;
    m_record->noteValue(api, value);
    std::lock_guard<std::mutex> hold(m_lock);
    if (api == kZMFCodecEncodeQP) {
        m_qp = std::clamp<int32_t>(static_cast<int32_t>(value.value & 0xFFFF), 0, 51);
        applyQpLocked();
    } else if (api == kZMFCodecCommonQuality) {
        const uint64_t quality = std::min<uint64_t>(value.value, 100);
        m_qp = 51 - static_cast<int32_t>(quality * 35 / 100);
        applyQpLocked();
    } else if (api == kZMFCodecGOPSize) {
        m_gopSize = static_cast<uint32_t>(value.value);
        applyQpLocked();
    } else if (api == kZMFCodecForceKeyFrame) {
        m_forcesKeyFrame = value.value != 0;
    } else if (api == kZMFCodecLowLatency) {
        m_isLowLatency = value.value != 0;
    }
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::value(const ZMFGuid& api, ZMFVariant* out) {
    if (!out)
        return kZMFInvalidArgument;
    const ZMFStatus supported = isSupported(api);
    if (supported != kZMFOK)
        return ZMFFailed(supported) ? supported : kZMFNotImplemented;
    std::lock_guard<std::mutex> hold(m_lock);
    if (api == kZMFCodecLowLatency) {
        *out = ZMFVariant::boolean(m_isLowLatency);
        return kZMFOK;
    }
    if (api == kZMFCodecEncodeQP) {
        const uint64_t lane = static_cast<uint16_t>(m_qp);
        *out = ZMFVariant::uint64(lane | lane << 16 | lane << 32 | lane << 48);
        return kZMFOK;
    }
    return kZMFNoCurrentValue;
}

bool ZMFH264TransformOpenH264::hasEventGenerator() { return m_options.isAsync; }

ZMFStatus ZMFH264TransformOpenH264::beginGetEvent(MMFAsyncCallback* callback) {
    if (!m_options.isAsync)
        return kZMFNotImplemented;
    if (!callback)
        return kZMFInvalidArgument;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_shared->isShutdown)
        return kZMFShutdown;
    // One request at a time.
    if (m_shared->callback)
        return kZMFFail;
    m_shared->callback.reset(callback);
    m_shared->changed.notify_all();
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::endGetEvent(uint32_t* outType, ZMFStatus* outStatus) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_shared->events.empty())
        return kZMFNoEvents;
    if (outType)
        *outType = m_shared->events.front().type;
    if (outStatus)
        *outStatus = m_shared->events.front().status;
    m_shared->events.pop_front();
    return kZMFOK;
}

void ZMFH264TransformOpenH264::postEventLocked(uint32_t type, ZMFStatus status) {
    m_shared->events.push_back(Event{type, status});
    m_shared->changed.notify_all();
}

void ZMFH264TransformOpenH264::runEvents(std::shared_ptr<Shared> shared) {
    std::unique_lock<std::mutex> lock(shared->lock);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->isShutdown || (shared->callback && !shared->events.empty()); });
        if (shared->isShutdown)
            return;
        // The callback takes the event with endGetEvent and asks for the next
        // one; it runs without the lock, as the platform's queue would run it.
        // Its release may end the transform: only the shared part is used
        // after it.
        ZRef<MMFAsyncCallback> callback = std::move(shared->callback);
        lock.unlock();
        callback->invoke();
        callback.reset();
        lock.lock();
    }
}

void ZMFH264TransformOpenH264::stopEventThread(std::unique_lock<std::mutex>& lock) {
    m_shared->isShutdown = true;
    ZRef<MMFAsyncCallback> callback = std::move(m_shared->callback);
    m_shared->changed.notify_all();
    std::thread thread;
    if (m_eventThread.joinable()) {
        // On the event thread itself (its callback let go of the transform)
        // the thread ends by itself once it sees the shutdown.
        if (m_eventThread.get_id() == std::this_thread::get_id())
            m_eventThread.detach();
        else
            thread = std::move(m_eventThread);
    }
    lock.unlock();
    callback.reset();
    if (thread.joinable())
        thread.join();
    lock.lock();
}

ZMFStatus ZMFH264TransformOpenH264::shutdown() {
    std::unique_lock<std::mutex> lock(m_lock);
    stopEventThread(lock);
    return kZMFOK;
}

ZMFStatus ZMFH264TransformOpenH264::shutdownStatus(ZMFStatus* out) {
    if (!out)
        return kZMFInvalidArgument;
    std::lock_guard<std::mutex> hold(m_lock);
    *out = m_shared->isShutdown ? kZMFOK : kZMFFail;
    return kZMFOK;
}
