#include "ArborMedia/ScreenEncoder/ProgressiveEncoder.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Compression/ZGZipStream.h"
#include "ArborFoundation/Compression/ZZLibHelper.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ScreenEncoder/ZScreenEncoderFrame.h"

Z_DEFINE_CLASS_NAME(ProgressiveEncoder);

namespace {

constexpr char kTag[] = "ProgressiveEncoder";
constexpr int64_t kBlockSize = 8;
constexpr int64_t kFramesPerSecond = 60;
// Record positions and sizes are 16-bit: larger frames cannot be described.
constexpr int64_t kMaxSide = 65535;

void putUInt16(ZMediaSampleBuffer& out, int64_t value, bool& isOK) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    isOK = isOK && out.appendBytes(bytes, 2).ok();
}

}  // namespace

ProgressiveEncoder::ProgressiveEncoder() {
    ZLog(kTag, this, kZLogDebug, "ProgressiveEncoder::PEncoder %p", static_cast<void*>(this));
    m_payload = ZMutableData::data();
    if (m_payload)
        m_payloadStream = ZDataOutputStream::streamWithData(m_payload.get());
}

ProgressiveEncoder::~ProgressiveEncoder() {
    ZLog(kTag, this, kZLogDebug, "ProgressiveEncoder::~PEncoder %p", static_cast<void*>(this));
}

ZRef<ProgressiveEncoder> ProgressiveEncoder::create() { return ZRef<ProgressiveEncoder>(new ProgressiveEncoder()); }

void* ProgressiveEncoder::conformsTo(ZClassName name) {
    if (name == ZMediaTransform::VideoEncoder::kClassName)
        return static_cast<ZMediaTransform*>(this);
    return ZConformsToChain<ProgressiveEncoder, ZMediaTransform, MEncoderRateControl, MTLPEncoderFrameInfo>(this,
                                                                                                          name);
}

ZResult ProgressiveEncoder::setSourceType(ZMediaType* type) {
    if (!type || (type->subtype() != kZMediaTypeRGBA && type->subtype() != kZMediaTypeRGB565LE))
        return kZErrFail;
    if (type->subtype() != m_inputSubtype) {
        // Blocks waiting for refinement were sent from the other format:
        // send the whole picture again in the new one.
        std::fill(m_grid.begin(), m_grid.end(), kBlockNeedsBase);
        m_inputSubtype = type->subtype();
    }
    return kZOK;
}

ZRef<ZMediaSample> ProgressiveEncoder::readSample() { return readSampleWithSweepFlag(nullptr); }

ZRef<ZMediaSample> ProgressiveEncoder::readSampleWithSweepFlag(bool* outSweep) {
    if (outSweep)
        *outSweep = m_isSweep;
    m_outputBuffer.reset();
    return std::move(m_pendingOutput);
}

ZRef<ZArray> ProgressiveEncoder::outputTypes() {
    return ZArray::arrayWithObject(ZMediaType::videoTypeWithSubtype(kZMediaTypeFormatTLPProgressive).get());
}

ZRef<ZMediaType> ProgressiveEncoder::outputType() {
    return ZMediaType::videoTypeWithSubtype(kZMediaTypeFormatTLPProgressive);
}

ZResult ProgressiveEncoder::setOutputType(ZMediaType* type) {
    return type && type->subtype() == kZMediaTypeFormatTLPProgressive ? ZResult(kZOK) : ZResult(kZErrFail);
}

int64_t ProgressiveEncoder::bitrate() { return m_rate; }

ZResult ProgressiveEncoder::setBitrate(int64_t bytesPerSecond) {
    m_rate = bytesPerSecond;
    return kZOK;
}

bool ProgressiveEncoder::hasPendingTiles() {
    return std::any_of(m_grid.begin(), m_grid.end(), [](uint8_t state) { return state != kBlockClean; });
}

uint8_t ProgressiveEncoder::blockState(int64_t column, int64_t row) const {
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows)
        return kBlockClean;
    return m_grid[static_cast<size_t>(row * m_columns + column)];
}

ZResult ProgressiveEncoder::writeSample(ZMediaSample* sample, uint64_t options) {
    (void)options;  // every sample is coded the same way
    if (!sample)
        return kZErrInvalidArguments;
    ZRef<ZObject> attachment = sample->attachmentForKey(kZMediaSampleAttachmentRects);
    const ZSampleInfoRects* rects = attachment ? ZConformsTo<ZSampleInfoRects>(attachment.get()) : nullptr;
    const ZScreenEncoderFrame frame(sample, m_inputSubtype == kZMediaTypeRGB565LE ? 2 : 4);
    int64_t width = frame.width();
    int64_t height = frame.height();
    if (width > kMaxSide || height > kMaxSide) {
        ZLog(kTag, this, kZLogDebug, "frame too large: %lld x %lld", static_cast<long long>(width),
             static_cast<long long>(height));
        width = height = 0;
    }
    if (width != m_width || height != m_height) {
        ZLog(kTag, this, kZLogDebug, "resolution change");
        resize(width, height);
    } else if (rects) {
        markRects(*rects);
    }
    encodeFrame(frame, sample->timestamp(), m_rate / kFramesPerSecond);
    return kZOK;
}

void ProgressiveEncoder::resize(int64_t width, int64_t height) {
    m_width = width;
    m_height = height;
    m_columns = (width + kBlockSize - 1) / kBlockSize;
    m_rows = (height + kBlockSize - 1) / kBlockSize;
    if (m_columns == 0 || m_rows == 0)
        m_columns = m_rows = 0;
    m_grid.assign(static_cast<size_t>(m_columns * m_rows), kBlockNeedsBase);
    // The old positions may lie outside the new grid, all of which waits.
    m_baseCursor = Cursor{};
    m_refinementCursor = Cursor{};
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeFormatTLPProgressive);
    if (type && type->setIntForKey(kZMediaTypeWidth, static_cast<int32_t>(width)).ok() &&
        type->setIntForKey(kZMediaTypeHeight, static_cast<int32_t>(height)).ok())
        m_outputType = type;
    else
        m_outputType.reset();
}

void ProgressiveEncoder::markRects(const ZSampleInfoRects& rects) {
    for (const ZIntRect& changed : rects.rects()) {
        // Rectangles rounded to whole blocks may reach past the frame.
        const ZIntRect rect = ZScreenEncoderFrame::clip(changed, m_width, m_height);
        if (rect.width == 0 || rect.height == 0)
            continue;
        const int64_t lastColumn = (rect.x + rect.width + kBlockSize - 1) / kBlockSize;
        const int64_t lastRow = (rect.y + rect.height + kBlockSize - 1) / kBlockSize;
        for (int64_t row = rect.y / kBlockSize; row < lastRow; ++row)
            std::fill_n(m_grid.begin() + row * m_columns + rect.x / kBlockSize, lastColumn - rect.x / kBlockSize,
                        kBlockNeedsBase);
    }
}

void ProgressiveEncoder::encodeFrame(const ZScreenEncoderFrame& frame, double timestamp, int64_t budget) {
    m_isSweep = false;
    if (m_grid.empty())
        return;
    runPass(frame, kBlockNeedsBase, m_baseCursor, timestamp, budget);
    if (m_isTwoPass && static_cast<int64_t>(pendingLength()) < budget)
        runPass(frame, kBlockNeedsRefinement, m_refinementCursor, timestamp, budget);
}

uint64_t ProgressiveEncoder::pendingLength() const { return m_outputBuffer ? m_outputBuffer->length() : 0; }

void ProgressiveEncoder::advance(Cursor& cursor, int64_t blocks) const {
    cursor.column += blocks;
    if (cursor.column >= m_columns) {
        cursor.column = 0;
        if (++cursor.row >= m_rows)
            cursor.row = 0;
    }
}

void ProgressiveEncoder::runPass(const ZScreenEncoderFrame& frame, uint8_t state, Cursor& cursor, double timestamp,
                                 int64_t budget) {
    for (;;) {
        while (m_grid[static_cast<size_t>(cursor.row * m_columns + cursor.column)] != state) {
            advance(cursor, 1);
            if (cursor.column == 0 && cursor.row == 0) {
                m_isSweep = true;
                return;
            }
        }
        if (!m_pendingOutput) {
            ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(nullptr, 0, true);
            if (!buffer || !m_outputType)
                return;
            m_pendingOutput =
                ZMutableMediaSample::sampleWithBuffer(m_outputType.get(), buffer.get(), 0, timestamp);
            m_outputBuffer = buffer;
        }
        uint8_t* rowStates = &m_grid[static_cast<size_t>(cursor.row * m_columns)];
        int64_t run = 1;
        while (cursor.column + run < m_columns && rowStates[cursor.column + run] == state)
            ++run;
        if (!writeRecord(frame, state, cursor, run))
            return;
        const bool isExact = m_inputSubtype == kZMediaTypeRGB565LE || !m_isTwoPass;
        const uint8_t next = state == kBlockNeedsBase && !isExact ? kBlockNeedsRefinement : kBlockClean;
        std::fill_n(rowStates + cursor.column, run, next);
        advance(cursor, run);
        if (static_cast<int64_t>(pendingLength()) > budget)
            return;
    }
}

bool ProgressiveEncoder::writeRecord(const ZScreenEncoderFrame& frame, uint8_t state, const Cursor& cursor,
                                     int64_t run) {
    const int64_t x = cursor.column * kBlockSize;
    const int64_t y = cursor.row * kBlockSize;
    const int64_t width = std::min(run * kBlockSize, m_width - x);
    const int64_t height = std::min(kBlockSize, m_height - y);
    if (state == kBlockNeedsBase)
        convertBase(frame, x, y, width, height);
    else
        convertRefinement(frame, x, y, width, height);
    compressScratch();

    ZMediaSampleBuffer& out = *m_outputBuffer;
    const uint64_t start = out.length();
    bool isOK = true;
    putUInt16(out, x, isOK);
    putUInt16(out, y, isOK);
    putUInt16(out, width, isOK);
    putUInt16(out, height, isOK);
    const uint32_t length = m_payload ? static_cast<uint32_t>(m_payload->length()) : 0;
    const uint8_t head[5] = {state == kBlockNeedsBase ? kLayerBase : kLayerRefinement, static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 24)};
    isOK = isOK && out.appendBytes(head, sizeof head).ok();
    if (length)
        isOK = isOK && out.appendBytes(m_payload->bytes(), length).ok();
    if (!isOK) {
        // Memory ran short: keep the sample free of a cut record. Shrinking
        // cannot fail.
        (void)out.setLength(start);
    }
    return isOK;
}

void ProgressiveEncoder::convertBase(const ZScreenEncoderFrame& frame, int64_t x, int64_t y, int64_t width,
                                     int64_t height) {
    const size_t rowBytes = static_cast<size_t>(width) * 2;
    m_scratch.assign(rowBytes * static_cast<size_t>(height), 0);
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t* source = frame.row(y + r);
        if (!source)
            break;  // rows the buffer does not hold stay 0
        uint8_t* target = &m_scratch[static_cast<size_t>(r) * rowBytes];
        if (m_inputSubtype == kZMediaTypeRGB565LE) {
            std::memcpy(target, source + x * 2, rowBytes);
            continue;
        }
        const uint8_t* p = source + x * 4;
        for (int64_t c = 0; c < width; ++c, p += 4, target += 2) {
            const uint16_t value = static_cast<uint16_t>(((p[2] & 0xF8) << 8) | ((p[1] & 0xFC) << 3) | (p[0] >> 3));
            target[0] = static_cast<uint8_t>(value);
            target[1] = static_cast<uint8_t>(value >> 8);
        }
    }
}

void ProgressiveEncoder::convertRefinement(const ZScreenEncoderFrame& frame, int64_t x, int64_t y, int64_t width,
                                           int64_t height) {
    const size_t rowBytes = static_cast<size_t>(width);
    m_scratch.assign(rowBytes * static_cast<size_t>(height), 0);
    // Only 32-bit input reaches the refinement state.
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t* source = frame.row(y + r);
        if (!source)
            break;
        uint8_t* target = &m_scratch[static_cast<size_t>(r) * rowBytes];
        const uint8_t* p = source + x * 4;
        for (int64_t c = 0; c < width; ++c, p += 4)
            target[c] = static_cast<uint8_t>(((p[2] & 7) << 5) | ((p[1] & 3) << 3) | (p[0] & 7));
    }
}

void ProgressiveEncoder::compressScratch() {
    if (!m_payload || !m_payloadStream)
        return;
    // Clearing to nothing cannot fail.
    (void)m_payload->setLength(0);
    if (!m_compressor) {
        // One zlib stream for the encoder's life: the receiver keeps one
        // inflater for all payloads.
        m_compressor = ZGZipStream::initWithMode(kZZLibModeZlib);
        if (!m_compressor)
            return;
        (void)m_compressor->setCompressionLevel(1);  // these setters always answer kZOK
        (void)m_compressor->setSyncFlush(true);
        (void)m_compressor->setOutputStream(m_payloadStream.get());
    }
    // A failure leaves in the payload whatever deflate handed out; the record
    // is written all the same.
    if (m_compressor->write(m_scratch.data(), m_scratch.size()).failed()) {
        ZLog(kTag, this, kZLogWarn, "compression failed");
        return;
    }
    if (m_compressor->flush().failed())
        ZLog(kTag, this, kZLogWarn, "compression flush failed");
}
