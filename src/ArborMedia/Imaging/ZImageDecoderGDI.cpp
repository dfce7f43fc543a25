#include "ArborMedia/Imaging/ZImageDecoderGDI.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZImageDecoderJPEG.h"

Z_DEFINE_CLASS_NAME(ZImageDecoderGDI);
// After the PNG decoder: equal priorities would leave the order to the order
// of static construction.
Z_REGISTER_IMPLEMENTATION(ZImageDecoderGDI, ZImageDecoder, &ZImageDecoderGDI::create, 2);

namespace {

bool startsWith(const ZData& data, const char* prefix, size_t length) {
    return data.length() >= length && std::memcmp(data.bytes(), prefix, length) == 0;
}

bool isJPEG(const ZData& data) { return startsWith(data, "\xFF\xD8\xFF", 3); }

// Classic and big TIFF, either byte order.
bool isTIFF(const ZData& data) {
    return startsWith(data, "II*\0", 4) || startsWith(data, "MM\0*", 4) || startsWith(data, "II+\0", 4) ||
           startsWith(data, "MM\0+", 4);
}

// The encoded bytes as a read-only file for libtiff.
struct MemoryFile {
    const uint8_t* bytes;
    toff_t length;
    toff_t position;  // may lie past the end after a seek; reads there give nothing
};

tmsize_t readFile(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0 || file->position >= file->length)
        return 0;
    const toff_t available = file->length - file->position;
    const toff_t n = static_cast<toff_t>(count) < available ? static_cast<toff_t>(count) : available;
    std::memcpy(buffer, file->bytes + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekFile(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    // Offsets are unsigned: a backward move arrives as its two's complement,
    // and wrapping arithmetic lands where the move meant.
    switch (whence) {
    case SEEK_SET:
        file->position = offset;
        break;
    case SEEK_CUR:
        file->position += offset;
        break;
    case SEEK_END:
        file->position = file->length + offset;
        break;
    default:
        return static_cast<toff_t>(-1);
    }
    return file->position;
}

int closeFile(thandle_t) { return 0; }

toff_t fileSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->length; }

int mapNothing(thandle_t, void**, toff_t*) { return 0; }

void unmapNothing(thandle_t, void*, toff_t) {}

// libtiff's default handlers print to standard error; failures reach us as
// return values.
int ignoreMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct CloseTIFF {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct FreeWithZMem {
    void operator()(void* p) const { ZMemFree(p); }
};

// c * 255 / a, rounded: the straight colour of a premultiplied one.
inline uint8_t unpremultiply(uint32_t c, uint32_t a) {
    const uint32_t v = (c * 255 + a / 2) / a;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// One row of libtiff's R, G, B, A words (premultiplied where the image has
// alpha) in the bitmap's format.
void storeRow(const uint32_t* source, uint32_t width, ZBitmapFormat format, uint8_t* row) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t pixel = source[x];
        uint8_t r = static_cast<uint8_t>(TIFFGetR(pixel)), g = static_cast<uint8_t>(TIFFGetG(pixel)),
                b = static_cast<uint8_t>(TIFFGetB(pixel));
        const uint8_t a = static_cast<uint8_t>(TIFFGetA(pixel));
        if (a != 255 && a != 0) {
            r = unpremultiply(r, a);
            g = unpremultiply(g, a);
            b = unpremultiply(b, a);
        }
        if (format == kZBitmapFormatRGB565) {
            const unsigned word = unsigned(r >> 3) << 11 | unsigned(g >> 2) << 5 | unsigned(b >> 3);
            row[2 * x] = static_cast<uint8_t>(word);
            row[2 * x + 1] = static_cast<uint8_t>(word >> 8);
            continue;
        }
        uint8_t* out = row + 4 * x;
        const bool isBGRA = format == kZBitmapFormatBGRA32;
        out[isBGRA ? 2 : 0] = r;
        out[1] = g;
        out[isBGRA ? 0 : 2] = b;
        out[3] = a;
    }
}

ZResult decodeTIFF(const ZData& data, ZBitmap* bitmap) {
    MemoryFile file{static_cast<const uint8_t*>(data.bytes()), data.length(), 0};
    std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options)
        return kZErrFail;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ignoreMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreMessage, nullptr);
    // No single allocation inside libtiff beyond what a strip of 16-bit RGBA
    // pixels within the cap needs, and never below what its own tables need.
    constexpr int64_t kMinAllocationLimit = 16 << 20;
    int64_t allocationLimit;
    if (__builtin_mul_overflow(ZImageDecoder::maxPixels(), 8, &allocationLimit))
        allocationLimit = INT64_MAX;
    if (allocationLimit < kMinAllocationLimit)
        allocationLimit = kMinAllocationLimit;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(allocationLimit));
    // "m": no memory mapping; libtiff reads through readFile.
    std::unique_ptr<TIFF, CloseTIFF> tiff(TIFFClientOpenExt("memory", "rm", &file, readFile, writeNothing, seekFile,
                                                            closeFile, fileSize, mapNothing, unmapNothing,
                                                            options.get()));
    if (!tiff)
        return kZErrFail;
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return kZErrFail;
    // Checked before anything is allocated for the pixels.
    if (!ZImageDecoder::acceptsImageSize(width, height))
        return kZErrFail;
    char message[1024];
    TIFFRGBAImage image;
    if (!TIFFRGBAImageOK(tiff.get(), message) || !TIFFRGBAImageBegin(&image, tiff.get(), /*stop=*/1, message))
        return kZErrFail;
    image.req_orientation = ORIENTATION_TOPLEFT;
    size_t rasterBytes;
    std::unique_ptr<uint32_t, FreeWithZMem> raster;
    if (!__builtin_mul_overflow(size_t{width} * height, sizeof(uint32_t), &rasterBytes))
        raster.reset(static_cast<uint32_t*>(ZMemAlloc(rasterBytes)));
    const bool isRead = raster && TIFFRGBAImageGet(&image, raster.get(), width, height);
    TIFFRGBAImageEnd(&image);
    if (!isRead)
        return kZErrFail;

    const ZIntSize size = ZMakeIntSize(width, height);
    const int64_t rowBytes = int64_t{width} * bitmap->bytesPerPixel();
    bitmap->setSizeWithBytesPerRow(size, rowBytes);
    bitmap->lockPixels();
    // The rows must hold the whole image; a bitmap that could not allocate
    // them (or answers another size) is not written to.
    if (!bitmap->data() || !(bitmap->size() == size) || bitmap->bytesPerRow() < rowBytes) {
        bitmap->unlockPixels();
        return kZErrFail;
    }
    for (uint32_t y = 0; y < height; ++y)
        storeRow(raster.get() + size_t{y} * width, width, bitmap->format(), bitmap->rowAddress(y));
    bitmap->unlockPixels();
    return kZOK;
}

}  // namespace

ZRef<ZImageDecoderGDI> ZImageDecoderGDI::decoder() { return ZRef<ZImageDecoderGDI>(new ZImageDecoderGDI); }

ZRef<ZObject> ZImageDecoderGDI::create() { return decoder(); }

void* ZImageDecoderGDI::conformsTo(ZClassName name) {
    return ZConformsToChain<ZImageDecoderGDI, ZImageDecoder>(this, name);
}

bool ZImageDecoderGDI::preferred() const { return false; }

ZResult ZImageDecoderGDI::decode(const ZData* data, ZBitmap* bitmap) {
    if (!data || !bitmap)
        return kZErrFail;
    const ZBitmapFormat format = bitmap->format();
    if (format != kZBitmapFormatRGBA32 && format != kZBitmapFormatBGRA32 && format != kZBitmapFormatRGB565)
        return kZErrFail;
    if (isJPEG(*data))
        return ZImageDecoderJPEG::decodeJPEGData(data, bitmap).ok() ? kZOK : kZErrFail;
    if (isTIFF(*data))
        return decodeTIFF(*data, bitmap);
    return kZErrFail;
}
