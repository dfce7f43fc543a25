#include "ArborMedia/Decoders/NVidiaH264Decoder.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMutex.h"
#include "ArborMedia/Media/ZH264ExtraData.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferD3D11.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZVideoAdapterContextDX11.h"
#include "ArborMedia/GPUBuffers/ZGPUTexture.h"

Z_DEFINE_CLASS_NAME(NVidiaH264Decoder);

namespace {

constexpr char kTag[] = "NVH264Dec";
// The oldest driver that decodes reliably is 378.49.
constexpr uint32_t kOldestUnsupportedDriver = 37848;
constexpr uint32_t kCudaAPIVersion = 4000;
// Picture timestamps travel to the parser as integers in 1/100000 s.
constexpr double kTimestampScale = 100000.0;
// The decode callback waits this long, in steps of 1 ms, for a busy surface.
constexpr int kSurfaceWaitSteps = 1000;
constexpr uint32_t kMapWriteDiscard = 2;  // CU_GRAPHICS_MAP_RESOURCE_FLAGS_WRITE_DISCARD
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Cores per multiprocessor of a compute capability, for the throughput
// estimate that picks among several devices.
int32_t coresPerMultiprocessor(int32_t major, int32_t minor) {
    switch (major) {
    case 2:
        return minor == 0 ? 32 : 48;
    case 3:
        return 192;
    case 5:
        return 128;
    case 6:
        return minor == 0 ? 64 : 128;
    case 7:
        return 64;
    case 8:
        return minor == 0 ? 64 : 128;
    default:
        return 128;
    }
}

const char* baseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

}  // namespace

#define Z_NV_CHECK(call, expression) checkCuda((expression), call, __LINE__)

ZRef<NVidiaH264Decoder> NVidiaH264Decoder::create() {
    ZRef<ZNVidiaRuntime> runtime = ZNVidiaRuntime::sharedRuntime();
    return createWithRuntime(runtime.get());
}

ZRef<NVidiaH264Decoder> NVidiaH264Decoder::createWithRuntime(ZNVidiaRuntime* runtime) {
    if (!runtime)
        return nullptr;
    ZRef<NVidiaH264Decoder> decoder(new NVidiaH264Decoder(runtime));
    if (!decoder->m_lock || !decoder->m_output || !decoder->m_outputType)
        return nullptr;
    return decoder;
}

NVidiaH264Decoder::NVidiaH264Decoder(ZNVidiaRuntime* runtime)
    : m_runtime(runtime),
      m_lock(ZMutex::create()),
      m_output(ZMutableArray::array()),
      m_outputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeNV12)) {}

NVidiaH264Decoder::~NVidiaH264Decoder() {
    if (!m_lock)
        return;
    std::lock_guard<ZMutex> guard(*m_lock);
    if (m_contextLock)
        Z_NV_CHECK("cuvidCtxLock", m_runtime->cuvidCtxLock(m_contextLock));
    if (m_context)
        Z_NV_CHECK("cuCtxPushCurrent", m_runtime->cuCtxPushCurrent(m_context));
    if (m_textureResource)
        Z_NV_CHECK("cuGraphicsUnregisterResource", m_runtime->cuGraphicsUnregisterResource(m_textureResource));
    m_textureResource = nullptr;
    m_texture = nullptr;
    if (m_parser)
        Z_NV_CHECK("cuvidDestroyVideoParser", m_runtime->cuvidDestroyVideoParser(m_parser));
    m_parser = nullptr;
    if (m_decoder)
        Z_NV_CHECK("cuvidDestroyDecoder", m_runtime->cuvidDestroyDecoder(m_decoder));
    m_decoder = nullptr;
    if (m_context) {
        Z_NV_CHECK("cuCtxPopCurrent", m_runtime->cuCtxPopCurrent());
        Z_NV_CHECK("cuCtxDestroy", m_runtime->cuCtxDestroy(m_context));
    }
    if (m_contextLock) {
        Z_NV_CHECK("cuvidCtxUnlock", m_runtime->cuvidCtxUnlock(m_contextLock));
        Z_NV_CHECK("cuvidCtxLockDestroy", m_runtime->cuvidCtxLockDestroy(m_contextLock));
    }
    m_d3dContext = nullptr;
    m_d3dDevice = nullptr;
}

void* NVidiaH264Decoder::conformsTo(ZClassName name) {
    return ZConformsToChain<NVidiaH264Decoder, ZVideoDecoder, MH264DecoderParams, MVideoAdapter,
                            MHardwareCodecParams>(this, name);
}

ZRef<ZString> NVidiaH264Decoder::codecName() const { return ZString::constant("NVidia H.264 Decoder"); }

bool NVidiaH264Decoder::checkCuda(int32_t error, const char* call, int line) {
    if (error == 0)
        return true;
    const char* name = m_runtime->cuErrorName(error);
    ZLog(kTag, this, kZLogWarn, "%s failed with error %d (%s) at %s:%d.", call, error,
         name ? name : "CUDA_ERROR not found!", baseName(__FILE__), line);
    return false;
}

ZResult NVidiaH264Decoder::rewriteLengthsToStartCodes(uint8_t* bytes, uint64_t length) {
    if (length == 0)
        return kZOK;
    if (!bytes)
        return kZErrFail;
    // First pass: every unit's length field and bytes lie inside the data,
    // so that a refused sample is left as it came.
    for (uint64_t at = 0; at < length;) {
        // The 4-byte length field itself must fit.
        if (length - at < 4)
            return kZErrFail;
        uint64_t unit = uint64_t{bytes[at]} << 24 | uint64_t{bytes[at + 1]} << 16 | uint64_t{bytes[at + 2]} << 8 |
                        uint64_t{bytes[at + 3]};
        // The unit must end at or before the end of the data.
        if (unit > length - at - 4)
            return kZErrFail;
        at += 4 + unit;
    }
    for (uint64_t at = 0; at < length;) {
        uint64_t unit = uint64_t{bytes[at]} << 24 | uint64_t{bytes[at + 1]} << 16 | uint64_t{bytes[at + 2]} << 8 |
                        uint64_t{bytes[at + 3]};
        std::copy(std::begin(kStartCode), std::end(kStartCode), bytes + at);
        at += 4 + unit;
    }
    return kZOK;
}

ZResult NVidiaH264Decoder::readDriverVersionLocked() {
    int32_t status = m_runtime->nvapiInitialize();
    if (status != 0) {
        ZLog(kTag, this, kZLogWarn, "failed to initialize nvapi with result [%d].", status);
        return kZErrFail;
    }
    uint32_t version = 0;
    std::string branch;
    status = m_runtime->nvapiDriverVersion(&version, &branch);
    m_runtime->nvapiUnload();
    if (status != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to get NVidia driver version with result [%d].", status);
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogDebug, "driver version %u (0x%x), branch [%s].", version, version, branch.c_str());
    if (version <= kOldestUnsupportedDriver) {
        ZLog(kTag, this, kZLogWarn, "current video driver version is not supported.");
        return kZErrFail;
    }
    return kZOK;
}

ZResult NVidiaH264Decoder::chooseDeviceLocked() {
    int32_t driverVersion = 0;
    // Only informative: a driver that cannot tell its version may still work.
    (void)Z_NV_CHECK("cuDriverGetVersion", m_runtime->cuDriverGetVersion(&driverVersion));
    int32_t count = 0;
    if (!Z_NV_CHECK("cuDeviceGetCount", m_runtime->cuDeviceGetCount(&count)) || count <= 0) {
        ZLog(kTag, this, kZLogWarn, "there are no compatible devices.");
        return kZErrFail;
    }
    int64_t bestThroughput = -1;
    ZNVDeviceInfo best;
    for (int32_t ordinal = 0; ordinal < count; ++ordinal) {
        ZNVDeviceInfo info;
        if (!Z_NV_CHECK("cuDeviceGetAttribute", m_runtime->cuDeviceInfo(ordinal, &info)))
            continue;
        int64_t throughput = int64_t{coresPerMultiprocessor(info.major, info.minor)} * info.multiprocessors *
                             int64_t{info.clockKHz};
        if (throughput > bestThroughput) {
            bestThroughput = throughput;
            best = info;
            m_device = ordinal;
        }
    }
    if (m_device < 0) {
        ZLog(kTag, this, kZLogWarn, "there are no compatible devices.");
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogInfo, "Using GPU Device %d: %s has SM %d.%d compute capability.", m_device, best.name.c_str(),
         best.major, best.minor);
    ZLog(kTag, this, kZLogInfo, "Total amount of global memory: %4.4f MB.",
         static_cast<double>(best.totalMemory) / (1024.0 * 1024.0));
    return kZOK;
}

ZResult NVidiaH264Decoder::openAdapterLocked() {
    switch (m_runtime->loadGraphics()) {
    case kZNVGraphicsLoaded:
        break;
    case kZNVGraphicsNoDXGI:
        ZLog(kTag, this, kZLogWarn, "failed to load dxgi.dll.");
        return kZErrFail;
    case kZNVGraphicsNoD3D11:
        ZLog(kTag, this, kZLogWarn, "failed to load D3D11.dll");
        return kZErrFail;
    case kZNVGraphicsNoDXGIEntryPoint:
        ZLog(kTag, this, kZLogWarn, "failed to load functions (1).");
        return kZErrFail;
    case kZNVGraphicsNoD3D11EntryPoint:
        ZLog(kTag, this, kZLogWarn, "failed to load functions (2).");
        return kZErrFail;
    }
    int32_t hr = m_runtime->createDXGIFactory();
    if (hr != 0) {
        ZLog(kTag, this, kZLogWarn, "failed to create factory with error 0x%x.", hr);
        return kZErrFail;
    }
    if (m_adapterDevice) {
        int32_t stage = 0;
        hr = m_runtime->adapterOfDevice(m_adapterDevice.get(), &stage);
        if (hr != 0) {
            ZLog(kTag, this, kZLogWarn,
                 stage == 1 ? "failed to query IDXGIDevice with error 0x%x." : "failed to query IDXGIAdapter with error 0x%x.",
                 hr);
            return kZErrFail;
        }
        m_adapterDevice = nullptr;
    }
    for (uint32_t index = 0;; ++index) {
        hr = m_runtime->enumAdapter(index);
        if (hr == kZNVGraphicsNotFound)
            break;
        if (hr != 0) {
            ZLog(kTag, this, kZLogWarn, "adapters enumeration failed with error [0x%x].", hr);
            return kZErrFail;
        }
        std::u16string name;
        hr = m_runtime->adapterDescription(index, &name);
        if (hr != 0) {
            ZLog(kTag, this, kZLogDebug, "failed to get description of adapter [%u] with error [0x%x], skipping.", index, hr);
            continue;
        }
        int32_t ordinal = -1;
        if (m_runtime->cuD3D11GetDevice(index, &ordinal) != 0) {
            ZLog(kTag, this, kZLogDebug, "adapter [%u, %S] does not support D3D11, skipping.", index, name.c_str());
            continue;
        }
        if (ordinal != m_device) {
            ZLog(kTag, this, kZLogDebug, "CUDA device for adapter [%u, %S] is not the selected one, skipping.", index,
                 name.c_str());
            continue;
        }
        bool isTCC = false;
        int32_t status = m_runtime->cuDeviceIsTCC(ordinal, &isTCC);
        if (status != 0) {
            ZLog(kTag, this, kZLogWarn, "failed to get device attributes with result [%d].", status);
            continue;
        }
        if (isTCC) {
            ZLog(kTag, this, kZLogDebug, "adapter [%u, %S] driver is in TCC mode, skipping.", index, name.c_str());
            continue;
        }
        ZRef<ZObject> device;
        ZRef<ZObject> context;
        hr = m_runtime->createD3D11Device(index, device, context);
        if (hr != 0) {
            ZLog(kTag, this, kZLogWarn, "failed to create d3d11 device for adapter [%u, %S] with error [0x%x], skipping.",
                 index, name.c_str(), hr);
            continue;
        }
        ZNVHandle cudaContext = nullptr;
        if (m_runtime->cuCtxCreate(ordinal, &cudaContext) != 0 || !cudaContext) {
            ZLog(kTag, this, kZLogWarn, "failed to create CUDA context for adapter [%u, %S], skipping.", index, name.c_str());
            continue;
        }
        ZLog(kTag, this, kZLogInfo, "using adapter %u (%S).", index, name.c_str());
        m_context = cudaContext;
        m_d3dDevice = device;
        m_d3dContext = context;
        return kZOK;
    }
    ZLog(kTag, this, kZLogWarn, "cannot find suitable adapter.");
    return kZErrFail;
}

ZResult NVidiaH264Decoder::createParserLocked() {
    if (m_runtime->hasDecoderCaps()) {
        ZNVDecoderCaps caps;
        if (!Z_NV_CHECK("cuvidGetDecoderCaps",
                        m_runtime->cuvidGetDecoderCaps(kZNVCodecH264, kZNVChroma420, 8, &caps)))
            return kZErrFail;
        if (!caps.isSupported) {
            ZLog(kTag, this, kZLogWarn, "decoding is not supported.");
            return kZErrFail;
        }
        ZLog(kTag, this, kZLogDebug, "resolution: min [%ux%u], max [%ux%u], max macroblocks [%u].", caps.minWidth,
             caps.minHeight, caps.maxWidth, caps.maxHeight, caps.maxMacroblocks);
        m_maxWidth = caps.maxWidth;
        m_maxHeight = caps.maxHeight;
        m_maxMacroblocks = caps.maxMacroblocks;
        m_hasCaps = true;
    }
    ZNVParserParams params;
    params.codec = kZNVCodecH264;
    params.maxDecodeSurfaces = kDecodeSurfaces;
    params.user = this;
    params.sequence = &NVidiaH264Decoder::sequenceCallback;
    params.decode = &NVidiaH264Decoder::decodeCallback;
    params.display = &NVidiaH264Decoder::displayCallback;
    if (!Z_NV_CHECK("cuvidCreateVideoParser", m_runtime->cuvidCreateVideoParser(params, &m_parser)))
        return kZErrFail;
    if (!Z_NV_CHECK("cuCtxPopCurrent", m_runtime->cuCtxPopCurrent()))
        return kZErrFail;
    return kZOK;
}

ZResult NVidiaH264Decoder::setSourceType(ZMediaType* type) {
    if (!type)
        return kZErrFail;
    std::lock_guard<ZMutex> guard(*m_lock);
    if (m_parser) {
        ZLog(kTag, this, kZLogWarn, "decoder is already created.");
        return kZErrFail;
    }
    Z_RETURN_IF_FAILED(readDriverVersionLocked());
    ZLog(kTag, this, kZLogDebug, "applying source type.");
    int32_t subtype = type->subtype();
    if ((subtype != kZMediaTypeH264 && subtype != kZMediaTypeAVCC) || !type->hasKey(kZMediaTypeWidth) ||
        !type->hasKey(kZMediaTypeHeight))
        return kZErrFail;
    int32_t width = type->intForKey(kZMediaTypeWidth);
    int32_t height = type->intForKey(kZMediaTypeHeight);
    // The texture needs a real, even picture size.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return kZErrFail;
    ZLog(kTag, this, kZLogDebug, "expected size [%dx%d].", width, height);

    ZRef<ZMutableData> parameterSets;
    if (subtype == kZMediaTypeH264) {
        ZRef<ZData> annexB = type->dataForKey(kZMediaTypeExtraDataAnnexB);
        if (!annexB)
            return kZErrFail;
        parameterSets = ZMutableData::dataWithBytes(annexB->bytes(), annexB->length());
    } else {
        ZRef<ZData> record = type->dataForKey(kZMediaTypeExtraDataAVCC);
        if (!record)
            return kZErrFail;
        int32_t nalLengthSize = 0;
        parameterSets = ZH264AnnexBFromAVCC(static_cast<const uint8_t*>(record->bytes()), record->length(),
                                            &nalLengthSize);
        // Samples are rewritten as 4-byte lengths only; another size would
        // turn every frame into garbage.
        if (parameterSets && nalLengthSize != 4) {
            ZLog(kTag, this, kZLogWarn, "NAL length size %d is not supported.", nalLengthSize);
            return kZErrFail;
        }
    }
    if (!parameterSets)
        return kZErrFail;

    if (!Z_NV_CHECK("cuInit", m_runtime->cuInit(kCudaAPIVersion)) ||
        !Z_NV_CHECK("cuvidInit", m_runtime->cuvidInit()))
        return kZErrFail;
    Z_RETURN_IF_FAILED(chooseDeviceLocked());
    Z_RETURN_IF_FAILED(openAdapterLocked());
    if (ZResult result = createParserLocked(); result.failed()) {
        // Let a later attempt start from a clean slate rather than leak the
        // context and device of this one.
        if (m_parser)
            (void)Z_NV_CHECK("cuvidDestroyVideoParser", m_runtime->cuvidDestroyVideoParser(m_parser));
        m_parser = nullptr;
        (void)Z_NV_CHECK("cuCtxDestroy", m_runtime->cuCtxDestroy(m_context));
        m_context = nullptr;
        m_d3dContext = nullptr;
        m_d3dDevice = nullptr;
        return ZCheckResult(result);
    }
    m_expectedWidth = width;
    m_expectedHeight = height;
    m_isLengthPrefixed = subtype == kZMediaTypeAVCC;
    m_parameterSets = parameterSets;
    return kZOK;
}

ZResult NVidiaH264Decoder::writeSample(ZMediaSample* sample, uint64_t) {
    if (!sample)
        return kZErrFail;
    std::lock_guard<ZMutex> guard(*m_lock);
    if (!m_parser)
        return kZErrFail;
    ZNVPacket packet;
    packet.flags = kZNVPacketEndOfPicture;
    if (sample->flags() & kZMediaSampleHasTimestamp) {
        double ticks = sample->timestamp() * kTimestampScale;
        // Only a timestamp that fits the parser's 64-bit field is passed on.
        if (!std::isfinite(ticks) || std::fabs(ticks) >= 9.2e18)
            return kZErrFail;
        packet.flags |= kZNVPacketTimestamp;
        packet.timestamp = static_cast<int64_t>(ticks);
    }
    ZMediaSampleBuffer* buffer = sample->buffer();
    const uint8_t* bytes = buffer ? buffer->bytes() : nullptr;
    uint64_t length = buffer ? buffer->length() : 0;
    if (length > 0 && !bytes)
        return kZErrFail;
    // A length-prefixed source is turned into start codes in place; Annex B
    // data already has them.
    if (m_isLengthPrefixed && length > 0) {
        uint8_t* writable = buffer->mutableBytes();
        if (!writable || rewriteLengthsToStartCodes(writable, length).failed()) {
            ZLog(kTag, this, kZLogWarn, "sample has a NAL length past its end.");
            return kZErrFail;
        }
    }
    ZRef<ZMutableData> joined;
    if (m_hasUnsentParameterSets) {
        joined = ZMutableData::dataWithCapacity(m_parameterSets->length() + length);
        if (!joined || joined->appendData(m_parameterSets.get()).failed() ||
            (length > 0 && joined->appendBytes(bytes, length).failed()))
            return kZErrFail;
        packet.bytes = static_cast<const uint8_t*>(joined->bytes());
        packet.length = joined->length();
    } else {
        packet.bytes = bytes;
        packet.length = length;
    }
    if (!Z_NV_CHECK("cuvidParseVideoData", m_runtime->cuvidParseVideoData(m_parser, packet)))
        return kZErrFail;
    // Cleared only once the parser took them, so a refused first write does
    // not leave the stream without its parameter sets.
    if (joined)
        m_hasUnsentParameterSets = false;
    return m_hasFailed ? kZErrFail : kZOK;
}

ZRef<ZMediaSample> NVidiaH264Decoder::readSample() {
    std::lock_guard<ZMutex> guard(*m_lock);
    if (m_output->count() == 0)
        return nullptr;
    ZRef<ZObject> first = m_output->objectAtIndex(0);
    (void)m_output->removeObjectAtIndex(0);  // index 0 exists: the count was checked above
    ZMediaSample* sample = ZConformsTo<ZMediaSample>(first.get());
    return ZRef<ZMediaSample>(sample);
}

ZRef<ZArray> NVidiaH264Decoder::outputTypes() {
    ZRef<ZMediaType> type = ZMediaType::videoTypeWithSubtype(kZMediaTypeNV12);
    return type ? ZArray::arrayWithObject(type.get()) : nullptr;
}

ZRef<ZMediaType> NVidiaH264Decoder::outputType() {
    std::lock_guard<ZMutex> guard(*m_lock);
    return m_outputType;
}

ZResult NVidiaH264Decoder::setOutputType(ZMediaType* type) {
    if (!type || type->subtype() != kZMediaTypeNV12)
        return kZErrFail;
    ZRef<ZObject> copy = type->mutableCopy();
    ZMediaType* copied = ZConformsTo<ZMediaType>(copy.get());
    if (!copied)
        return kZErrFail;
    std::lock_guard<ZMutex> guard(*m_lock);
    m_outputType = ZRef<ZMediaType>(copied);
    return kZOK;
}

ZResult NVidiaH264Decoder::optionalRequest() { return kZErrNotImplemented; }

ZResult NVidiaH264Decoder::maxResolution(ZH264Resolution* out) {
    if (!out)
        return kZErrInvalidArguments;
    std::lock_guard<ZMutex> guard(*m_lock);
    *out = m_hasCaps ? ZH264Resolution{m_maxWidth, m_maxHeight} : ZH264Resolution{1920, 1080};
    return kZOK;
}

ZResult NVidiaH264Decoder::maxMacroblocks(int64_t* out) {
    if (!out)
        return kZErrInvalidArguments;
    std::lock_guard<ZMutex> guard(*m_lock);
    *out = m_hasCaps ? int64_t{m_maxMacroblocks} : 8100;
    return kZOK;
}

ZResult NVidiaH264Decoder::setAdapterContext(MObject* context) {
    ZVideoAdapterContextDX11* adapter = context ? ZConformsTo<ZVideoAdapterContextDX11>(context) : nullptr;
    if (!adapter || !adapter->device())
        return kZErrFail;
    std::lock_guard<ZMutex> guard(*m_lock);
    m_adapterDevice = ZRef<ZObject>(adapter->device());
    return kZOK;
}

bool NVidiaH264Decoder::hasFailed() const {
    std::lock_guard<ZMutex> guard(*m_lock);
    return m_hasFailed;
}

int32_t NVidiaH264Decoder::sequenceCallback(void* user, const ZNVVideoFormat* format) {
    auto* self = static_cast<NVidiaH264Decoder*>(user);
    int32_t answer = format ? self->onSequence(*format) : 0;
    if (answer == 0)
        self->m_hasFailed = true;
    return answer;
}

int32_t NVidiaH264Decoder::decodeCallback(void* user, const ZNVPictureParams* picture) {
    auto* self = static_cast<NVidiaH264Decoder*>(user);
    int32_t answer = picture ? self->onDecode(*picture) : 0;
    if (answer == 0)
        self->m_hasFailed = true;
    return answer;
}

int32_t NVidiaH264Decoder::displayCallback(void* user, const ZNVDisplayInfo* info) {
    auto* self = static_cast<NVidiaH264Decoder*>(user);
    int32_t answer = info ? self->onDisplay(*info) : 0;
    if (answer == 0)
        self->m_hasFailed = true;
    return answer;
}

void NVidiaH264Decoder::teardownDecoderLocked() {
    if (m_textureResource)
        (void)Z_NV_CHECK("cuGraphicsUnregisterResource", m_runtime->cuGraphicsUnregisterResource(m_textureResource));
    m_textureResource = nullptr;
    m_texture = nullptr;
    if (m_decoder)
        (void)Z_NV_CHECK("cuvidDestroyDecoder", m_runtime->cuvidDestroyDecoder(m_decoder));
    m_decoder = nullptr;
    if (m_contextLock)
        (void)Z_NV_CHECK("cuvidCtxLockDestroy", m_runtime->cuvidCtxLockDestroy(m_contextLock));
    m_contextLock = nullptr;
}

int32_t NVidiaH264Decoder::onSequence(const ZNVVideoFormat& format) {
    ZLog(kTag, this, kZLogDebug, "video sequence:\n\tcoded size [%ux%u]\n\tdisplay area [(%d,%d) %dx%d].", format.codedWidth,
         format.codedHeight, format.displayLeft, format.displayTop, format.displayRight - format.displayLeft,
         format.displayBottom - format.displayTop);
    if (format.codec != kZNVCodecH264 || format.chromaFormat != kZNVChroma420)
        return 0;
    // A new sequence replaces the decoder and texture of the one before.
    teardownDecoderLocked();
    m_isSurfaceBusy.fill(false);
    if (!Z_NV_CHECK("cuCtxPushCurrent", m_runtime->cuCtxPushCurrent(m_context)))
        return 0;
    ZNVDecoderParams params;
    params.codedWidth = format.codedWidth;
    params.codedHeight = format.codedHeight;
    params.decodeSurfaces = kDecodeSurfaces;
    params.targetWidth = format.codedWidth;
    params.targetHeight = format.codedHeight;
    params.outputSurfaces = 1;
    bool isCreated = Z_NV_CHECK("cuvidCtxLockCreate", m_runtime->cuvidCtxLockCreate(m_context, &m_contextLock));
    if (isCreated) {
        params.contextLock = m_contextLock;
        isCreated = Z_NV_CHECK("cuvidCreateDecoder", m_runtime->cuvidCreateDecoder(params, &m_decoder));
    }
    bool isPopped = Z_NV_CHECK("cuCtxPopCurrent", m_runtime->cuCtxPopCurrent());
    if (!isCreated || !isPopped)
        return 0;
    m_codedWidth = format.codedWidth;
    m_codedHeight = format.codedHeight;

    // The luma rows of the expected picture, then the chroma rows, which the
    // copy places after all coded luma rows.
    uint64_t rows = uint64_t{static_cast<uint32_t>(m_expectedHeight)} / 2 + m_codedHeight;
    if (rows > INT32_MAX)
        return 0;
    ZGPUTextureDesc desc;
    desc.width = m_expectedWidth;
    desc.height = static_cast<int32_t>(rows);
    desc.format = kZGPUFormatR8UNorm;
    desc.usage = kZGPUUsageDefault;
    desc.bindFlags = kZGPUBindShaderResource;
    desc.miscFlags = kZGPUMiscShared;
    int32_t hr = m_runtime->createTexture(m_d3dDevice.get(), desc, m_texture);
    if (hr != 0 || !m_texture) {
        ZLog(kTag, this, kZLogWarn, "failed to create texture with error 0x%x.", hr);
        m_texture = nullptr;
        return 0;
    }
    if (!Z_NV_CHECK("cuGraphicsD3D11RegisterResource",
                    m_runtime->cuGraphicsD3D11RegisterResource(m_texture.get(), &m_textureResource)))
        return 0;
    if (!Z_NV_CHECK("cuGraphicsResourceSetMapFlags",
                    m_runtime->cuGraphicsResourceSetMapFlags(m_textureResource, kMapWriteDiscard)))
        return 0;
    return 1;
}

int32_t NVidiaH264Decoder::onDecode(const ZNVPictureParams& picture) {
    if (picture.pictureIndex < 0 || picture.pictureIndex >= kDecodeSurfaces || !m_decoder)
        return 0;
    auto index = static_cast<size_t>(picture.pictureIndex);
    // The surface is freed when its picture is shown, possibly by a write on
    // another thread; the lock is let go between looks.
    for (int step = 0; m_isSurfaceBusy[index] && step < kSurfaceWaitSteps; ++step) {
        m_lock->unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_lock->lock();
    }
    if (m_isSurfaceBusy[index]) {
        ZLog(kTag, this, kZLogWarn, "decoding surface is busy.");
        return 0;
    }
    m_isSurfaceBusy[index] = true;
    if (!Z_NV_CHECK("cuvidDecodePicture", m_runtime->cuvidDecodePicture(m_decoder, picture)))
        return 0;
    return 1;
}

int32_t NVidiaH264Decoder::onDisplay(const ZNVDisplayInfo& info) {
    if (info.pictureIndex < 0 || info.pictureIndex >= kDecodeSurfaces || !m_decoder || !m_texture)
        return 0;
    m_isSurfaceBusy[static_cast<size_t>(info.pictureIndex)] = false;
    if (!Z_NV_CHECK("cuCtxPushCurrent", m_runtime->cuCtxPushCurrent(m_context)))
        return 0;
    uint64_t device = 0;
    uint32_t pitch = 0;
    bool isCopied = false;
    if (Z_NV_CHECK("cuvidMapVideoFrame", m_runtime->cuvidMapVideoFrame(m_decoder, info.pictureIndex, &device, &pitch))) {
        if (pitch == 0 || device == 0) {
            ZLog(kTag, this, kZLogWarn, "mapped video frame has bad pitch (%u) or device ptr (%u).", pitch,
                 static_cast<uint32_t>(device));
        } else if (Z_NV_CHECK("cuGraphicsMapResources", m_runtime->cuGraphicsMapResources(m_textureResource))) {
            ZNVHandle array = nullptr;
            if (Z_NV_CHECK("cuGraphicsSubResourceGetMappedArray",
                           m_runtime->cuGraphicsSubResourceGetMappedArray(m_textureResource, &array))) {
                ZNVCopy2D copy;
                copy.sourceDevice = device;
                copy.sourcePitch = pitch;
                copy.destinationArray = array;
                copy.widthBytes = static_cast<uint32_t>(m_expectedWidth);
                copy.rows = uint64_t{static_cast<uint32_t>(m_expectedHeight)} / 2 + m_codedHeight;
                isCopied = Z_NV_CHECK("cuMemcpy2D", m_runtime->cuMemcpy2D(copy));
            }
            if (!Z_NV_CHECK("cuGraphicsUnmapResources", m_runtime->cuGraphicsUnmapResources(m_textureResource)))
                isCopied = false;
        }
        if (!Z_NV_CHECK("cuvidUnmapVideoFrame", m_runtime->cuvidUnmapVideoFrame(m_decoder, device)))
            isCopied = false;
    }
    if (!Z_NV_CHECK("cuCtxPopCurrent", m_runtime->cuCtxPopCurrent()) || !isCopied)
        return 0;

    ZRef<ZObject> copy = m_outputType->mutableCopy();
    ZMutableMediaType* type = ZConformsTo<ZMutableMediaType>(copy.get());
    if (!type || type->setIntForKey(kZMediaTypeWidth, m_expectedWidth).failed() ||
        type->setIntForKey(kZMediaTypeHeight, m_expectedHeight).failed() ||
        type->setIntForKey(kZMediaTypeDecodedUVRow, static_cast<int32_t>(m_codedHeight)).failed())
        return 0;
    ZRef<ZMediaSampleBufferD3D11> buffer = ZMediaSampleBufferD3D11::initWithTexture(m_texture.get());
    if (!buffer)
        return 0;
    ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBuffer(
        type, buffer.get(), kZMediaSampleHasTimestamp, static_cast<double>(info.timestamp) / kTimestampScale, nullptr);
    if (!sample || m_output->addObject(sample.get()).failed())
        return 0;
    return 1;
}
