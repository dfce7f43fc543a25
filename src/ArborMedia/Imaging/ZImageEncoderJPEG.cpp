#include "ArborMedia/Imaging/ZImageEncoderJPEG.h"

// jpeglib.h expects size_t and FILE to be declared before it.
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZJPEGErrorManager.h"
#include "ArborMedia/Imaging/ZPixel16Bit.h"

Z_DEFINE_CLASS_NAME(ZImageEncoderJPEG);
// Before the PNG encoder: equal priorities would leave the order to the
// order of static construction.
Z_REGISTER_IMPLEMENTATION(ZImageEncoderJPEG, ZImageEncoder, &ZImageEncoderJPEG::create, 1);

namespace {

constexpr size_t kInitialOutputLength = 16384;
constexpr int kDefaultQuality = 70;

// Compressed bytes go straight into the output data, which doubles its
// length whenever libjpeg fills it and is cut to what was written at the end.
struct Destination {
    jpeg_destination_mgr base;  // first, so that libjpeg's pointer is ours too
    ZMutableData* output;
};

Destination& destinationOf(j_compress_ptr compressor) { return *reinterpret_cast<Destination*>(compressor->dest); }

// Starts with 16 KB, or with the whole buffer an output reused from an
// earlier image already has: shrinking it only to grow it again would cost
// a reallocation and fresh pages for every image.
void initDestination(j_compress_ptr compressor) {
    Destination& destination = destinationOf(compressor);
    const size_t capacity = destination.output->capacity();
    const size_t length = capacity > kInitialOutputLength ? capacity : kInitialOutputLength;
    if (destination.output->setLength(length).failed())
        ZJPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(compressor));
    destination.base.next_output_byte = static_cast<JOCTET*>(destination.output->mutableBytes());
    destination.base.free_in_buffer = length;
}

// Called when the whole length is used: libjpeg ignores free_in_buffer then.
boolean emptyOutputBuffer(j_compress_ptr compressor) {
    Destination& destination = destinationOf(compressor);
    const size_t used = destination.output->length();
    size_t grown;
    if (__builtin_mul_overflow(used, 2, &grown) || destination.output->setLength(grown).failed())
        ZJPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(compressor));
    destination.base.next_output_byte = static_cast<JOCTET*>(destination.output->mutableBytes()) + used;
    destination.base.free_in_buffer = grown - used;
    return TRUE;
}

void termDestination(j_compress_ptr compressor) {
    Destination& destination = destinationOf(compressor);
    // Shrinking never fails; the check keeps the result seen.
    if (destination.output->setLength(destination.output->length() - destination.base.free_in_buffer).failed())
        ZJPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(compressor));
}

// One row of 16-bit pixels as B, G, R, X.
void widenRow(ZBitmapFormat format, const uint8_t* source, JDIMENSION width, JSAMPROW out) {
    for (JDIMENSION x = 0; x < width; ++x, source += 2, out += 4) {
        const uint32_t color = ZRGBOf16BitPixel(format, source);
        out[0] = static_cast<JSAMPLE>(color);
        out[1] = static_cast<JSAMPLE>(color >> 8);
        out[2] = static_cast<JSAMPLE>(color >> 16);
        out[3] = 255;
    }
}

// The libjpeg run. Nothing here has a destructor, so the jump from the error
// manager skips no C++ clean-up.
ZResult encodeWithLibjpeg(const ZBitmap* bitmap, JDIMENSION width, JDIMENSION height, int quality,
                          ZMutableData* output) {
    jpeg_compress_struct compressor;
    ZJPEGErrorManager errors;
    Destination destination;
    compressor.err = errors.install();
    if (setjmp(errors.failure)) {
        jpeg_destroy_compress(&compressor);
        return kZErrFail;
    }
    // Interface version 62, the libjpeg 6b interface libjpeg-turbo keeps.
    jpeg_CreateCompress(&compressor, JPEG_LIB_VERSION, sizeof compressor);
    destination.base.init_destination = initDestination;
    destination.base.empty_output_buffer = emptyOutputBuffer;
    destination.base.term_destination = termDestination;
    destination.output = output;
    compressor.dest = &destination.base;

    const ZBitmapFormat format = bitmap->format();
    const bool is16Bit = format == kZBitmapFormatRGB555 || format == kZBitmapFormatRGB565;
    // Four bytes per pixel, the fourth ignored: 32-bit rows go in as they
    // are, 16-bit ones widened to B, G, R, X.
    compressor.in_color_space = format == kZBitmapFormatBGRA32 || is16Bit ? JCS_EXT_BGRX : JCS_EXT_RGBX;
    compressor.input_components = 4;
    compressor.image_width = width;
    compressor.image_height = height;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, quality, /*force_baseline=*/FALSE);
    jpeg_start_compress(&compressor, /*write_all_tables=*/TRUE);

    JSAMPARRAY wideRow = is16Bit ? (*compressor.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&compressor),
                                                                    JPOOL_IMAGE, width * 4, 1)
                                 : nullptr;
    const bool isFlipped = bitmap->isFlipped();
    while (compressor.next_scanline < height) {
        const JDIMENSION y = compressor.next_scanline;
        JSAMPROW row = bitmap->rowAddress(isFlipped ? height - 1 - y : y);
        if (is16Bit) {
            widenRow(format, row, width, wideRow[0]);
            row = wideRow[0];
        }
        // Our destination never suspends, so each call takes the row.
        if (jpeg_write_scanlines(&compressor, &row, 1) != 1)
            ZJPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(&compressor));
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    return kZOK;
}

}  // namespace

ZRef<ZImageEncoderJPEG> ZImageEncoderJPEG::encoder() { return ZRef<ZImageEncoderJPEG>(new ZImageEncoderJPEG); }

ZRef<ZObject> ZImageEncoderJPEG::create() { return encoder(); }

void* ZImageEncoderJPEG::conformsTo(ZClassName name) {
    return ZConformsToChain<ZImageEncoderJPEG, ZImageEncoder, MImageEncoderQuality>(this, name);
}

bool ZImageEncoderJPEG::acceptsType(ZImageType type) const { return type == kZImageTypeJPEG; }

ZResult ZImageEncoderJPEG::setType(ZImageType type) { return acceptsType(type) ? kZOK : kZErrFail; }

void ZImageEncoderJPEG::setQuality(float quality) { m_quality = quality; }

int ZImageEncoderJPEG::libjpegQuality(float quality) {
    const float scaled = quality * 100.0f;  // in float: 0.7 gives 70
    if (std::isnan(scaled))
        return kDefaultQuality;
    // Clamped before the conversion, which is undefined outside int's range.
    if (scaled < 1.0f)
        return 1;
    if (scaled > 100.0f)
        return 100;
    return static_cast<int>(scaled);
}

ZResult ZImageEncoderJPEG::encode(ZBitmap* bitmap, ZMutableData* output) {
    if (!bitmap || !output)
        return kZErrInvalidArguments;
    bitmap->lockPixels();
    const ZIntSize size = bitmap->size();
    ZResult result = kZErrFail;
    // The rows must hold the pixels the size promises; libjpeg takes sides
    // of 1 to 65500.
    if (bitmap->data() && size.width >= 1 && size.height >= 1 && size.width <= JPEG_MAX_DIMENSION &&
        size.height <= JPEG_MAX_DIMENSION && bitmap->bytesPerRow() >= size.width * bitmap->bytesPerPixel())
        result = encodeWithLibjpeg(bitmap, static_cast<JDIMENSION>(size.width), static_cast<JDIMENSION>(size.height),
                                   libjpegQuality(m_quality), output);
    bitmap->unlockPixels();
    return result;
}
