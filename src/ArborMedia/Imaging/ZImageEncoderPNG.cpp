#include "ArborMedia/Imaging/ZImageEncoderPNG.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <png.h>
#include <zlib.h>

#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZPixel16Bit.h"

Z_DEFINE_CLASS_NAME(ZImageEncoderPNG);
// After the JPEG encoder: equal priorities would leave the order to the
// order of static construction.
Z_REGISTER_IMPLEMENTATION(ZImageEncoderPNG, ZImageEncoder, &ZImageEncoderPNG::create, 2);

namespace {

// The bitmap's pixels as the encoder reads them, image rows top first.
struct Pixels {
    const ZBitmap* bitmap;
    ZBitmapFormat format;
    uint32_t width;
    uint32_t height;
    bool isFlipped;

    const uint8_t* imageRow(uint32_t y) const { return bitmap->rowAddress(isFlipped ? height - 1 - y : y); }
    bool is16Bit() const { return format == kZBitmapFormatRGB555 || format == kZBitmapFormatRGB565; }
};

// One pixel as 0xRRGGBB. Codes without a known layout read as RGBA32, as in
// the direct rows.
uint32_t colorAt(ZBitmapFormat format, const uint8_t* p) {
    switch (format) {
    case kZBitmapFormatBGRA32:
        return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    case kZBitmapFormatRGB555:
    case kZBitmapFormatRGB565:
        return ZRGBOf16BitPixel(format, p);
    default:
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
}

// Up to 256 colours in an open-addressing table of 4096 slots.
class Palette {
public:
    static constexpr int kMaxColors = 256;

    // The colour's index, added when new; -1 once a 257th colour is needed.
    int indexOf(uint32_t color) {
        uint32_t slot = (color ^ color >> 12) & (kSlots - 1);
        while (m_slots[slot].indexPlusOne) {
            if (m_slots[slot].color == color)
                return m_slots[slot].indexPlusOne - 1;
            slot = (slot + 1) & (kSlots - 1);
        }
        if (m_count == kMaxColors)
            return -1;
        m_entries[m_count] = png_color{static_cast<png_byte>(color >> 16), static_cast<png_byte>(color >> 8),
                                       static_cast<png_byte>(color)};
        m_slots[slot] = Slot{static_cast<uint16_t>(m_count + 1), color};
        return m_count++;
    }
    int count() const { return m_count; }
    const png_color* entries() const { return m_entries; }
    // The smallest depth whose indices reach every colour.
    int bitDepth() const { return m_count <= 2 ? 1 : m_count <= 4 ? 2 : m_count <= 16 ? 4 : 8; }

private:
    static constexpr uint32_t kSlots = 4096;
    struct Slot {
        uint16_t indexPlusOne = 0;  // 0: free
        uint32_t color = 0;
    };
    Slot m_slots[kSlots];
    png_color m_entries[kMaxColors];
    int m_count = 0;
};

// What one libpng run writes. Plain data, so that a jump out of libpng's
// error handler leaves no destructor unrun.
struct PNGImage {
    const Pixels* pixels;
    int colorType;          // PNG_COLOR_TYPE_RGB, _RGB_ALPHA or _PALETTE
    int bitDepth;
    bool dropsFourthByte;   // 4-byte rows written as RGB
    Palette* palette;       // for palette images: indices come from it
    bool isFast;
    uint8_t* row;           // one row of 8-bit samples or indices
};

// Image row y as libpng takes it: R, G, B (and A or a filler) per pixel for
// direct images, one index byte per pixel for palette images.
void fillRow(const PNGImage& image, uint32_t y) {
    const Pixels& pixels = *image.pixels;
    const uint8_t* source = pixels.imageRow(y);
    uint8_t* out = image.row;
    if (image.palette) {
        const int step = pixels.is16Bit() ? 2 : 4;
        // Every colour was collected in the first pass: the look-ups hit.
        for (uint32_t x = 0; x < pixels.width; ++x)
            out[x] = static_cast<uint8_t>(image.palette->indexOf(colorAt(pixels.format, source + x * step)));
        return;
    }
    if (!pixels.is16Bit()) {
        std::memcpy(out, source, size_t{pixels.width} * 4);
        if (pixels.format == kZBitmapFormatBGRA32)
            for (uint32_t x = 0; x < pixels.width; ++x)
                std::swap(out[4 * x], out[4 * x + 2]);
        return;
    }
    for (uint32_t x = 0; x < pixels.width; ++x, out += 3) {
        const uint32_t color = colorAt(pixels.format, source + 2 * x);
        out[0] = static_cast<uint8_t>(color >> 16);
        out[1] = static_cast<uint8_t>(color >> 8);
        out[2] = static_cast<uint8_t>(color);
    }
}

void appendBlock(png_structp png, png_bytep bytes, size_t count) {
    auto* output = static_cast<ZMutableData*>(png_get_io_ptr(png));
    if (output->appendBytes(bytes, count).failed())
        png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

// libpng's default error handler prints and aborts the process.
[[noreturn]] void failWriting(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void ignoreWarning(png_structp, png_const_charp) {}

// The libpng run. Nothing here has a destructor, so the jump from the error
// handler skips no C++ clean-up.
ZResult writeWithLibpng(const PNGImage& image, ZMutableData* output) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failWriting, ignoreWarning);
    if (!png)
        return kZErrFail;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return kZErrFail;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return kZErrFail;
    }
    const Pixels& pixels = *image.pixels;
    // libpng refuses widths and heights above a million unless told.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_write_fn(png, output, appendBlock, flushNothing);
    png_set_IHDR(png, info, pixels.width, pixels.height, image.bitDepth, image.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.palette)
        png_set_PLTE(png, info, image.palette->entries(), image.palette->count());
    if (image.isFast) {
        png_set_compression_level(png, 1);
        png_set_compression_mem_level(png, 8);
        png_set_compression_strategy(png, Z_FILTERED);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else {
        png_set_compression_level(png, 9);
    }
    png_write_info(png, info);
    if (image.dropsFourthByte)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    if (image.palette)
        png_set_packing(png);
    for (uint32_t y = 0; y < pixels.height; ++y) {
        fillRow(image, y);
        png_write_row(png, image.row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return kZOK;
}

// Collects the image's colours: false when there are more than 256, or when
// alpha is written and some pixel is not opaque.
bool collectPalette(const Pixels& pixels, bool writesAlpha, Palette& palette) {
    const int step = pixels.is16Bit() ? 2 : 4;
    const bool checksAlpha = writesAlpha && !pixels.is16Bit();
    for (uint32_t y = 0; y < pixels.height; ++y) {
        const uint8_t* p = pixels.imageRow(y);
        for (uint32_t x = 0; x < pixels.width; ++x, p += step) {
            if (checksAlpha && p[3] != 255)
                return false;
            if (palette.indexOf(colorAt(pixels.format, p)) < 0)
                return false;
        }
    }
    return true;
}

struct FreeWithZMem {
    void operator()(void* p) const { ZMemFree(p); }
};

}  // namespace

ZRef<ZImageEncoderPNG> ZImageEncoderPNG::encoder() { return ZRef<ZImageEncoderPNG>(new ZImageEncoderPNG); }

ZRef<ZObject> ZImageEncoderPNG::create() { return encoder(); }

void* ZImageEncoderPNG::conformsTo(ZClassName name) {
    return ZConformsToChain<ZImageEncoderPNG, ZImageEncoder>(this, name);
}

bool ZImageEncoderPNG::acceptsType(ZImageType type) const { return type == kZImageTypePNG; }

ZResult ZImageEncoderPNG::setType(ZImageType type) { return acceptsType(type) ? kZOK : kZErrFail; }

ZResult ZImageEncoderPNG::encode(ZBitmap* bitmap, ZMutableData* output) {
    if (!bitmap || !output)
        return kZErrInvalidArguments;
    bitmap->lockPixels();
    const ZIntSize size = bitmap->size();
    const int64_t bytesPerPixel = bitmap->bytesPerPixel();
    // A PNG holds 1 to 2^31 - 1 rows and columns; the rows must hold the
    // pixels the size promises.
    if (!bitmap->data() || size.width < 1 || size.height < 1 || size.width > PNG_UINT_31_MAX ||
        size.height > PNG_UINT_31_MAX || bitmap->bytesPerRow() < size.width * bytesPerPixel) {
        bitmap->unlockPixels();
        return kZErrFail;
    }
    const Pixels pixels{bitmap, bitmap->format(), static_cast<uint32_t>(size.width),
                        static_cast<uint32_t>(size.height), bitmap->isFlipped()};
    // One row of up to 4 bytes per pixel serves every kind of image.
    std::unique_ptr<uint8_t, FreeWithZMem> row(static_cast<uint8_t*>(ZMemAlloc(size_t(size.width) * 4)));
    std::unique_ptr<Palette> palette;
    if (m_tryPalette) {
        palette.reset(new (std::nothrow) Palette);
        if (palette && !collectPalette(pixels, m_hasAlpha, *palette))
            palette.reset();
    }
    ZResult result = kZErrFail;
    if (row && output->setLength(0).ok()) {
        PNGImage image{&pixels, PNG_COLOR_TYPE_RGB, 8, false, nullptr, m_fastCompression, row.get()};
        if (palette) {
            image.colorType = PNG_COLOR_TYPE_PALETTE;
            image.bitDepth = palette->bitDepth();
            image.palette = palette.get();
        } else if (!pixels.is16Bit()) {
            image.colorType = m_hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
            image.dropsFourthByte = !m_hasAlpha;
        }
        result = writeWithLibpng(image, output);
    }
    bitmap->unlockPixels();
    return result;
}
