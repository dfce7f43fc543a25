#include "ArborMedia/ScreenEncoder/ZScreenEncoderFrame.h"

#include <algorithm>

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"

ZScreenEncoderFrame::ZScreenEncoderFrame(ZMediaSample* sample, int32_t bytesPerPixel) {
    const ZMediaType* type = sample ? sample->type() : nullptr;
    if (!type)
        return;
    m_width = std::max<int64_t>(type->intForKey(kZMediaTypeWidth), 0);
    m_height = std::max<int64_t>(type->intForKey(kZMediaTypeHeight), 0);
    const int64_t rowBytes = m_width * bytesPerPixel;
    m_pitch = type->hasKey(kZMediaTypePitch) ? type->int64ForKey(kZMediaTypePitch) : rowBytes;
    ZMediaSampleBuffer* buffer = sample->buffer();
    // Rows may be padded but never overlap.
    if (!buffer || m_width == 0 || m_height == 0 || m_pitch < rowBytes)
        return;
    if (MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(buffer)) {
        if (locking->lock().failed())
            return;
        m_lockedBuffer.reset(buffer);
    }
    m_bytes = buffer->bytes();
    const uint64_t length = buffer->length();
    if (!m_bytes || length < static_cast<uint64_t>(rowBytes))
        return;
    // The last row needs its pixels only, not the padding after them.
    const uint64_t fullRows = (length - static_cast<uint64_t>(rowBytes)) / static_cast<uint64_t>(m_pitch) + 1;
    m_readableRows = static_cast<int64_t>(std::min<uint64_t>(fullRows, static_cast<uint64_t>(m_height)));
}

ZScreenEncoderFrame::~ZScreenEncoderFrame() {
    if (m_lockedBuffer) {
        if (MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(m_lockedBuffer.get()))
            locking->unlock();
    }
}

ZIntRect ZScreenEncoderFrame::clip(const ZIntRect& rect, int64_t width, int64_t height) {
    // Ends are computed without overflow: each side is clamped first.
    const auto span = [](int64_t origin, int64_t size, int64_t limit, int64_t& outOrigin, int64_t& outSize) {
        const int64_t start = std::clamp<int64_t>(origin, 0, limit);
        int64_t end = start;
        if (size > 0 && origin < limit)
            end = origin >= 0 ? origin + std::min(size, limit - origin) : std::clamp<int64_t>(size + origin, 0, limit);
        outOrigin = start;
        outSize = std::max<int64_t>(end - start, 0);
    };
    ZIntRect clipped;
    span(rect.x, rect.width, width, clipped.x, clipped.width);
    span(rect.y, rect.height, height, clipped.y, clipped.height);
    return clipped;
}
