#include "ArborMedia/Input/ZCursorImage.h"

#include <cmath>

#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"

Z_DEFINE_CLASS_NAME(ZCursorImage);

namespace {

// The largest cursor side we convert; system cursors are far smaller.
constexpr int64_t kMaxCursorSide = 1024;

bool isUsableSize(ZIntSize size) {
    return size.width > 0 && size.height > 0 && size.width <= kMaxCursorSide && size.height <= kMaxCursorSide;
}

ZRef<ZBitmapGeneric> blankBitmap(ZIntSize size) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGBA32);
    if (!bitmap)
        return nullptr;
    bitmap->setSize(size);
    if (!bitmap->data())
        return nullptr;
    for (int64_t y = 0; y < size.height; ++y) {
        uint8_t* row = bitmap->rowAddress(y);
        for (int64_t i = 0; i < size.width * 4; ++i)
            row[i] = 0;
    }
    return bitmap;
}

}  // namespace

ZRef<ZCursorImage> ZCursorImage::imageWithBitmap(ZBitmap* bitmap, ZIntPoint hotspot, double scale) {
    ZRef<ZCursorImage> image(new ZCursorImage);
    image->m_bitmap = ZRef<ZBitmap>(bitmap);
    image->m_hotspot = hotspot;
    image->m_scale = scale;
    return image;
}

ZCursorImage::~ZCursorImage() = default;

void* ZCursorImage::conformsTo(ZClassName name) { return ZConformsToChain<ZCursorImage, ZObject>(this, name); }

double ZCursorImage::roundedScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0 || scale > 1e6)
        return 1.0;
    double whole = std::floor(scale);
    float fraction = static_cast<float>(scale - whole);
    if (0.5f - fraction > 0.00001f)
        return whole;
    if (fraction - 0.5f > 0.00001f)
        return whole + 0.5;
    return whole + fraction;
}

ZRef<ZBitmapGeneric> ZCursorImage::bitmapFromMonochromeMask(const uint8_t* mask, uint64_t maskLength,
                                                            int64_t bytesPerRow, ZIntSize size) {
    if (!mask || !isUsableSize(size))
        return nullptr;
    const int64_t usedBytes = (size.width + 7) / 8;  // every column, the last byte partly used
    // Each row holds the pixels it describes.
    if (bytesPerRow < usedBytes)
        return nullptr;
    // Both masks are there: 2 * height rows, checked by division so that
    // nothing overflows.
    if (static_cast<uint64_t>(bytesPerRow) > maskLength / static_cast<uint64_t>(2 * size.height))
        return nullptr;
    ZRef<ZBitmapGeneric> bitmap = blankBitmap(size);
    if (!bitmap)
        return nullptr;
    auto bit = [&](int64_t row, int64_t x) {
        return (mask[row * bytesPerRow + x / 8] >> (7 - x % 8)) & 1;
    };
    // A cursor of transparent and inverting pixels only: its inverting
    // pixels are drawn in black so that it shows at all.
    bool isInvertingOnly = true;
    for (int64_t y = 0; y < size.height && isInvertingOnly; ++y) {
        for (int64_t x = 0; x < size.width && isInvertingOnly; ++x)
            isInvertingOnly = bit(y, x) == 1;
    }
    for (int64_t y = 0; y < size.height; ++y) {
        uint8_t* out = bitmap->rowAddress(y);
        for (int64_t x = 0; x < size.width; ++x, out += 4) {
            int andBit = bit(y, x);
            int xorBit = bit(size.height + y, x);
            uint8_t alpha = (isInvertingOnly ? xorBit == 1 : andBit == 0) ? 255 : 0;
            uint8_t colour = (andBit != xorBit && alpha == 255) ? 255 : 0;
            out[0] = out[1] = out[2] = colour;
            out[3] = alpha;
        }
    }
    return bitmap;
}

ZRef<ZBitmapGeneric> ZCursorImage::bitmapFromPremultipliedARGB(const unsigned long* pixels, uint64_t pixelCount,
                                                               ZIntSize size) {
    if (!pixels || !isUsableSize(size))
        return nullptr;
    // One element per pixel.
    if (static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height) > pixelCount)
        return nullptr;
    ZRef<ZBitmapGeneric> bitmap = blankBitmap(size);
    if (!bitmap)
        return nullptr;
    for (int64_t y = 0; y < size.height; ++y) {
        uint8_t* out = bitmap->rowAddress(y);
        for (int64_t x = 0; x < size.width; ++x, out += 4) {
            // Only the low 32 bits carry the pixel, whatever unsigned long's width.
            const auto argb = static_cast<uint32_t>(pixels[y * size.width + x] & 0xFFFFFFFFu);
            const uint32_t alpha = argb >> 24;
            auto unpremultiply = [alpha](uint32_t channel) -> uint8_t {
                if (alpha == 0)
                    return 0;
                uint32_t value = (channel * 255 + alpha / 2) / alpha;
                return static_cast<uint8_t>(value > 255 ? 255 : value);
            };
            out[0] = unpremultiply((argb >> 16) & 0xFF);
            out[1] = unpremultiply((argb >> 8) & 0xFF);
            out[2] = unpremultiply(argb & 0xFF);
            out[3] = static_cast<uint8_t>(alpha);
        }
    }
    return bitmap;
}

bool ZCursorImage::isTransparent(const ZBitmap* bitmap) {
    if (!bitmap || bitmap->bytesPerPixel() != 4)
        return false;
    if (bitmap->format() != kZBitmapFormatRGBA32 && bitmap->format() != kZBitmapFormatBGRA32)
        return false;
    const ZIntSize size = bitmap->size();
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* row = bitmap->rowAddress(y);
        if (!row)
            return false;
        for (int64_t x = 0; x < size.width; ++x) {
            if (row[x * 4 + 3] != 0)
                return false;
        }
    }
    return true;
}
