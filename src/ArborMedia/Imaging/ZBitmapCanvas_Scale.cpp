// The canvas's whole-bitmap operations: copies, the interpolating scaler,
// the stretched copy and alpha blending.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ArborFoundation/Values/ZTruncation.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapCanvas.h"
#include "ArborMedia/Imaging/ZPixelConversion.h"

namespace {

// Channel access of the 16-bit scaler. It mixes R, G and B expanded to 8
// bits; every mix is cut back to the channel's own bits, and expanded again
// before the next one.
template <int kRedShift, int kGreenBits, bool kReplicates>
struct Scale16 {
    using Pixel = uint16_t;
    static constexpr int kChannels = 3;
    static constexpr int kShift[3] = {kRedShift, 5, 0};
    static constexpr int kBits[3] = {5, kGreenBits, 5};
    static Pixel load(const uint8_t* p) { return ZPixelLoad16(p); }
    static void store(uint8_t* p, Pixel v) { ZPixelStore16(p, v); }
    static uint32_t expand(uint32_t v, int c) {
        const int bits = kBits[c];
        return kReplicates ? (v << (8 - bits) | v >> (2 * bits - 8)) : v << (8 - bits);
    }
    static uint32_t channel(Pixel v, int c) { return expand(v >> kShift[c] & ((1u << kBits[c]) - 1), c); }
    static uint32_t requantize(uint32_t v, int c) { return expand(v >> (8 - kBits[c]), c); }
    static Pixel pack(uint32_t v, int c) { return static_cast<Pixel>((v >> (8 - kBits[c])) << kShift[c]); }
};
using Scale555 = Scale16<10, 5, false>;
using Scale565 = Scale16<11, 6, true>;

// Bound of the stretched copy's caps and bands.
constexpr int64_t kLimit = int64_t{1} << 40;

inline uint32_t mix(uint32_t a, uint32_t b, uint32_t weight) { return (a * (65536 - weight) + b * weight) >> 16; }

// The scaler for 16-bit pixels: source rect S of source into destination
// rect D of target, both checked to lie inside their bitmaps and to have the
// Format.
template <typename Format>
void scale(const ZBitmap& source, ZIntRect s, ZBitmap& target, ZIntRect d) {
    using Pixel = typename Format::Pixel;
    constexpr int64_t kBytes = sizeof(Pixel);
    const int64_t sourceStride = source.bytesPerRow();
    const int64_t sourceHeight = source.size().height;
    const uint8_t* sourceData = source.data();
    // 16.16 step: the first and last destination columns fall on the first
    // and last source columns.
    const int64_t step = d.width < 2 ? 0 : ((s.width - 1) * 65536) / (d.width - 1);
    // Per destination column: source column (from s.x) and horizontal weight.
    std::vector<int64_t> columns(static_cast<size_t>(d.width));
    std::vector<uint32_t> weights(static_cast<size_t>(d.width));
    for (int64_t i = 0; i < d.width; ++i) {
        columns[static_cast<size_t>(i)] = s.x + ((i * step) >> 16);
        weights[static_cast<size_t>(i)] = static_cast<uint32_t>((i * step) & 0xFFFF);
    }
    const int64_t last = d.width - 1;
    for (int64_t y = 0; y < d.height; ++y) {
        // 8.8 vertical position; the product may pass 64 bits for tall
        // bitmaps, so it is formed in 128.
        const __int128 fy = d.height < 2 ? 0 : (__int128{y} * (s.height * 256 - 256)) / (d.height - 1);
        const __int128 position = __int128{s.y} * 256 + fy;
        const int64_t r = static_cast<int64_t>(position >> 8);
        const uint32_t w = static_cast<uint32_t>(position & 0xFF) * 256;
        if (r < 0 || r >= sourceHeight)
            continue;  // the destination row stays as it is
        const bool hasNextRow = r + 1 < sourceHeight;
        const uint8_t* row0 = sourceData + r * sourceStride;
        const uint8_t* row1 = row0 + sourceStride;
        uint8_t* out = target.rowAddress(d.y + y) + d.x * kBytes;
        for (int64_t i = 0; i < d.width; ++i) {
            const int64_t column = columns[static_cast<size_t>(i)];
            const uint32_t h = i == last ? 0 : weights[static_cast<size_t>(i)];
            const Pixel p00 = Format::load(row0 + column * kBytes);
            // A zero weight reads no neighbour (it may lie past the bitmap).
            const Pixel p01 = h ? Format::load(row0 + (column + 1) * kBytes) : p00;
            Pixel result = 0;
            if (hasNextRow) {
                const Pixel p10 = Format::load(row1 + column * kBytes);
                const Pixel p11 = h ? Format::load(row1 + (column + 1) * kBytes) : p10;
                for (int c = 0; c < Format::kChannels; ++c) {
                    uint32_t top, bottom;
                    if (i == last) {
                        // The last column mixes only vertically.
                        top = Format::channel(p00, c);
                        bottom = Format::channel(p10, c);
                    } else {
                        top = Format::requantize(mix(Format::channel(p00, c), Format::channel(p01, c), h), c);
                        bottom = Format::requantize(mix(Format::channel(p10, c), Format::channel(p11, c), h), c);
                    }
                    result |= Format::pack(mix(top, bottom, w), c);
                }
            } else {
                for (int c = 0; c < Format::kChannels; ++c)
                    result |= Format::pack(mix(Format::channel(p00, c), Format::channel(p01, c), h), c);
            }
            Format::store(out + i * kBytes, result);
        }
    }
}

// The scaler's steps for 32-bit pixels, all four channels, alpha included:
// each source row is mixed horizontally once into a row of pixels (kept for
// the next destination row that needs it), then two such rows vertically,
// byte by byte. Every intermediate stays below 2^24, so 32-bit lanes hold it.
// Built for AVX2 as well; the processor's best version runs.
Z_PIXEL_LOOP_CLONES void scale32(const ZBitmap& source, ZIntRect s, ZBitmap& target,
                                                               ZIntRect d) {
    const int64_t sourceStride = source.bytesPerRow();
    const int64_t sourceHeight = source.size().height;
    const uint8_t* sourceData = source.data();
    const int64_t step = d.width < 2 ? 0 : ((s.width - 1) * 65536) / (d.width - 1);
    const size_t width = static_cast<size_t>(d.width);
    std::vector<int64_t> columns(width);
    std::vector<uint32_t> weights(width);
    for (int64_t i = 0; i < d.width; ++i) {
        columns[static_cast<size_t>(i)] = s.x + ((i * step) >> 16);
        // The last column mixes only vertically.
        weights[static_cast<size_t>(i)] = i == d.width - 1 ? 0 : static_cast<uint32_t>((i * step) & 0xFFFF);
    }
    // Two horizontally mixed rows and the source rows they hold (-1: none).
    std::vector<uint8_t> mixed[2] = {std::vector<uint8_t>(4 * width), std::vector<uint8_t>(4 * width)};
    int64_t mixedRow[2] = {-1, -1};
    // The mixed row r, computed into the slot that does not hold keep.
    auto fetch = [&](int64_t r, int64_t keep) -> const uint8_t* {
        for (int slot = 0; slot < 2; ++slot)
            if (mixedRow[slot] == r)
                return mixed[slot].data();
        const int slot = mixedRow[0] == keep ? 1 : 0;
        uint8_t* __restrict out = mixed[slot].data();
        const uint8_t* __restrict row = sourceData + r * sourceStride;
        for (size_t i = 0; i < width; ++i) {
            const uint32_t h = weights[i];
            const uint8_t* p0 = row + 4 * columns[i];
            // A zero weight reads no neighbour (it may lie past the bitmap).
            const uint8_t* p1 = h ? p0 + 4 : p0;
            for (int c = 0; c < 4; ++c)
                out[4 * i + c] = static_cast<uint8_t>((p0[c] * (65536 - h) + p1[c] * h) >> 16);
        }
        mixedRow[slot] = r;
        return out;
    };
    for (int64_t y = 0; y < d.height; ++y) {
        const __int128 fy = d.height < 2 ? 0 : (__int128{y} * (s.height * 256 - 256)) / (d.height - 1);
        const __int128 position = __int128{s.y} * 256 + fy;
        const int64_t r = static_cast<int64_t>(position >> 8);
        const uint32_t w = static_cast<uint32_t>(position & 0xFF) * 256;
        if (r < 0 || r >= sourceHeight)
            continue;
        uint8_t* __restrict out = target.rowAddress(d.y + y) + 4 * d.x;
        const uint8_t* __restrict top = fetch(r, r + 1);
        // Without a next row, or with a zero weight, the top row alone.
        if (r + 1 >= sourceHeight || w == 0) {
            memcpy(out, top, 4 * width);
            continue;
        }
        const uint8_t* __restrict bottom = fetch(r + 1, r);
        for (size_t k = 0; k < 4 * width; ++k)
            out[k] = static_cast<uint8_t>((top[k] * (65536 - w) + bottom[k] * w) >> 16);
    }
}

bool rectInside(ZIntRect r, ZIntSize size) {
    return r.width >= 0 && r.height >= 0 && r.x >= 0 && r.y >= 0 && r.width <= size.width &&
           r.height <= size.height && r.x <= size.width - r.width && r.y <= size.height - r.height;
}

}  // namespace

void ZBitmapCanvas::drawBitmap(ZBitmap* source, ZIntRect sourceRect, ZIntRect destinationRect) {
    if (!source || !source->data() || !rectInside(sourceRect, source->size()) || !holds(destinationRect))
        return;
    const ZBitmapFormat format = source->format();
    if (sourceRect.width == destinationRect.width && sourceRect.height == destinationRect.height) {
        const uint8_t* origin =
            source->data() + sourceRect.y * source->bytesPerRow() + sourceRect.x * source->bytesPerPixel();
        const ZIntSize size{sourceRect.width, sourceRect.height};
        const ZIntPoint point{destinationRect.x, destinationRect.y};
        switch (format) {
        case kZBitmapFormatRGBA32:
            drawRGBA32Pixels(origin, size, source->bytesPerRow(), point);
            break;
        case kZBitmapFormatBGRA32:
            drawBGRA32Pixels(origin, size, source->bytesPerRow(), point);
            break;
        case kZBitmapFormatRGB555:
            drawRGB555Pixels(origin, size, source->bytesPerRow(), point);
            break;
        case kZBitmapFormatRGB565:
            drawRGB565Pixels(origin, size, source->bytesPerRow(), point);
            break;
        default:
            break;
        }
        return;
    }
    // Scaling only between bitmaps of one format; an empty source has no
    // pixel to scale from.
    if (format != m_bitmap->format() || sourceRect.width == 0 || sourceRect.height == 0)
        return;
    switch (format) {
    case kZBitmapFormatRGBA32:
    case kZBitmapFormatBGRA32:
        scale32(*source, sourceRect, *m_bitmap, destinationRect);
        break;
    case kZBitmapFormatRGB555:
        scale<Scale555>(*source, sourceRect, *m_bitmap, destinationRect);
        break;
    case kZBitmapFormatRGB565:
        scale<Scale565>(*source, sourceRect, *m_bitmap, destinationRect);
        break;
    default:
        break;
    }
}

void ZBitmapCanvas::drawBitmapStretched(ZBitmap* source, ZRect fractions) {
    if (!m_bitmap || !source || !source->data() || !m_bitmap->data())
        return;
    if (ZRef<ZBitmapCanvas> copy = readOnlyCopy()) {
        copy->drawBitmapStretched(source, fractions);
        handBack(*copy);
        return;
    }
    const ZIntSize from = source->size();
    const ZIntSize to = m_bitmap->size();
    const double w = static_cast<double>(from.width), h = static_cast<double>(from.height);
    // Caps and tile from the fractions. NaN gives 0 and every value is held
    // within 2^40 (far beyond any bitmap), so no sum below can overflow.
    auto toInt = [](double v) { return std::clamp<int64_t>(ZTruncateToInt64(v), -kLimit, kLimit); };
    const int64_t left = toInt(w * fractions.x);
    const int64_t top = toInt(h * fractions.y);
    const int64_t tileWidth = std::max<int64_t>(toInt(w * fractions.width), 1);
    const int64_t tileHeight = std::max<int64_t>(toInt(h * fractions.height), 1);
    const int64_t bandWidth = toInt(static_cast<double>(to.width) - static_cast<double>(left) -
                                    (fractions.x + fractions.width) * w);
    const int64_t bandHeight = toInt(static_cast<double>(to.height) - static_cast<double>(top) -
                                     (fractions.y + fractions.height) * h);
    const int32_t sourceBytes = source->bytesPerPixel();
    const int32_t targetBytes = m_bitmap->bytesPerPixel();
    const int32_t n = std::min(sourceBytes, targetBytes);
    // Source column of each destination column (-1: none).
    std::vector<int64_t> columns(static_cast<size_t>(std::max<int64_t>(to.width, 0)));
    for (int64_t dx = 0; dx < to.width; ++dx) {
        int64_t sx;
        if (dx < left)
            sx = dx;
        else if (dx - left < bandWidth)
            sx = left + (dx - left) % tileWidth;
        else
            sx = left + tileWidth + (dx - left - std::max<int64_t>(bandWidth, 0));
        columns[static_cast<size_t>(dx)] = sx;
    }
    int64_t sy = -1;
    for (int64_t dy = 0; dy < to.height; ++dy) {
        if (dy < top)
            sy = dy;
        else if (dy == top || dy == top + bandHeight)
            sy = top + tileHeight - 1;
        else if (dy < top + bandHeight)
            sy = top + (dy - top) % tileHeight;
        else
            sy = sy + 1;
        if (sy < 0 || sy >= from.height)
            continue;
        const uint8_t* in = source->rowAddress(sy);
        uint8_t* out = m_bitmap->rowAddress(dy);
        for (int64_t dx = 0; dx < to.width; ++dx) {
            const int64_t sx = columns[static_cast<size_t>(dx)];
            if (sx < 0 || sx >= from.width)
                continue;
            uint8_t* pixel = out + dx * targetBytes;
            memcpy(pixel, in + sx * sourceBytes, static_cast<size_t>(n));
            // A narrower source leaves the last byte of the wider pixel opaque.
            if (sourceBytes < targetBytes)
                pixel[targetBytes - 1] = 255;
        }
    }
}

void ZBitmapCanvas::blendBitmap(ZBitmap* source, ZIntPoint point, bool isPremultiplied) {
    if (!source || !source->data() || !m_bitmap || !m_bitmap->data())
        return;
    const ZIntSize to = m_bitmap->size();
    // A point outside the bitmap draws nothing.
    if (point.x < 0 || point.y < 0 || point.x >= to.width || point.y >= to.height)
        return;
    const ZIntSize from = source->size();
    const int64_t width = std::min(from.width, to.width - point.x);
    const int64_t height = std::min(from.height, to.height - point.y);
    const int32_t sourceBytes = source->bytesPerPixel();
    const int32_t targetBytes = m_bitmap->bytesPerPixel();
    const int32_t n = std::min(sourceBytes, targetBytes);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* in = source->rowAddress(y);
        uint8_t* out = pixelAddress(point.x, point.y + y);
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* s = in + x * sourceBytes;
            uint8_t* d = out + x * targetBytes;
            const float a = s[sourceBytes - 1] / 255.0f;
            for (int32_t k = 0; k < n; ++k) {
                const float value = isPremultiplied ? s[k] + d[k] * (1 - a) : s[k] * a + d[k] * (1 - a);
                // Finite and below 2^9: the integer is defined; its low byte
                // is stored.
                d[k] = static_cast<uint8_t>(static_cast<int32_t>(value));
            }
        }
    }
}
