#include "ArborMedia/ZVS/TLPZVSEncoder.h"

#include <algorithm>
#include <new>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/System/ZCPUInfo.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ZVS/ZVSBitWriter.h"
#include "ArborMedia/ZVS/ZVSForwardDCT.h"
#include "ArborMedia/ZVS/ZVSOpenCL.h"
#include "ArborMedia/ZVS/ZVSTables.h"
#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "ArborMedia/ZVS/ZVSTileWriter.h"
#include "ArborMedia/ZVS/ZVSWorkers.h"

Z_DEFINE_CLASS_NAME(TLPZVSEncoder);

// Registered in ZVideoEncoderOrder, which fixes the order of the chain.

namespace {

constexpr char kTag[] = "ZVSEncoder";

// Pass size base of each quality level; the factor entry is 1 at every level.
constexpr int32_t kPassSizeBase[10] = {2, 3, 4, 6, 8, 10, 13, 15, 32, 64};
constexpr int32_t kFactorEntry[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The largest frame side the stream's 16-bit area size can carry.
constexpr int32_t kMaxSide = 65535;

}  // namespace

TLPZVSEncoder::TLPZVSEncoder() {
    ZLog(kTag, this, kZLogDebug, "init.");
    m_isOpenCLLoaded = ZVSOpenCL::loadOpenCL().ok();
}

TLPZVSEncoder::~TLPZVSEncoder() {
    ZLog(kTag, this, kZLogDebug, "fini.");
    if (m_workers)
        m_workers->stop();
    if (m_previousSample)
        unlockBuffer(m_previousSample.get());
}

ZRef<TLPZVSEncoder> TLPZVSEncoder::create() { return ZRef<TLPZVSEncoder>(new TLPZVSEncoder()); }

void* TLPZVSEncoder::conformsTo(ZClassName name) {
    if (name == ZMediaTransform::VideoEncoder::kClassName)
        return static_cast<ZMediaTransform*>(this);
    return ZConformsToChain<TLPZVSEncoder, ZMediaTransform, MEncoderQualityControl, MTLPEncoderFrameInfo,
                            MTLPEncoderQualityMode, MTLPEncoderOpenCL>(this, name);
}

ZRef<ZString> TLPZVSEncoder::codecName() const { return ZString::constant("ZVS"); }

ZResult TLPZVSEncoder::setSourceType(ZMediaType* type) {
    if (!type || type->majorType() != kZMediaMajorTypeVideo)
        return kZErrFail;
    return type->subtype() == kZMediaTypeRGBA || type->subtype() == kZMediaTypeRGBX ? ZResult(kZOK)
                                                                                     : ZResult(kZErrFail);
}

ZRef<ZMediaSample> TLPZVSEncoder::readSample() { return std::move(m_pendingOutput); }

ZRef<ZArray> TLPZVSEncoder::outputTypes() {
    ZRef<ZMediaType> type = ZMediaType::videoTypeWithSubtype(kZMediaTypeFormatZVS);
    return ZArray::arrayWithObject(type.get());
}

ZRef<ZMediaType> TLPZVSEncoder::outputType() { return ZRef<ZMediaType>(); }

ZResult TLPZVSEncoder::setOutputType(ZMediaType* type) {
    return type && type->subtype() == kZMediaTypeFormatZVS ? ZResult(kZOK) : ZResult(kZErrFail);
}

double TLPZVSEncoder::quality() { return m_currentQualityIndex / 10.0; }

ZResult TLPZVSEncoder::setQuality(double quality) {
    int32_t level = 9;
    if (m_qualityMode != 1) {
        ZLog(kTag, this, kZLogDebug, "setting quality to %f.", quality);
        const double scaled = (quality - 0.5) * 2 * 10;
        // Clamp before the conversion so that no value overflows it.
        level = static_cast<int32_t>(std::clamp(scaled, 0.0, 9.0));
    }
    ZResult result = applyQualityLevel(level);
    if (result.failed())
        return result;
    return kZOK;
}

bool TLPZVSEncoder::hasPendingTiles() {
    if (!m_isInitialised)
        return false;
    return std::any_of(m_rowPending.get(), m_rowPending.get() + m_rows, [](bool pending) { return pending; });
}

void TLPZVSEncoder::setQualityMode(int32_t mode) {
    ZLog(kTag, this, kZLogDebug, "setting quality mode to: %d.", mode);
    m_qualityMode = mode;
    if (mode == 1) {
        // A failure keeps the old level; the next setQuality tries again.
        (void)applyQualityLevel(9);
    }
}

int32_t TLPZVSEncoder::preferredInputSubtype() { return kZMediaTypeRGBA; }

bool TLPZVSEncoder::isOpenCLAvailable() {
    // Only a capture source that describes its graphics adapter can hand
    // frames to the device; without one the runtime is not probed at all (a
    // probe loads the driver, which stays mapped for the rest of the process).
    if (!m_adapterInfo) {
        ZLog(kTag, this, kZLogDebug, "no adapter info.");
        return false;
    }
    return m_isOpenCLLoaded && ZVSOpenCL::isOpenCLAvailable();
}

bool TLPZVSEncoder::isOpenCLActive() const { return m_openCL && m_openCL->isActive(); }

void TLPZVSEncoder::disableOpenCL() {
    m_shouldUseOpenCL = false;
    m_openCL.reset();
}

bool TLPZVSEncoder::shouldUseOpenCL() { return m_shouldUseOpenCL; }

void TLPZVSEncoder::setShouldUseOpenCL(bool shouldUse) {
    ZLog(kTag, this, kZLogDebug, "setting shouldUseOpenCL to %d.", shouldUse ? 1 : 0);
    m_shouldUseOpenCL = shouldUse;
}

void TLPZVSEncoder::setAdapterInfo(MObject* adapterInfo) {
    m_adapterInfo = adapterInfo ? ZRef<ZObject>(adapterInfo->object()) : ZRef<ZObject>();
}

const ZVSTileRecord* TLPZVSEncoder::tile(int32_t column, int32_t row) const {
    if (!m_isInitialised || column < 0 || row < 0 || column >= m_cols || row >= m_rows)
        return nullptr;
    return &m_tiles[static_cast<size_t>(row) * m_cols + column];
}

ZResult TLPZVSEncoder::initWithSize(int32_t width, int32_t height) {
    ZLog(kTag, this, kZLogInfo, "initializing (%d x %d).", width, height);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return kZErrInvalidArguments;
    ZRef<ZCPUInfo> cpu = ZCPUInfo::sharedInfo();
    if (!cpu || !cpu->hasSSE2()) {
        ZLog(kTag, this, kZLogWarn, "no available optimizations.");
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogDebug, "optimizations: SSE2.");
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeFormatZVS);
    Z_RETURN_IF_FAILED(type->setIntForKey(kZMediaTypeWidth, width));
    Z_RETURN_IF_FAILED(type->setIntForKey(kZMediaTypeHeight, height));
    m_outputType = type;
    m_width = width;
    m_height = height;
    m_cols = (width + 7) / 8;
    m_rows = (height + 7) / 8;
    const size_t tileCount = static_cast<size_t>(m_cols) * m_rows;
    m_tiles.assign(tileCount, ZVSTileRecord{});
    m_areRecordsMaybeDirty = true;  // every record starts dirty
    m_mayHaveUnsentFirstPasses = true;
    m_coefficients.reset(new (std::nothrow) int16_t[tileCount * 192]);
    if (!m_coefficients)
        return kZErrFail;
    for (size_t i = 0; i < tileCount; ++i)
        m_tiles[i].coefficients = m_coefficients.get() + 192 * i;
    m_rowPending = std::make_unique<bool[]>(static_cast<size_t>(m_rows));
    m_cache = std::make_unique<ZVSTileCache>();
    if (!m_cache->hasMemory()) {
        m_cache.reset();
        return kZErrFail;
    }
    m_writer = std::make_unique<ZVSTileWriter>();
    m_bits = std::make_unique<ZVSBitWriter>();
    m_dct = std::make_unique<ZVSForwardDCT>(m_allowsVectorCode);
    ZLog(kTag, this, kZLogDebug, "tiles size %d x %d.", m_cols, m_rows);
    m_isInitialised = true;
    ZLog(kTag, this, kZLogDebug, "initialization done.");
    m_currentQualityIndex = -1;
    m_quantFactor = 0;
    Z_RETURN_IF_FAILED(applyQualityLevel(m_qualityIndex));
    if (m_shouldUseOpenCL) {
        m_openCL = std::make_unique<ZVSOpenCL>(this);
        if (m_openCL->init(m_cols, m_rows).failed()) {
            // The grid is ready: the next frame runs on the CPU.
            ZLog(kTag, this, kZLogInfo, "OpenCL initialization failed.");
            m_openCL.reset();
            return kTLPZVSErrOpenCL;
        }
        ZLog(kTag, this, kZLogInfo, "OpenCL encoder initialized.");
        // Uploads the divisors to the device.
        if (setQuantFactor(m_quantFactor, /*isForced=*/true).failed()) {
            m_openCL.reset();
            return kTLPZVSErrOpenCL;
        }
    }
    return kZOK;
}

ZResult TLPZVSEncoder::applyQualityLevel(int32_t level) {
    if (!m_isInitialised) {
        m_qualityIndex = level;
        return kZOK;
    }
    if (level == m_currentQualityIndex)
        return kZOK;
    ZLog(kTag, this, kZLogDebug, "changing quality to %d.", level);
    const int32_t factor = m_qualityMode == 1 ? kFactorEntry[level] : kFactorEntry[level] * 8;
    Z_RETURN_IF_FAILED(setQuantFactor(factor, /*isForced=*/false));
    m_passSizeBase = kPassSizeBase[level];
    m_currentQualityIndex = level;
    m_qualityIndex = level;
    return kZOK;
}

ZResult TLPZVSEncoder::setQuantFactor(int32_t factor, bool isForced) {
    if (!m_isInitialised)
        return kZErrNotReady;
    // The stream's field holds 6 bits; the levels use 1 and 8.
    if (factor < 1 || factor > 63)
        return kZErrInvalidArguments;
    if (factor == m_quantFactor && !isForced)
        return kZOK;
    ZLog(kTag, this, kZLogDebug, "changing quant factor from %d to %d (isForced %d).", m_quantFactor, factor, isForced ? 1 : 0);
    uint16_t luminance[64];
    uint16_t chrominance[64];
    ZVSBuildDivisors(factor, luminance, chrominance);
    // The CPU's reciprocals are kept on the device path too, so that a
    // fall back to the CPU finds them ready.
    ZLog(kTag, this, kZLogDebug, "computing reciprocal table.");
    m_dct->setDivisors(luminance, chrominance);
    if (isOpenCLActive() && m_openCL->uploadDivisors(luminance, chrominance).failed())
        return kZErrFail;
    // A finer factor re-encodes every tile. Coefficients are quantised once,
    // when a tile is classified, and the receiver reads every pass with the
    // factor in force: a tile still being refined would get its remaining
    // coefficients at the old factor, read with the new one. So any change
    // while refinement is pending re-encodes every tile as well.
    if (factor < m_quantFactor || (factor != m_quantFactor && hasPendingTiles()))
        m_isForceRefresh = true;
    m_quantFactor = factor;
    m_isQuantFactorChanged = true;
    return kZOK;
}

ZResult TLPZVSEncoder::writeSample(ZMediaSample* sample, uint64_t options) {
    (void)options;  // every frame is encoded the same way
    if (!sample || !sample->type())
        return kZErrInvalidArguments;
    ZRef<ZObject> attachment = sample->attachmentForKey(kZMediaSampleAttachmentRects);
    const ZSampleInfoRects* rects = attachment ? ZConformsTo<ZSampleInfoRects>(attachment.get()) : nullptr;
    // Checked on every frame: a sample that cannot be shared never reaches
    // the device.
    if ((!m_isInitialised && m_shouldUseOpenCL) || isOpenCLActive()) {
        if (!ZVSOpenCL::canShareSample(sample)) {
            ZLog(kTag, this, kZLogDebug, "sample not supports OpenCL sharing, disabling OpenCL.");
            disableOpenCL();
            return kTLPZVSErrOpenCL;
        }
    }
    if (!m_isInitialised) {
        if (!rects) {
            ZLog(kTag, this, kZLogDebug, "idle frame but not initialized yet, do nothing.");
            return kZOK;
        }
        Z_RETURN_IF_FAILED(initWithSize(sample->type()->intForKey(kZMediaTypeWidth),
                                        sample->type()->intForKey(kZMediaTypeHeight)));
    }
    return encodeFrame(sample, rects);
}

ZResult TLPZVSEncoder::encodeFrame(ZMediaSample* sample, const ZSampleInfoRects* rects) {
    // Check the capture's sample before any state changes, so a bad one
    // fails the frame and leaves the grid as it was. The device reads the
    // texture itself.
    const bool isOnDevice = isOpenCLActive();
    if (isOnDevice) {
        const ZMediaType* type = sample->type();
        if (type->intForKey(kZMediaTypeWidth) != m_width || type->intForKey(kZMediaTypeHeight) != m_height)
            return kZErrInvalidArguments;
    }
    Pixels current;
    if (!isOnDevice)
        Z_RETURN_IF_FAILED(pixelsOf(sample, current));
    Pixels previous;
    const bool hasPrevious = !isOnDevice && m_previousSample && pixelsOf(m_previousSample.get(), previous).ok();
    // The capture hands a still screen over again at its polling rate with
    // the whole frame as its rectangle; the picture coded last needs no
    // second look.
    const bool isSame = isSamePicture(sample);

    m_cache->clearCounters();
    ZVSBitWriter& out = *m_bits;
    out.clear();
    m_boxLeft = m_boxTop = m_boxRight = m_boxBottom = 0;
    m_dirtyRanges.clear();
    if (m_isForceRefresh) {
        // The cache is emptied before the header so this very frame announces
        // it: its tiles already fill the emptied cache from slot 0.
        ZLog(kTag, this, kZLogDebug, "should invalidate fb.");
        m_cache->reset();
        markAllDirty();
    } else if (rects && !isSame) {
        markDirtyRects(rects);
    }
    const ZVSTileGrid grid{m_tiles.data(), m_cols, m_rows, m_width, m_height, m_rowPending.get()};
    // Classified before the header is written, so that a device failure
    // leaves the header's announcements to the next frame.
    if (m_boxRight > m_boxLeft && m_boxBottom > m_boxTop) {
        if (isOnDevice) {
            applyDirtyRanges();
            m_mayHaveUnsentFirstPasses = true;
            Z_RETURN_IF_FAILED(classifyOnDevice(sample));
            ZVSTileWriter::updateRowPending(grid, m_boxTop, m_boxBottom);
        } else {
            // The box's rows have their flags; other rows change only
            // where they are pending.
            classifyDirtyTiles(current, hasPrevious ? &previous : nullptr);
            ZVSTileWriter::updateRowPending(grid, 0, 0);
        }
    }
    ZResult result = ZVSTileWriter::writeFrameHeader(out, m_isQuantFactorChanged, m_cache->takeResetPending(),
                                                     m_quantFactor);
    m_isQuantFactorChanged = false;
    if (result.failed()) {
        unlockBuffer(sample);
        return result;
    }
    result = m_writer->writeTileArea(out, grid, m_passSizeBase, *m_cache, m_workers.get());
    m_cache->completeWrites();  // the next frame may come on another thread
    if (result.ok()) {
        m_mayHaveUnsentFirstPasses = false;  // every pending tile had its pass
        ZVSTileWriter::updateRowPending(grid, 0, 0);  // writing only finishes tiles
        m_isForceRefresh = false;
        m_cache->updateSwitch(sample->timestamp());
        result = ZVSTileWriter::writeFrameEnd(out);
    }
    if (result.failed()) {
        unlockBuffer(sample);
        return ZCheckResult(result);
    }

    ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(out.bytes(), out.byteLength(), false);
    if (!buffer) {
        unlockBuffer(sample);
        return kZErrFail;
    }
    ZRef<ZMutableMediaSample> output =
        ZMutableMediaSample::sampleWithBuffer(m_outputType.get(), buffer.get(), 0, sample->timestamp());
    std::string engine = "\nOptimizations: SSE2";
    if (isOnDevice)
        engine = m_openCL->deviceName().empty() ? "[OpenCL]" : "[OpenCL]\nOpenCL device:" + m_openCL->deviceName();
    ZRef<ZString> debugInfo = ZString::stringWithFormat(
        "QMode: %d\nQLevel: %d\nQFactor: %d\n%s%s\n+CACHE\n+CACHE_DISABLING\n+OPENCL\n+CHECK_DIRTY", m_qualityMode,
        m_currentQualityIndex, m_quantFactor, m_cache->isEnabled() ? "[Cache]" : "", engine.c_str());
    if (debugInfo) {
        // The text only helps debugging; a frame without it is still whole.
        (void)output->setAttachment(kZMediaSampleAttachmentDebugInfo, debugInfo.get());
    }
    m_pendingOutput = output;
    ++m_frameCounter;
    // The same buffer again stays locked for this sample.
    if (m_previousSample && m_previousSample->buffer() != sample->buffer())
        unlockBuffer(m_previousSample.get());
    m_previousSample = ZRef<ZMediaSample>(sample);
    // Tiles comparable with the previous sample are comparable with the
    // same picture again.
    if (!isSame)
        markComparable(rects);
    return kZOK;
}

bool TLPZVSEncoder::isSamePicture(ZMediaSample* sample) const {
    if (!m_previousSample || !sample->buffer() || sample->buffer() != m_previousSample->buffer())
        return false;
    ZRef<ZObject> unchanged = sample->attachmentForKey(kZMediaSampleAttachmentUnchanged);
    const ZNumber* flag = ZConformsTo<ZNumber>(unchanged.get());
    return flag && flag->boolValue();
}

ZResult TLPZVSEncoder::classifyOnDevice(ZMediaSample* sample) {
    // Unchanged tiles are looked for only where the receiver has the
    // previous picture as it stands: never on the first frame, and never in
    // a refresh, which must resend every tile at the factor now in force.
    const bool checkPrevious = m_previousSample && m_frameCounter > 0 && !m_isForceRefresh;
    const ZResult result = m_openCL->runKernel(sample, m_previousSample.get(), checkPrevious, 8 * m_boxLeft,
                                               8 * m_boxTop, 8 * (m_boxRight - m_boxLeft),
                                               8 * (m_boxBottom - m_boxTop), m_width, m_height, m_tiles.data(), m_cols);
    if (result.ok())
        return kZOK;
    ZLog(kTag, this, kZLogInfo, "OpenCL processing failed, disabling.");
    disableOpenCL();
    return kTLPZVSErrOpenCL;
}
