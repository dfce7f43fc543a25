#include "ArborMedia/ScreenEncoder/TLPRLEEncoder.h"

#include <cstring>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ScreenEncoder/ZScreenEncoderFrame.h"

Z_DEFINE_CLASS_NAME(TLPRLEEncoder);

namespace {

constexpr char kTag[] = "TLPRLEEncoder";
constexpr int32_t kMaxRun = 127;

// Appends the packets of one rectangle (already inside the readable frame)
// to out.
class ZRLEPacketWriter {
public:
    ZRLEPacketWriter(const ZScreenEncoderFrame& frame, const ZIntRect& rect, bool isFourBytes,
                     std::vector<uint8_t>& out)
        : m_frame(frame), m_rect(rect), m_isFourBytes(isFourBytes), m_out(out) {}

    void write() {
        const int64_t n = m_rect.width * m_rect.height;
        int64_t i = 0;
        while (i < n) {
            int64_t repeat = 1;
            while (i + repeat < n && repeat < kMaxRun && isEqual(i + repeat, i))
                ++repeat;
            if (repeat >= 2) {
                m_out.push_back(static_cast<uint8_t>(repeat));
                putPixel(i);
                i += repeat;
                continue;
            }
            // A literal stops before a pair of equal neighbours, which starts
            // the next repeat.
            int64_t literal = 1;
            while (i + literal + 1 < n && literal < kMaxRun && !isEqual(i + literal, i + literal + 1))
                ++literal;
            m_out.push_back(static_cast<uint8_t>(256 - literal));
            for (int64_t k = 0; k < literal; ++k)
                putPixel(i + k);
            i += literal;
        }
    }

private:
    const uint8_t* pixel(int64_t k) const {
        return m_frame.row(m_rect.y + k / m_rect.width) + (m_rect.x + k % m_rect.width) * 4;
    }
    bool isEqual(int64_t a, int64_t b) const { return std::memcmp(pixel(a), pixel(b), 3) == 0; }
    void putPixel(int64_t k) {
        const uint8_t* p = pixel(k);
        if (m_isFourBytes) {
            m_out.insert(m_out.end(), {p[0], p[1], p[2], 255});
        } else {
            m_out.insert(m_out.end(), {p[2], p[1], p[0]});
        }
    }

    const ZScreenEncoderFrame& m_frame;
    const ZIntRect m_rect;
    const bool m_isFourBytes;
    std::vector<uint8_t>& m_out;
};

void putUInt16(std::vector<uint8_t>& out, int64_t value) {
    // Only the low 16 bits travel.
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

TLPRLEEncoder::TLPRLEEncoder() = default;

TLPRLEEncoder::~TLPRLEEncoder() = default;

ZRef<TLPRLEEncoder> TLPRLEEncoder::create() { return ZRef<TLPRLEEncoder>(new TLPRLEEncoder()); }

void* TLPRLEEncoder::conformsTo(ZClassName name) {
    if (name == kClassName)
        return this;
    if (name == ZMediaTransform::VideoEncoder::kClassName)
        return static_cast<ZMediaTransform*>(this);
    return ZMediaTransform::conformsTo(name);
}

ZResult TLPRLEEncoder::setSourceType(ZMediaType* type) {
    return type && type->subtype() == kZMediaTypeRGBA ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult TLPRLEEncoder::writeSample(ZMediaSample* sample, uint64_t options) {
    (void)options;  // every sample is coded the same way
    if (!sample)
        return kZErrInvalidArguments;
    ZRef<ZObject> attachment = sample->attachmentForKey(kZMediaSampleAttachmentRects);
    const ZSampleInfoRects* rects = attachment ? ZConformsTo<ZSampleInfoRects>(attachment.get()) : nullptr;
    const ZScreenEncoderFrame frame(sample, 4);

    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(m_outputSubtype);
    ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(nullptr, 0, true);
    if (!type || !buffer)
        return kZErrFail;
    Z_RETURN_IF_FAILED(type->setIntForKey(kZMediaTypeWidth, static_cast<int32_t>(frame.width())));
    Z_RETURN_IF_FAILED(type->setIntForKey(kZMediaTypeHeight, static_cast<int32_t>(frame.height())));

    // Pixels are read from the rows the buffer holds only.
    const int64_t width = frame.width();
    const int64_t rows = frame.readableRows();
    const bool isFourBytes = m_outputSubtype == kTLPRLESubtype4Bytes;
    std::vector<uint8_t> out;
    const ZIntRect whole{0, 0, width, frame.height()};
    const bool isWhole =
        !rects || rects->rects().empty() || (rects->rects().size() == 1 && rects->rects()[0] == whole);
    if (isWhole) {
        putUInt16(out, 0);
        const ZIntRect rect = ZScreenEncoderFrame::clip(whole, width, rows);
        putUInt16(out, rect.x);
        putUInt16(out, rect.y);
        putUInt16(out, rect.width);
        putUInt16(out, rect.height);
        ZRLEPacketWriter(frame, rect, isFourBytes, out).write();
    } else {
        putUInt16(out, static_cast<int64_t>(rects->rects().size()));
        for (const ZIntRect& changed : rects->rects()) {
            const size_t start = out.size();
            const ZIntRect rect = ZScreenEncoderFrame::clip(changed, width, rows);
            if (rect.width == 0 || rect.height == 0)
                ZLog(kTag, this, kZLogDebug, "empty rect %lld:%lld %lld:%lld", static_cast<long long>(changed.x),
                     static_cast<long long>(changed.y), static_cast<long long>(changed.width),
                     static_cast<long long>(changed.height));
            putUInt16(out, rect.x);
            putUInt16(out, rect.y);
            putUInt16(out, rect.width);
            putUInt16(out, rect.height);
            ZRLEPacketWriter(frame, rect, isFourBytes, out).write();
            ZLog(kTag, this, kZLogDebug, "encoding %d:%d %d:%d length %d", static_cast<int32_t>(rect.x),
                 static_cast<int32_t>(rect.y), static_cast<int32_t>(rect.width), static_cast<int32_t>(rect.height),
                 static_cast<int32_t>(out.size() - start));
        }
    }
    Z_RETURN_IF_FAILED(buffer->appendBytes(out.data(), out.size()));
    m_pendingOutput = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, sample->timestamp());
    m_outputBuffer = buffer;
    return kZOK;
}

ZRef<ZMediaSample> TLPRLEEncoder::readSample() {
    m_outputBuffer.reset();
    return std::move(m_pendingOutput);
}

ZRef<ZArray> TLPRLEEncoder::outputTypes() {
    return ZArray::arrayWithObjects({ZMediaType::videoTypeWithSubtype(kTLPRLESubtype4Bytes).get(),
                                     ZMediaType::videoTypeWithSubtype(kTLPRLESubtype3Bytes).get()});
}

ZRef<ZMediaType> TLPRLEEncoder::outputType() { return ZRef<ZMediaType>(); }

ZResult TLPRLEEncoder::setOutputType(ZMediaType* type) {
    if (!type || (type->subtype() != kTLPRLESubtype4Bytes && type->subtype() != kTLPRLESubtype3Bytes))
        return kZErrFail;
    m_outputSubtype = type->subtype();
    return kZOK;
}
