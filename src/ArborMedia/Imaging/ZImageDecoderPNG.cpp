#include "ArborMedia/Imaging/ZImageDecoderPNG.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Imaging/ZBitmap.h"

Z_DEFINE_CLASS_NAME(ZImageDecoderPNG);
// First among the decoders: equal priorities would leave the order to the
// order of static construction.
Z_REGISTER_IMPLEMENTATION(ZImageDecoderPNG, ZImageDecoder, &ZImageDecoderPNG::create, 1);

namespace {

constexpr size_t kSignatureLength = 8;
// Ancillary chunks kept in memory (text, suggested palettes, unknown ones)
// and the largest one libpng allocates or inflates: a file cannot make the
// decoder hold more than that beside the pixels.
constexpr png_uint_32 kMaxCachedChunks = 128;
constexpr png_alloc_size_t kMaxChunkBytes = 8 << 20;
// Chunks the decoder has no use for: never inflated, never stored.
constexpr png_byte kIgnoredChunks[] = {'i', 'C', 'C', 'P', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                       't', 'E', 'X', 't', 0, 's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};

// The encoded bytes and how far libpng has read them.
struct Source {
    const png_byte* bytes;
    size_t length;
    size_t position;
};

void readBlock(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // Never past the end: data that runs out is a truncated file.
    if (count > source->length - source->position)
        png_error(png, "truncated");
    std::memcpy(out, source->bytes + source->position, count);
    source->position += count;
}

// libpng's default error handler prints and aborts the process.
[[noreturn]] void failReading(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void ignoreWarning(png_structp, png_const_charp) {}

// c * a / 255, rounded, as Pillow premultiplies.
inline uint8_t premultiply(uint32_t c, uint32_t a) {
    const uint32_t t = c * a + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Turns libpng's 1 to 4-byte pixels at the start of a row into 4-byte pixels
// in the bitmap's order, premultiplied unless kIsStraight. Walks from the
// last pixel to the first, so that no wider result overwrites input not yet
// read. One copy per colour type, order and alpha kind keeps the choices out
// of the pixel loop.
template <int kColorType, bool kIsBGRA, bool kIsStraight>
void completeRowAs(uint8_t* row, uint32_t width) {
    constexpr int kChannels = kColorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                              : kColorType == PNG_COLOR_TYPE_RGB     ? 3
                              : kColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
    constexpr bool kIsGrey = kChannels < 3;
    constexpr bool kHasAlpha = kChannels == 2 || kChannels == 4;
    for (uint32_t x = width; x-- > 0;) {
        const uint8_t* in = row + kChannels * x;
        uint8_t red = in[0], green = kIsGrey ? in[0] : in[1], blue = kIsGrey ? in[0] : in[2];
        const uint8_t alpha = kHasAlpha ? in[kChannels - 1] : 255;
        if (kHasAlpha && !kIsStraight && alpha != 255) {
            red = premultiply(red, alpha);
            green = premultiply(green, alpha);
            blue = premultiply(blue, alpha);
        }
        uint8_t* out = row + 4 * x;
        out[kIsBGRA ? 2 : 0] = red;
        out[1] = green;
        out[kIsBGRA ? 0 : 2] = blue;
        out[3] = alpha;
    }
}

template <bool kIsBGRA, bool kIsStraight>
void completeRow(uint8_t* row, uint32_t width, int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return completeRowAs<PNG_COLOR_TYPE_RGB_ALPHA, kIsBGRA, kIsStraight>(row, width);
    case PNG_COLOR_TYPE_RGB:
        return completeRowAs<PNG_COLOR_TYPE_RGB, kIsBGRA, kIsStraight>(row, width);
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return completeRowAs<PNG_COLOR_TYPE_GRAY_ALPHA, kIsBGRA, kIsStraight>(row, width);
    default:
        return completeRowAs<PNG_COLOR_TYPE_GRAY, kIsBGRA, kIsStraight>(row, width);
    }
}

// The libpng run. Nothing here has a destructor, so the jump from the error
// handler skips no C++ clean-up; what the clean-up reads after a jump is
// volatile.
ZResult decodeWithLibpng(const ZData* data, ZBitmap* bitmap, bool isStraight) {
    Source source{static_cast<const png_byte*>(data->bytes()), data->length(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failReading, ignoreWarning);
    if (!png) {
        ZLog("ZImageDecoderPNG", nullptr, kZLogDebug, "initPng fail");
        return kZErrFail;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        ZLog("ZImageDecoderPNG", nullptr, kZLogDebug, "initPng fail");
        return kZErrFail;
    }
    volatile bool pixelsLocked = false;
    if (setjmp(png_jmpbuf(png))) {
        if (pixelsLocked)
            bitmap->unlockPixels();
        png_destroy_read_struct(&png, &info, nullptr);
        return kZErrFail;
    }

    const int64_t cap = ZImageDecoder::maxPixels();
    const png_uint_32 sideLimit = cap < PNG_UINT_31_MAX ? static_cast<png_uint_32>(cap) : PNG_UINT_31_MAX;
    png_set_user_limits(png, sideLimit, sideLimit);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, sizeof kIgnoredChunks / 5);
    png_set_read_fn(png, &source, readBlock);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Checked before the bitmap allocates anything.
    if (!ZImageDecoder::acceptsImageSize(width, height))
        png_error(png, "image too large");

    // 8-bit samples; palettes, low-depth grey and transparency chunks
    // expanded to grey, grey + alpha, RGB or RGBA. No gamma transform: the
    // samples stay as stored.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_expand(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int colorType = png_get_color_type(png, info);
    // Each row is read in place into the bitmap's row: it must fit there.
    if (png_get_rowbytes(png, info) > size_t{width} * 4)
        png_error(png, "unexpected row size");

    const ZIntSize size = ZMakeIntSize(width, height);
    bitmap->setSize(size);
    bitmap->lockPixels();
    pixelsLocked = true;
    // The rows must hold the whole image; a bitmap that could not allocate
    // them (or answers another size) is not written to.
    if (!bitmap->data() || !(bitmap->size() == size) || bitmap->bytesPerRow() < int64_t{width} * 4)
        png_error(png, "no pixel buffer");
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, bitmap->rowAddress(y), nullptr);
    // Through the end chunk: a file cut after its image data is truncated
    // all the same.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    const bool isBGRA = bitmap->format() == kZBitmapFormatBGRA32;
    for (png_uint_32 y = 0; y < height; ++y) {
        uint8_t* row = bitmap->rowAddress(y);
        if (isBGRA && isStraight)
            completeRow<true, true>(row, width, colorType);
        else if (isBGRA)
            completeRow<true, false>(row, width, colorType);
        else if (isStraight)
            completeRow<false, true>(row, width, colorType);
        else
            completeRow<false, false>(row, width, colorType);
    }
    bitmap->unlockPixels();
    return kZOK;
}

}  // namespace

ZRef<ZImageDecoderPNG> ZImageDecoderPNG::decoder() { return ZRef<ZImageDecoderPNG>(new ZImageDecoderPNG); }

ZRef<ZObject> ZImageDecoderPNG::create() { return decoder(); }

void* ZImageDecoderPNG::conformsTo(ZClassName name) {
    return ZConformsToChain<ZImageDecoderPNG, ZImageDecoder>(this, name);
}

bool ZImageDecoderPNG::preferred() const { return false; }

ZResult ZImageDecoderPNG::decode(const ZData* data, ZBitmap* bitmap) {
    if (!data || !bitmap || data->length() < kSignatureLength ||
        png_sig_cmp(static_cast<png_const_bytep>(data->bytes()), 0, kSignatureLength) != 0)
        return kZErrFail;
    // The decoder writes 4-byte pixels; a 16-bit bitmap's rows are too short.
    if (bitmap->bytesPerPixel() != 4)
        return kZErrFail;
    return decodeWithLibpng(data, bitmap, m_straightAlpha);
}
