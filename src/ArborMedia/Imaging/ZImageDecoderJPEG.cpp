#include "ArborMedia/Imaging/ZImageDecoderJPEG.h"

// jpeglib.h expects size_t and FILE to be declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Imaging/ZJPEGErrorManager.h"

Z_DEFINE_CLASS_NAME(ZImageDecoderJPEG);

namespace {

// A progressive image needs a few dozen scans at most; corrupt data can
// announce endless scans, each of which walks the whole image.
constexpr int kMaxScans = 500;

// What the source answers once the data has run out.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr decompressor) {
    decompressor->src->next_input_byte = kEndOfImage;
    decompressor->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void skipInputData(j_decompress_ptr decompressor, long count) {
    if (count <= 0)
        return;
    jpeg_source_mgr* source = decompressor->src;
    // Never past the end: a longer skip empties the source, and the next
    // read gets the end-of-image marker.
    const size_t skipped =
        static_cast<unsigned long>(count) < source->bytes_in_buffer ? static_cast<size_t>(count) : source->bytes_in_buffer;
    source->next_input_byte += skipped;
    source->bytes_in_buffer -= skipped;
}

void termSource(j_decompress_ptr) {}

void monitorProgress(j_common_ptr common) {
    auto decompressor = reinterpret_cast<j_decompress_ptr>(common);
    if (decompressor->input_scan_number > kMaxScans)
        ZJPEGErrorManager::fail(common);
}

// One row of 8-bit R, G, B into little-endian 16-bit pixels.
void packRow(const JSAMPLE* rgb, uint8_t* row, JDIMENSION width, ZBitmapFormat format) {
    for (JDIMENSION x = 0; x < width; ++x, rgb += 3) {
        const unsigned r = rgb[0], g = rgb[1], b = rgb[2];
        const unsigned pixel = format == kZBitmapFormatRGB565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                                                              : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        row[2 * x] = static_cast<uint8_t>(pixel);
        row[2 * x + 1] = static_cast<uint8_t>(pixel >> 8);
    }
}

// The libjpeg run itself. Nothing here has a destructor, so the jump from
// the error manager skips no C++ clean-up; what must be undone after a jump
// is kept volatile.
ZResult decodeWithLibjpeg(const ZData* data, ZBitmap* bitmap, ZBitmapFormat format, J_COLOR_SPACE colorSpace) {
    jpeg_decompress_struct decompressor;
    ZJPEGErrorManager errors;
    jpeg_progress_mgr progress;
    volatile bool pixelsLocked = false;

    decompressor.err = errors.install();
    if (setjmp(errors.failure)) {
        if (pixelsLocked)
            bitmap->unlockPixels();
        jpeg_destroy_decompress(&decompressor);
        return kZErrFail;
    }

    // Interface version 62, the libjpeg 6b interface libjpeg-turbo keeps.
    jpeg_CreateDecompress(&decompressor, JPEG_LIB_VERSION, sizeof decompressor);
    progress.progress_monitor = monitorProgress;
    decompressor.progress = &progress;  // after creation, which clears the record
    ZImageDecoderJPEG::setMemorySource(data, &decompressor);
    jpeg_read_header(&decompressor, TRUE);
    // Checked before libjpeg or the bitmap allocates for the image.
    if (!ZImageDecoder::acceptsImageSize(decompressor.image_width, decompressor.image_height))
        ZJPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(&decompressor));
    decompressor.out_color_space = colorSpace;
    jpeg_start_decompress(&decompressor);

    const JDIMENSION width = decompressor.output_width;
    const JDIMENSION height = decompressor.output_height;
    const ZIntSize size = ZMakeIntSize(width, height);
    bitmap->setSize(size);
    bitmap->lockPixels();
    pixelsLocked = true;
    // The rows must hold the whole image; a bitmap that could not allocate
    // them (or answers another size) is not written to.
    if (!bitmap->data() || !(bitmap->size() == size) ||
        bitmap->bytesPerRow() < static_cast<int64_t>(width) * bitmap->bytesPerPixel()) {
        bitmap->unlockPixels();
        jpeg_destroy_decompress(&decompressor);
        return kZErrFail;
    }

    const bool packs16Bit = format == kZBitmapFormatRGB565 || format == kZBitmapFormatRGB555;
    // The 16-bit formats are decoded to R, G, B one row at a time; the row
    // lives in the decompressor's pool and goes with it.
    JSAMPARRAY rgbRow =
        packs16Bit ? (*decompressor.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&decompressor), JPOOL_IMAGE,
                                                        width * 3, 1)
                   : nullptr;
    while (decompressor.output_scanline < height) {
        uint8_t* row = bitmap->rowAddress(decompressor.output_scanline);
        JSAMPROW target = packs16Bit ? rgbRow[0] : reinterpret_cast<JSAMPROW>(row);
        // Our source never suspends, so each call gives one row; none means
        // something is badly wrong, and looping would never end.
        if (jpeg_read_scanlines(&decompressor, &target, 1) != 1)
            ZJPEGErrorManager::fail(reinterpret_cast<j_common_ptr>(&decompressor));
        if (packs16Bit)
            packRow(rgbRow[0], row, width, format);
    }
    jpeg_finish_decompress(&decompressor);
    pixelsLocked = false;
    bitmap->unlockPixels();
    jpeg_destroy_decompress(&decompressor);
    return kZOK;
}

}  // namespace

ZRef<ZImageDecoderJPEG> ZImageDecoderJPEG::decoder() {
    return ZRef<ZImageDecoderJPEG>(new ZImageDecoderJPEG);
}

void* ZImageDecoderJPEG::conformsTo(ZClassName name) {
    return ZConformsToChain<ZImageDecoderJPEG, ZImageDecoder>(this, name);
}

bool ZImageDecoderJPEG::preferred() const { return false; }

ZResult ZImageDecoderJPEG::decode(const ZData* data, ZBitmap* bitmap) {
    // JFIF only: the APP0 segment right after the start-of-image marker
    // names itself in bytes 6 to 9.
    if (!data || data->length() < 10 || std::memcmp(static_cast<const uint8_t*>(data->bytes()) + 6, "JFIF", 4) != 0)
        return kZErrFail;
    return decodeJPEGData(data, bitmap);
}

ZResult ZImageDecoderJPEG::decodeJPEGData(const ZData* data, ZBitmap* bitmap) {
    if (!data)
        return kZErrFail;
    if (!bitmap)
        return kZErrInvalidArguments;
    J_COLOR_SPACE colorSpace;
    switch (bitmap->format()) {
    case kZBitmapFormatRGBA32:
        colorSpace = JCS_EXT_RGBA;
        break;
    case kZBitmapFormatBGRA32:
        colorSpace = JCS_EXT_BGRA;
        break;
    case kZBitmapFormatRGB555:
    case kZBitmapFormatRGB565:
        colorSpace = JCS_RGB;
        break;
    default:
        return kZErrInvalidArguments;
    }
    return decodeWithLibjpeg(data, bitmap, bitmap->format(), colorSpace);
}

void ZImageDecoderJPEG::setMemorySource(const ZData* data, jpeg_decompress_struct* decompressor) {
    if (!decompressor->src)
        decompressor->src = static_cast<jpeg_source_mgr*>((*decompressor->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(decompressor), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    jpeg_source_mgr* source = decompressor->src;
    source->init_source = initSource;
    source->fill_input_buffer = fillInputBuffer;
    source->skip_input_data = skipInputData;
    source->resync_to_restart = jpeg_resync_to_restart;
    source->term_source = termSource;
    source->bytes_in_buffer = data ? data->length() : 0;
    source->next_input_byte = data ? static_cast<const JOCTET*>(data->bytes()) : nullptr;
}
