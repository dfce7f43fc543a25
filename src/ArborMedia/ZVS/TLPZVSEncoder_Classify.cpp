// Marking changed tiles and classifying them from the pixels.
#include <algorithm>
#include <cstring>

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ZVS/TLPZVSEncoder.h"
#include "ArborMedia/ZVS/ZVSForwardDCT.h"
#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"

namespace {

// A rectangle cut to the frame, right and bottom exclusive; false when
// nothing of it is inside. Wide arithmetic keeps any 64-bit input exact.
bool clipToFrame(const ZIntRect& rect, int32_t width, int32_t height, int32_t& x0, int32_t& y0, int32_t& x1,
                 int32_t& y1) {
    const __int128 left = std::max<__int128>(rect.x, 0);
    const __int128 top = std::max<__int128>(rect.y, 0);
    const __int128 right = std::min<__int128>(static_cast<__int128>(rect.x) + rect.width, width);
    const __int128 bottom = std::min<__int128>(static_cast<__int128>(rect.y) + rect.height, height);
    if (right <= left || bottom <= top)
        return false;
    x0 = static_cast<int32_t>(left);
    y0 = static_cast<int32_t>(top);
    x1 = static_cast<int32_t>(right);
    y1 = static_cast<int32_t>(bottom);
    return true;
}

}  // namespace

ZResult TLPZVSEncoder::pixelsOf(ZMediaSample* sample, Pixels& out) const {
    const ZMediaType* type = sample->type();
    // The size is fixed by the first sample.
    if (type->intForKey(kZMediaTypeWidth) != m_width || type->intForKey(kZMediaTypeHeight) != m_height)
        return kZErrInvalidArguments;
    if (type->subtype() == kZMediaTypeRGBA) {
        out.redOffset = 2;
        out.blueOffset = 0;
    } else if (type->subtype() == kZMediaTypeRGBX) {
        out.redOffset = 0;
        out.blueOffset = 2;
    } else {
        return kZErrInvalidArguments;
    }
    const int64_t rowBytes = static_cast<int64_t>(m_width) * 4;
    const int64_t pitch = type->hasKey(kZMediaTypePitch) ? type->int64ForKey(kZMediaTypePitch) : rowBytes;
    // Rows may be padded but never overlap.
    if (pitch < rowBytes)
        return kZErrInvalidArguments;
    ZMediaSampleBuffer* buffer = sample->buffer();
    if (!buffer)
        return kZErrInvalidArguments;
    if (MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(buffer))
        Z_RETURN_IF_FAILED(locking->lock());
    // The last row needs only its pixels, not the padding after them; pitch
    // and height are at most 2^31 and 65535, so the product cannot overflow.
    const uint64_t needed = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(m_height - 1) +
                            static_cast<uint64_t>(rowBytes);
    if (!buffer->bytes() || buffer->length() < needed) {
        if (MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(buffer))
            locking->unlock();
        return kZErrInvalidArguments;
    }
    out.bytes = buffer->bytes();
    out.stride = pitch;
    return kZOK;
}

void TLPZVSEncoder::unlockBuffer(ZMediaSample* sample) {
    if (sample->buffer()) {
        if (MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(sample->buffer()))
            locking->unlock();
    }
}

void TLPZVSEncoder::markDirtyRects(const ZSampleInfoRects* rects) {
    for (const ZIntRect& rect : rects->rects()) {
        int32_t x0, y0, x1, y1;
        if (!clipToFrame(rect, m_width, m_height, x0, y0, x1, y1))
            continue;
        const int32_t left = x0 / 8, top = y0 / 8, right = (x1 + 7) / 8, bottom = (y1 + 7) / 8;
        for (int32_t r = top; r < bottom; ++r)
            for (int32_t c = left; c < right; ++c)
                m_tiles[static_cast<size_t>(r) * m_cols + c].dirty = true;
        if (m_boxRight <= m_boxLeft || m_boxBottom <= m_boxTop) {
            m_boxLeft = left, m_boxTop = top, m_boxRight = right, m_boxBottom = bottom;
        } else {
            m_boxLeft = std::min(m_boxLeft, left), m_boxTop = std::min(m_boxTop, top);
            m_boxRight = std::max(m_boxRight, right), m_boxBottom = std::max(m_boxBottom, bottom);
        }
    }
}

void TLPZVSEncoder::markAllDirty() {
    for (ZVSTileRecord& tile : m_tiles)
        tile.dirty = true;
    m_boxLeft = 0, m_boxTop = 0, m_boxRight = m_cols, m_boxBottom = m_rows;
}

void TLPZVSEncoder::markComparable(const ZSampleInfoRects* rects) {
    for (ZVSTileRecord& tile : m_tiles)
        tile.comparable = false;
    if (!rects)
        return;
    // The tiles whose top-left pixel lies inside a rectangle.
    for (const ZIntRect& rect : rects->rects()) {
        int32_t x0, y0, x1, y1;
        if (!clipToFrame(rect, m_width, m_height, x0, y0, x1, y1))
            continue;
        for (int32_t r = (y0 + 7) / 8; r <= (y1 - 1) / 8; ++r)
            for (int32_t c = (x0 + 7) / 8; c <= (x1 - 1) / 8; ++c)
                m_tiles[static_cast<size_t>(r) * m_cols + c].comparable = true;
    }
}

void TLPZVSEncoder::classifyDirtyTiles(const Pixels& current, const Pixels* previous) {
    for (int32_t r = m_boxTop; r < m_boxBottom; ++r) {
        for (int32_t c = m_boxLeft; c < m_boxRight; ++c) {
            ZVSTileRecord& tile = m_tiles[static_cast<size_t>(r) * m_cols + c];
            if (!tile.dirty)
                continue;
            classifyTile(c, r, current, previous);
            tile.dirty = false;
        }
    }
}

void TLPZVSEncoder::classifyTile(int32_t column, int32_t row, const Pixels& current, const Pixels* previous) {
    ZVSTileRecord& tile = m_tiles[static_cast<size_t>(row) * m_cols + column];
    const int32_t visibleWidth = std::min(8, m_width - 8 * column);
    const int32_t visibleHeight = std::min(8, m_height - 8 * row);
    const bool isCacheOn = m_cache->isEnabled();
    bool isUnchanged = tile.comparable && previous;
    uint32_t s1 = 1, s2 = 0;
    // Colours as red, green, blue; 1 colour, 2 colours or many.
    uint8_t rgb[192];
    int32_t colourCount = 1;
    uint8_t masks[8] = {};
    uint8_t colourB[3] = {};
    for (int32_t y = 0; y < 8; ++y) {
        // Rows and columns past the frame repeat the last visible ones, so the
        // DCT never sees undefined samples.
        const int32_t sy = std::min(y, visibleHeight - 1);
        const uint8_t* line = current.bytes + (static_cast<int64_t>(8 * row + sy) * current.stride) + 32 * column;
        const uint8_t* oldLine = previous && isUnchanged
                                     ? previous->bytes + (static_cast<int64_t>(8 * row + sy) * previous->stride) +
                                           32 * column
                                     : nullptr;
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t sx = std::min(x, visibleWidth - 1);
            const uint8_t* p = line + 4 * sx;
            uint8_t* out = rgb + 3 * (8 * y + x);
            out[0] = p[current.redOffset];
            out[1] = p[1];
            out[2] = p[current.blueOffset];
            if (y >= visibleHeight || x >= visibleWidth)
                continue;
            if (isUnchanged) {
                const uint8_t* q = oldLine + 4 * sx;
                if (q[previous->redOffset] != out[0] || q[1] != out[1] || q[previous->blueOffset] != out[2]) {
                    isUnchanged = false;
                    oldLine = nullptr;
                }
            }
            if (isCacheOn) {
                s1 = (s1 + out[0]) % 65521;
                s2 = (s2 + s1) % 65521;
            }
            if (colourCount == 3 || (x == 0 && y == 0))
                continue;
            if (std::memcmp(out, rgb, 3) == 0)
                continue;
            if (colourCount == 1) {
                colourCount = 2;
                std::memcpy(colourB, out, 3);
                masks[y] |= static_cast<uint8_t>(1u << x);
            } else if (std::memcmp(out, colourB, 3) == 0) {
                masks[y] |= static_cast<uint8_t>(1u << x);
            } else {
                colourCount = 3;
            }
        }
    }
    tile.hash = isCacheOn ? (s2 << 16) + s1 : 1;
    if (isUnchanged && m_frameCounter > 0 && !m_isForceRefresh)
        return;
    tile.done = false;
    std::memcpy(tile.colours, rgb, 3);
    std::memcpy(tile.colours + 3, colourB, 3);
    const auto isGrey = [](const uint8_t* c, uint8_t level) { return c[0] == level && c[1] == level && c[2] == level; };
    if (colourCount == 1) {
        if (isGrey(rgb, 0))
            tile.kind = kZVSTileBlack;
        else if (isGrey(rgb, 0xFF))
            tile.kind = kZVSTileWhite;
        else
            tile.kind = kZVSTileSolid;
    } else if (colourCount == 2) {
        const bool aIsWhite = isGrey(tile.colours, 0xFF);
        const bool isBlackWhite = (isGrey(tile.colours, 0) && isGrey(tile.colours + 3, 0xFF)) ||
                                  (aIsWhite && isGrey(tile.colours + 3, 0));
        if (isBlackWhite) {
            tile.kind = kZVSTileBlackWhite;
            for (int32_t y = 0; y < 8; ++y)
                tile.masks[y] = aIsWhite ? static_cast<uint8_t>(~masks[y]) : masks[y];
        } else {
            tile.kind = kZVSTileTwoColour;
            std::memcpy(tile.masks, masks, 8);
        }
    } else {
        tile.kind = kZVSTileDCT;
        tile.sent = 0;
        m_dct->transform(rgb, tile.coefficients);
    }
}
