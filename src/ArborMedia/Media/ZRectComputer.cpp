#include "ArborMedia/Media/ZRectComputer.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"

Z_DEFINE_CLASS_NAME(ZRectComputer);

namespace {

constexpr int64_t kBlock = 8;
constexpr int64_t kBytesPerPixel = 4;

}  // namespace

ZRectComputer::ZRectComputer() = default;

ZRectComputer::~ZRectComputer() = default;

ZRef<ZRectComputer> ZRectComputer::init() { return ZRef<ZRectComputer>(new ZRectComputer()); }

ZResult ZRectComputer::setCurrentFrame(ZMediaSampleBuffer* frame, int64_t width, int64_t height,
                                       int64_t bytesPerRow) {
    if (!frame || width < 0 || height < 0 || bytesPerRow < 0)
        return kZErrInvalidArguments;
    int64_t rowBytes, frameBytes;
    // Each row holds width pixels, and the buffer all height rows.
    if (__builtin_mul_overflow(width, kBytesPerPixel, &rowBytes) || bytesPerRow < rowBytes)
        return kZErrInvalidArguments;
    if (__builtin_mul_overflow(bytesPerRow, height, &frameBytes) || frame->length() < static_cast<uint64_t>(frameBytes))
        return kZErrInvalidArguments;
    if (height > 0 && width > 0 && !frame->bytes())
        return kZErrInvalidArguments;
    ZRef<ZMediaSampleBuffer> held(frame);
    std::lock_guard<std::mutex> guard(m_lock);
    // The earlier frame leaves in held and is released after the unlock.
    std::swap(m_currentFrame, held);
    m_width = width;
    m_height = height;
    m_bytesPerRow = bytesPerRow;
    return kZOK;
}

void ZRectComputer::compareBlocksLocked(int64_t columns, int64_t rows) {
    const uint8_t* current = m_currentFrame->bytes();
    const uint8_t* previous = m_previousFrame->bytes();
    const size_t rowBytes = static_cast<size_t>(m_width * kBytesPerPixel);
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t* blockRow = m_blockMap.data() + r * columns;
        int64_t unmarked = columns;
        // The last block row stops at the frame's bottom edge.
        const int64_t yEnd = std::min((r + 1) * kBlock, m_height);
        for (int64_t y = r * kBlock; y < yEnd && unmarked > 0; ++y) {
            const uint8_t* a = current + y * m_bytesPerRow;
            const uint8_t* b = previous + y * m_bytesPerRow;
            // Most rows are unchanged: one pass over the whole row settles them.
            if (memcmp(a, b, rowBytes) == 0)
                continue;
            for (int64_t j = 0; j < columns; ++j) {
                if (blockRow[j])
                    continue;
                // The last block column stops at the frame's right edge.
                const int64_t x0 = j * kBlock * kBytesPerPixel;
                const int64_t x1 = std::min((j + 1) * kBlock, m_width) * kBytesPerPixel;
                if (memcmp(a + x0, b + x0, static_cast<size_t>(x1 - x0)) != 0) {
                    blockRow[j] = 1;
                    --unmarked;
                }
            }
        }
    }
}

ZRef<ZRegion> ZRectComputer::changedRegion() {
    ZRef<ZRegion> region = ZRegion::region();
    if (!region)
        return nullptr;
    ZRef<ZMediaSampleBuffer> released;  // the frame given up, freed after the unlock
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_currentFrame)
        return region;
    const ZIntRect whole = {0, 0, m_width, m_height};
    const bool isNewGeometry =
        m_width != m_lastWidth || m_height != m_lastHeight || m_bytesPerRow != m_lastBytesPerRow;
    if (isNewGeometry || !m_previousFrame) {
        released = std::move(m_previousFrame);
        m_previousFrame = m_currentFrame;
        m_lastWidth = m_width;
        m_lastHeight = m_height;
        m_lastBytesPerRow = m_bytesPerRow;
        return region->unionRect(whole).ok() ? region : nullptr;
    }

    const int64_t columns = (m_width + kBlock - 1) / kBlock;
    const int64_t rows = (m_height + kBlock - 1) / kBlock;
    m_blockMap.assign(static_cast<size_t>(columns * rows), 0);
    // The same buffer as before has nothing new.
    if (m_currentFrame != m_previousFrame)
        compareBlocksLocked(columns, rows);

    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* blockRow = m_blockMap.data() + r * columns;
        for (int64_t k = 0; k < columns; ++k) {
            if (!blockRow[k])
                continue;
            int64_t m = k;
            while (m < columns && blockRow[m])
                ++m;
            if (region->unionRect({k * kBlock, r * kBlock, (m - k) * kBlock, kBlock}).failed())
                return nullptr;
            k = m;
        }
    }
    released = std::move(m_previousFrame);
    m_previousFrame = m_currentFrame;
    return region;
}

void* ZRectComputer::conformsTo(ZClassName name) { return ZConformsToChain<ZRectComputer, ZObject>(this, name); }
