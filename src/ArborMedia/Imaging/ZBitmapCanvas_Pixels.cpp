// The software half of the canvas: fills, pixel blocks in many source
// encodings, copies within the bitmap and read-back.
#include <algorithm>
#include <cstring>

#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapCanvas.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZColor.h"
#include "ArborMedia/Imaging/ZPixelConversion.h"

namespace {

// Strides of 32-bit rows are whole pixels of 4 bytes, 16-bit ones of 2.
int64_t stride32(int64_t bytesPerRow) { return bytesPerRow & ~int64_t{3}; }
int64_t stride16(int64_t bytesPerRow) { return bytesPerRow & ~int64_t{1}; }

bool is32Bit(ZBitmapFormat format) { return format == kZBitmapFormatRGBA32 || format == kZBitmapFormatBGRA32; }

void copyBlock(const uint8_t* source, int64_t sourceBytesPerRow, uint8_t* target, int64_t targetBytesPerRow,
               int64_t rowBytes, int64_t height) {
    for (int64_t y = 0; y < height; ++y)
        memcpy(target + y * targetBytesPerRow, source + y * sourceBytesPerRow, static_cast<size_t>(rowBytes));
}

// Converts a block from the Source codec into the bitmap format's layout;
// other formats are left as they are.
template <typename Source>
[[gnu::always_inline]] inline void convertInto(ZBitmapFormat format, const uint8_t* source, int64_t sourceBytesPerRow, uint8_t* target,
                 int64_t targetBytesPerRow, ZIntSize size) {
    switch (format) {
    case kZBitmapFormatRGBA32:
        ZPixelConvertRows<Source, ZPixelRGBA32>(source, sourceBytesPerRow, target, targetBytesPerRow, size.width,
                                                size.height);
        break;
    case kZBitmapFormatBGRA32:
        ZPixelConvertRows<Source, ZPixelBGRA32>(source, sourceBytesPerRow, target, targetBytesPerRow, size.width,
                                                size.height);
        break;
    case kZBitmapFormatRGB555:
        ZPixelConvertRows<Source, ZPixelRGB555>(source, sourceBytesPerRow, target, targetBytesPerRow, size.width,
                                                size.height);
        break;
    case kZBitmapFormatRGB565:
        ZPixelConvertRows<Source, ZPixelRGB565>(source, sourceBytesPerRow, target, targetBytesPerRow, size.width,
                                                size.height);
        break;
    default:
        break;
    }
}

// Converts a block of 32-bit source rows (RGBA32 or BGRA32) into the bitmap
// format's layout. Every frame a bitmap of another format receives passes
// here, so it is built for AVX2 as well and the processor's best version runs.
Z_PIXEL_LOOP_CLONES void convert32Into(ZBitmapFormat sourceFormat, ZBitmapFormat format,
                                                                     const uint8_t* source, int64_t sourceBytesPerRow,
                                                                     uint8_t* target, int64_t targetBytesPerRow,
                                                                     ZIntSize size) {
    if (sourceFormat == kZBitmapFormatBGRA32)
        convertInto<ZPixelBGRA32>(format, source, sourceBytesPerRow, target, targetBytesPerRow, size);
    else
        convertInto<ZPixelRGBA32>(format, source, sourceBytesPerRow, target, targetBytesPerRow, size);
}

// One RGBA colour stored in the bitmap format's layout.
void storeColor(ZBitmapFormat format, uint8_t* p, uint32_t rgba) {
    switch (format) {
    case kZBitmapFormatRGBA32:
        ZPixelRGBA32::store(p, rgba);
        break;
    case kZBitmapFormatBGRA32:
        ZPixelBGRA32::store(p, rgba);
        break;
    case kZBitmapFormatRGB555:
        ZPixelRGB555::store(p, rgba);
        break;
    case kZBitmapFormatRGB565:
        ZPixelRGB565::store(p, rgba);
        break;
    default:
        break;
    }
}

// Bit k of a least-significant-bit-first stream.
bool lsbBit(const uint8_t* bits, uint64_t k) { return bits[k >> 3] >> (k & 7) & 1; }

}  // namespace

bool ZBitmapCanvas::holds(ZIntRect rect) const {
    if (!m_bitmap || !m_bitmap->data())
        return false;
    const ZIntSize size = m_bitmap->size();
    return rect.width >= 0 && rect.height >= 0 && rect.x >= 0 && rect.y >= 0 && rect.width <= size.width &&
           rect.height <= size.height && rect.x <= size.width - rect.width && rect.y <= size.height - rect.height;
}

uint8_t* ZBitmapCanvas::pixelAddress(int64_t x, int64_t y) const {
    return m_bitmap->data() + y * m_bitmap->bytesPerRow() + x * m_bitmap->bytesPerPixel();
}

void ZBitmapCanvas::clipRect(ZIntRect& rect) const {
    const ZIntSize size = m_bitmap ? m_bitmap->size() : ZIntSize{};
    // In 128 bits so that no end overflows.
    using Wide = __int128;
    const Wide x0 = std::clamp<Wide>(rect.x, 0, std::max<int64_t>(size.width, 0));
    const Wide y0 = std::clamp<Wide>(rect.y, 0, std::max<int64_t>(size.height, 0));
    const Wide x1 = std::min<Wide>(Wide{rect.x} + rect.width, size.width);
    const Wide y1 = std::min<Wide>(Wide{rect.y} + rect.height, size.height);
    rect = ZIntRect{static_cast<int64_t>(x0), static_cast<int64_t>(y0), static_cast<int64_t>(std::max<Wide>(x1 - x0, 0)),
                    static_cast<int64_t>(std::max<Wide>(y1 - y0, 0))};
}

void ZBitmapCanvas::fill32(uint32_t value, ZIntRect rect) {
    clipRect(rect);
    if (rect.width <= 0 || rect.height <= 0 || !m_bitmap->data())
        return;
    for (int64_t y = 0; y < rect.height; ++y) {
        uint8_t* row = pixelAddress(rect.x, rect.y + y);
        for (int64_t x = 0; x < rect.width; ++x)
            ZPixelStore32(row + 4 * x, value);
    }
}

void ZBitmapCanvas::fill16(uint16_t value, ZIntRect rect) {
    clipRect(rect);
    if (rect.width <= 0 || rect.height <= 0 || !m_bitmap->data())
        return;
    for (int64_t y = 0; y < rect.height; ++y) {
        uint8_t* row = pixelAddress(rect.x, rect.y + y);
        for (int64_t x = 0; x < rect.width; ++x)
            ZPixelStore16(row + 2 * x, value);
    }
}

void ZBitmapCanvas::fillRectWithPixel(uint32_t value, ZIntRect rect) {
    if (!m_bitmap)
        return;
    if (is32Bit(m_bitmap->format()))
        fill32(value, rect);
    else
        fillRectWithColor(value, rect);
}

void ZBitmapCanvas::fillRectWithColor(uint32_t color, ZIntRect rect) {
    if (!m_bitmap)
        return;
    if (ZRef<ZBitmapCanvas> copy = readOnlyCopy()) {
        copy->fillRectWithColor(color, rect);
        handBack(*copy);
        return;
    }
    switch (m_bitmap->format()) {
    case kZBitmapFormatRGBA32:
        fill32(color, rect);
        break;
    case kZBitmapFormatBGRA32:
        fill32(ZPixelSwapRB(color), rect);
        break;
    case kZBitmapFormatRGB555:
        fill16(ZPixelToRGB555(color), rect);
        break;
    case kZBitmapFormatRGB565:
        fill16(ZPixelToRGB565(color), rect);
        break;
    default:
        break;
    }
}

void ZBitmapCanvas::fillRectWithBGRAColor(uint32_t color, ZIntRect rect) {
    fillRectWithColor(ZPixelSwapRB(color), rect);
}

void ZBitmapCanvas::fillRectWithRGB332Color(uint8_t value, ZIntRect rect) {
    // The 32-bit expansion cut back to 5 or 6 bits is the 16-bit rule
    // (r << 2, g << 2 or g << 3, b << 3), so one path serves every format.
    fillRectWithColor(ZPixelFromRGB332(value), rect);
}

void ZBitmapCanvas::fillRectWithRGB555Color(uint16_t value, ZIntRect rect) {
    if (!m_bitmap)
        return;
    if (ZBitmapFormatIs16Bit(m_bitmap->format()))
        fill16(value, rect);
    else
        fillRectWithColor(ZPixelFromRGB555(value), rect);
}

void ZBitmapCanvas::fillRectWithRGB565Color(uint16_t value, ZIntRect rect) {
    if (!m_bitmap)
        return;
    if (ZBitmapFormatIs16Bit(m_bitmap->format()))
        fill16(value, rect);
    else
        fillRectWithColor(ZPixelFromRGB565(value), rect);
}

void ZBitmapCanvas::clearWithColor(ZColor* color) {
    if (!m_bitmap || !color)
        return;
    m_bitmap->lockPixels();
    const ZIntSize size = m_bitmap->size();
    fillRectWithColor(color->packedValue(), ZMakeIntRect(0, 0, size.width, size.height));
    m_bitmap->unlockPixels();
}

void ZBitmapCanvas::copyRows(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    copyBlock(pixels, bytesPerRow, pixelAddress(point.x, point.y), m_bitmap->bytesPerRow(),
              size.width * m_bitmap->bytesPerPixel(), size.height);
}

void ZBitmapCanvas::drawRGBA32Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    if (ZRef<ZBitmapCanvas> copy = readOnlyCopy()) {
        copy->drawRGBA32Pixels(pixels, size, bytesPerRow, point);
        handBack(*copy);
        return;
    }
    if (!pixels || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)))
        return;
    bytesPerRow = stride32(bytesPerRow);
    const ZBitmapFormat format = m_bitmap->format();
    if (format == kZBitmapFormatRGBA32)
        copyRows(pixels, size, bytesPerRow, point);
    else
        convert32Into(kZBitmapFormatRGBA32, format, pixels, bytesPerRow, pixelAddress(point.x, point.y),
                      m_bitmap->bytesPerRow(), size);
}

void ZBitmapCanvas::drawBGRA32Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    if (!pixels || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)))
        return;
    bytesPerRow = stride32(bytesPerRow);
    const ZBitmapFormat format = m_bitmap->format();
    if (format == kZBitmapFormatBGRA32)
        copyRows(pixels, size, bytesPerRow, point);
    else
        convert32Into(kZBitmapFormatBGRA32, format, pixels, bytesPerRow, pixelAddress(point.x, point.y),
                      m_bitmap->bytesPerRow(), size);
}

void ZBitmapCanvas::drawNativePixels32(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    if (!m_bitmap)
        return;
    if (!is32Bit(m_bitmap->format())) {
        drawRGBA32Pixels(pixels, size, bytesPerRow, point);
        return;
    }
    if (!pixels || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)))
        return;
    copyRows(pixels, size, stride32(bytesPerRow), point);
}

void ZBitmapCanvas::drawRGB555Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    if (!pixels || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)))
        return;
    bytesPerRow = stride16(bytesPerRow);
    const ZBitmapFormat format = m_bitmap->format();
    if (ZBitmapFormatIs16Bit(format))
        copyRows(pixels, size, bytesPerRow, point);
    else if (is32Bit(format))
        convertInto<ZPixelRGB555>(format, pixels, bytesPerRow, pixelAddress(point.x, point.y),
                                  m_bitmap->bytesPerRow(), size);
}

void ZBitmapCanvas::drawRGB565Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    if (!pixels || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)))
        return;
    bytesPerRow = stride16(bytesPerRow);
    const ZBitmapFormat format = m_bitmap->format();
    if (ZBitmapFormatIs16Bit(format))
        copyRows(pixels, size, bytesPerRow, point);
    else if (is32Bit(format))
        convertInto<ZPixelRGB565>(format, pixels, bytesPerRow, pixelAddress(point.x, point.y),
                                  m_bitmap->bytesPerRow(), size);
}

void ZBitmapCanvas::drawRGB24Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    if (!pixels || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)) ||
        !is32Bit(m_bitmap->format()))
        return;
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* s = pixels + y * bytesPerRow;
        uint8_t* t = pixelAddress(point.x, point.y + y);
        for (int64_t x = 0; x < size.width; ++x, s += 3, t += 4) {
            t[0] = s[0], t[1] = s[1], t[2] = s[2];
            t[3] = 255;
        }
    }
}

void ZBitmapCanvas::drawRGB332Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    if (!pixels || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)))
        return;
    convertInto<ZPixelRGB332>(m_bitmap->format(), pixels, bytesPerRow, pixelAddress(point.x, point.y),
                              m_bitmap->bytesPerRow(), size);
}

void ZBitmapCanvas::drawGray4Pixels(const uint8_t* pixels, ZIntSize size, int64_t bytesPerRow, ZIntPoint point) {
    if (!pixels || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)))
        return;
    const ZBitmapFormat format = m_bitmap->format();
    const int32_t bytesPerPixel = m_bitmap->bytesPerPixel();
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* s = pixels + y * bytesPerRow;
        uint8_t* t = pixelAddress(point.x, point.y + y);
        for (int64_t x = 0; x < size.width; ++x) {
            const uint32_t n = x % 2 == 0 ? s[x / 2] >> 4 : s[x / 2] & 0x0F;
            // 16 * n in R, G and B: cut back to 16 bits this is 2n, and 4n
            // for 565 green.
            const uint32_t gray = 16 * n;
            storeColor(format, t + x * bytesPerPixel, gray | gray << 8 | gray << 16 | 0xFF000000u);
        }
    }
}

void ZBitmapCanvas::drawMonoPixels(const uint8_t* bits, ZIntSize size, int64_t bytesPerRow, ZIntPoint point,
                                   uint32_t foreground, uint32_t background, bool isOpaque) {
    if (!bits || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)))
        return;
    const ZBitmapFormat format = m_bitmap->format();
    const int32_t bytesPerPixel = m_bitmap->bytesPerPixel();
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* s = bits + y * bytesPerRow;
        uint8_t* t = pixelAddress(point.x, point.y + y);
        for (int64_t x = 0; x < size.width; ++x) {
            const bool isSet = s[x >> 3] >> (7 - (x & 7)) & 1;
            if (isSet || isOpaque)
                storeColor(format, t + x * bytesPerPixel, isSet ? foreground : background);
        }
    }
}

void ZBitmapCanvas::drawMonoPixelsLSB(const uint8_t* bits, uint32_t foreground, uint32_t background, ZIntSize size,
                                      int64_t bytesPerRow, ZIntPoint point) {
    if (!bits || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)) || !is32Bit(m_bitmap->format()))
        return;
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* s = bits + y * bytesPerRow;
        uint8_t* t = pixelAddress(point.x, point.y + y);
        for (int64_t x = 0; x < size.width; ++x)
            ZPixelStore32(t + 4 * x, lsbBit(s, static_cast<uint64_t>(y * size.width + x)) ? foreground : background);
    }
}

void ZBitmapCanvas::drawMonoPixelsLSB(const uint8_t* bits, uint16_t foreground, uint16_t background, ZIntSize size,
                                      int64_t bytesPerRow, ZIntPoint point) {
    if (!bits || !holds(ZMakeIntRect(point.x, point.y, size.width, size.height)) ||
        !ZBitmapFormatIs16Bit(m_bitmap->format()))
        return;
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* s = bits + y * bytesPerRow;
        uint8_t* t = pixelAddress(point.x, point.y + y);
        for (int64_t x = 0; x < size.width; ++x)
            ZPixelStore16(t + 2 * x, lsbBit(s, static_cast<uint64_t>(y * size.width + x)) ? foreground : background);
    }
}

void ZBitmapCanvas::drawMaskedRGB332Pixels(const uint8_t* mask, const uint8_t* pixels, ZIntSize size,
                                           int64_t maskBytesPerRow, ZIntPoint point, int64_t* count) {
    int64_t written = 0;
    if (mask && pixels && holds(ZMakeIntRect(point.x, point.y, size.width, size.height))) {
        const ZBitmapFormat format = m_bitmap->format();
        const int32_t bytesPerPixel = m_bitmap->bytesPerPixel();
        for (int64_t y = 0; y < size.height; ++y) {
            const uint8_t* s = mask + y * maskBytesPerRow;
            uint8_t* t = pixelAddress(point.x, point.y + y);
            for (int64_t x = 0; x < size.width; ++x)
                if (lsbBit(s, static_cast<uint64_t>(y * size.width + x)))
                    storeColor(format, t + x * bytesPerPixel, ZPixelFromRGB332(pixels[written++]));
        }
    }
    if (count)
        *count = written;
}

void ZBitmapCanvas::drawMaskedRGBA32Pixels(const uint8_t* mask, const uint8_t* pixels, ZIntSize size,
                                           int64_t maskBytesPerRow, ZIntPoint point, int64_t* count) {
    int64_t written = 0;
    if (mask && pixels && holds(ZMakeIntRect(point.x, point.y, size.width, size.height))) {
        const ZBitmapFormat format = m_bitmap->format();
        const int32_t bytesPerPixel = m_bitmap->bytesPerPixel();
        for (int64_t y = 0; y < size.height; ++y) {
            const uint8_t* s = mask + y * maskBytesPerRow;
            uint8_t* t = pixelAddress(point.x, point.y + y);
            for (int64_t x = 0; x < size.width; ++x) {
                if (!lsbBit(s, static_cast<uint64_t>(y * size.width + x)))
                    continue;
                const uint32_t value = ZPixelLoad32(pixels + 4 * written++);
                // 32-bit bitmaps take the word as it is.
                if (is32Bit(format))
                    ZPixelStore32(t + x * bytesPerPixel, value);
                else
                    storeColor(format, t + x * bytesPerPixel, value);
            }
        }
    }
    if (count)
        *count = written;
}

void ZBitmapCanvas::drawBitmapAt(ZBitmap* source, ZIntPoint point) {
    if (!source || !source->data())
        return;
    const uint8_t* pixels = source->data();
    const ZIntSize size = source->size();
    const int64_t bytesPerRow = source->bytesPerRow();
    switch (source->format()) {
    case kZBitmapFormatRGBA32:
        drawRGBA32Pixels(pixels, size, bytesPerRow, point);
        break;
    case kZBitmapFormatBGRA32:
        drawBGRA32Pixels(pixels, size, bytesPerRow, point);
        break;
    case kZBitmapFormatRGB555:
        drawRGB555Pixels(pixels, size, bytesPerRow, point);
        break;
    case kZBitmapFormatRGB565:
        drawRGB565Pixels(pixels, size, bytesPerRow, point);
        break;
    default:
        break;
    }
}

void ZBitmapCanvas::copyRect(ZIntRect source, ZIntPoint destination) {
    if (!holds(source) || !holds(ZMakeIntRect(destination.x, destination.y, source.width, source.height)))
        return;
    const int64_t rowBytes = source.width * m_bitmap->bytesPerPixel();
    // Bottom-up when the block moves down, so no source row is overwritten
    // before it is read; memmove handles overlap within a row.
    const bool isBottomUp = destination.y > source.y;
    for (int64_t i = 0; i < source.height; ++i) {
        const int64_t y = isBottomUp ? source.height - 1 - i : i;
        memmove(pixelAddress(destination.x, destination.y + y), pixelAddress(source.x, source.y + y),
                static_cast<size_t>(rowBytes));
    }
}

void ZBitmapCanvas::copyBlock8x8(ZIntPoint source, ZIntPoint destination) {
    copyRect(ZMakeIntRect(source.x, source.y, 8, 8), destination);
}

void ZBitmapCanvas::applyMonoAlphaMask(const uint8_t* bits, int64_t bytesPerRow, ZIntSize size) {
    if (!bits || !holds(ZMakeIntRect(0, 0, size.width, size.height)) || !is32Bit(m_bitmap->format()))
        return;
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* s = bits + y * bytesPerRow;
        uint8_t* t = pixelAddress(0, y);
        for (int64_t x = 0; x < size.width; ++x)
            t[4 * x + 3] = (s[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
    }
}

void ZBitmapCanvas::readRGBA32Pixels(ZIntRect rect, uint8_t* buffer, int64_t bytesPerRow) {
    if (!buffer || !holds(rect))
        return;
    bytesPerRow = stride32(bytesPerRow);
    const uint8_t* pixels = pixelAddress(rect.x, rect.y);
    const int64_t stride = m_bitmap->bytesPerRow();
    const ZIntSize size{rect.width, rect.height};
    switch (m_bitmap->format()) {
    case kZBitmapFormatRGBA32:
    case kZBitmapFormatBGRA32:
        copyBlock(pixels, stride, buffer, bytesPerRow, 4 * rect.width, rect.height);
        break;
    case kZBitmapFormatRGB555:
        convertInto<ZPixelRGB555>(kZBitmapFormatRGBA32, pixels, stride, buffer, bytesPerRow, size);
        break;
    case kZBitmapFormatRGB565:
        convertInto<ZPixelRGB565>(kZBitmapFormatRGBA32, pixels, stride, buffer, bytesPerRow, size);
        break;
    default:
        break;
    }
}

void ZBitmapCanvas::readBGRA32Pixels(ZIntRect rect, uint8_t* buffer, int64_t bytesPerRow) {
    if (!buffer || !holds(rect))
        return;
    bytesPerRow = stride32(bytesPerRow);
    const uint8_t* pixels = pixelAddress(rect.x, rect.y);
    const int64_t stride = m_bitmap->bytesPerRow();
    const ZIntSize size{rect.width, rect.height};
    switch (m_bitmap->format()) {
    case kZBitmapFormatRGBA32:
    case kZBitmapFormatBGRA32:
        copyBlock(pixels, stride, buffer, bytesPerRow, 4 * rect.width, rect.height);
        break;
    case kZBitmapFormatRGB555:
        convertInto<ZPixelRGB555>(kZBitmapFormatBGRA32, pixels, stride, buffer, bytesPerRow, size);
        break;
    case kZBitmapFormatRGB565:
        convertInto<ZPixelRGB565>(kZBitmapFormatBGRA32, pixels, stride, buffer, bytesPerRow, size);
        break;
    default:
        break;
    }
}

namespace {

// A 16-bit read: 16-bit bitmaps copy their words, 32-bit ones convert into
// the target format from their own byte order.
void read16(ZBitmap& bitmap, const uint8_t* pixels, ZIntRect rect, ZBitmapFormat target, uint8_t* buffer,
            int64_t bytesPerRow) {
    const int64_t stride = bitmap.bytesPerRow();
    const ZIntSize size{rect.width, rect.height};
    switch (bitmap.format()) {
    case kZBitmapFormatRGB555:
    case kZBitmapFormatRGB565:
        copyBlock(pixels, stride, buffer, bytesPerRow, 2 * rect.width, rect.height);
        break;
    case kZBitmapFormatRGBA32:
    case kZBitmapFormatBGRA32:
        convert32Into(bitmap.format(), target, pixels, stride, buffer, bytesPerRow, size);
        break;
    default:
        break;
    }
}

}  // namespace

void ZBitmapCanvas::readRGB555Pixels(ZIntRect rect, uint8_t* buffer, int64_t bytesPerRow) {
    if (buffer && holds(rect))
        read16(*m_bitmap, pixelAddress(rect.x, rect.y), rect, kZBitmapFormatRGB555, buffer, stride16(bytesPerRow));
}

void ZBitmapCanvas::readRGB565Pixels(ZIntRect rect, uint8_t* buffer, int64_t bytesPerRow) {
    if (buffer && holds(rect))
        read16(*m_bitmap, pixelAddress(rect.x, rect.y), rect, kZBitmapFormatRGB565, buffer, stride16(bytesPerRow));
}

ZRef<ZBitmapGeneric> ZBitmapCanvas::bitmapWithRect(ZIntRect rect) {
    if (!holds(rect))
        return nullptr;
    const ZBitmapFormat format = m_bitmap->format();
    if (!is32Bit(format) && !ZBitmapFormatIs16Bit(format))
        return nullptr;
    ZRef<ZBitmapGeneric> copy = ZBitmapGeneric::bitmapWithFormat(format);
    if (!copy)
        return nullptr;
    copy->setSize(ZMakeIntSize(rect.width, rect.height));
    if (!copy->data())
        return nullptr;
    switch (format) {
    case kZBitmapFormatRGBA32:
        readRGBA32Pixels(rect, copy->data(), copy->bytesPerRow());
        break;
    case kZBitmapFormatBGRA32:
        readBGRA32Pixels(rect, copy->data(), copy->bytesPerRow());
        break;
    case kZBitmapFormatRGB555:
        readRGB555Pixels(rect, copy->data(), copy->bytesPerRow());
        break;
    default:
        readRGB565Pixels(rect, copy->data(), copy->bytesPerRow());
        break;
    }
    return copy;
}
