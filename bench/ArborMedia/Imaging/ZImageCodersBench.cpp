// The image coders against their libraries called directly on the same
// 1080p picture: JPEG at quality 70 against libjpeg-turbo, PNG encoding and
// decoding against libpng's simplified API. Batches alternate, so that
// machine noise falls on both alike; the ratio counters are our time over
// the peer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageDecoderPNG.h"
#include "ArborMedia/Imaging/ZImageEncoderJPEG.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Screen-like content: smooth gradients under flat panels with fine,
// text-like detail.
ZRef<ZBitmapGeneric> screenPicture() {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    bitmap->setSize(ZMakeIntSize(kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmap->rowAddress(y);
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = row + 4 * x;
            const bool isPanel = (x / 240 + y / 180) % 3 == 0;
            const bool isGlyph = isPanel && (y % 18) < 12 && ((x * 7 + y * 3) % 11) < 4;
            p[0] = isPanel ? (isGlyph ? 30 : 245) : static_cast<uint8_t>(x * 255 / kWidth);
            p[1] = isPanel ? (isGlyph ? 30 : 245) : static_cast<uint8_t>(y * 255 / kHeight);
            p[2] = isPanel ? (isGlyph ? 40 : 240) : static_cast<uint8_t>((x + y) * 255 / (kWidth + kHeight));
            p[3] = 255;
        }
    }
    return bitmap;
}

// libjpeg-turbo on the same B, G, R, X rows into a buffer kept between runs.
struct DirectJPEG {
    std::vector<unsigned char> buffer = std::vector<unsigned char>(8 << 20);
    unsigned long length = 0;

    void compress(const ZBitmap& bitmap, int quality) {
        jpeg_compress_struct compressor;
        jpeg_error_mgr errors;
        compressor.err = jpeg_std_error(&errors);
        jpeg_create_compress(&compressor);
        unsigned char* out = buffer.data();
        length = buffer.size();
        jpeg_mem_dest(&compressor, &out, &length);
        compressor.image_width = kWidth;
        compressor.image_height = kHeight;
        compressor.input_components = 4;
        compressor.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&compressor);
        jpeg_set_quality(&compressor, quality, FALSE);
        jpeg_start_compress(&compressor, TRUE);
        while (compressor.next_scanline < compressor.image_height) {
            JSAMPROW row = bitmap.rowAddress(compressor.next_scanline);
            jpeg_write_scanlines(&compressor, &row, 1);
        }
        jpeg_finish_compress(&compressor);
        jpeg_destroy_compress(&compressor);
        if (out != buffer.data()) {  // outgrew the buffer: libjpeg allocated
            std::free(out);
            std::abort();
        }
    }
};

void BM_JPEGEncode1080pQ70VersusLibjpegTurbo(benchmark::State& state) {
    ZRef<ZBitmapGeneric> bitmap = screenPicture();
    ZRef<ZImageEncoderJPEG> encoder = ZImageEncoderJPEG::encoder();
    ZRef<ZMutableData> output = ZMutableData::data();
    DirectJPEG direct;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZBenchRequire(encoder->encode(bitmap.get(), output.get()), "JPEG encode");
        const double t1 = now();
        direct.compress(*bitmap, 70);
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["ours_ms"] = ours / state.iterations() * 1e3;
    state.counters["libjpeg_ms"] = theirs / state.iterations() * 1e3;
    state.counters["ratio_to_libjpeg"] = theirs > 0 ? ours / theirs : 0;
    state.counters["bytes"] = static_cast<double>(output->length());
    state.counters["libjpeg_bytes"] = static_cast<double>(direct.length);
}
BENCHMARK(BM_JPEGEncode1080pQ70VersusLibjpegTurbo)->UseRealTime()->Iterations(30);

// png_image_write_to_memory on the same pixels; its FAST flag is zlib level
// 3 without filters, its default zlib's default level with every filter.
size_t writeSimplified(const ZBitmap& bitmap, bool isFast, std::vector<unsigned char>& buffer) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_BGRA;
    image.flags = isFast ? PNG_IMAGE_FLAG_FAST : 0;
    png_alloc_size_t length = buffer.size();
    if (!png_image_write_to_memory(&image, buffer.data(), &length, 0, bitmap.data(),
                                   static_cast<png_int_32>(bitmap.bytesPerRow()), nullptr))
        std::abort();
    return length;
}

void pngEncode(benchmark::State& state, bool isFast) {
    ZRef<ZBitmapGeneric> bitmap = screenPicture();
    ZRef<ZImageEncoderPNG> encoder = ZImageEncoderPNG::encoder();
    encoder->setHasAlpha(true);  // the peer writes RGBA too
    encoder->setFastCompression(isFast);
    ZRef<ZMutableData> output = ZMutableData::data();
    png_image shape{};
    shape.width = kWidth;
    shape.height = kHeight;
    shape.format = PNG_FORMAT_BGRA;
    std::vector<unsigned char> buffer(PNG_IMAGE_PNG_SIZE_MAX(shape));
    size_t peerLength = 0;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZBenchRequire(encoder->encode(bitmap.get(), output.get()), "PNG encode");
        const double t1 = now();
        peerLength = writeSimplified(*bitmap, isFast, buffer);
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["ours_ms"] = ours / state.iterations() * 1e3;
    state.counters["libpng_ms"] = theirs / state.iterations() * 1e3;
    state.counters["ratio_to_libpng"] = theirs > 0 ? ours / theirs : 0;
    state.counters["bytes"] = static_cast<double>(output->length());
    state.counters["libpng_bytes"] = static_cast<double>(peerLength);
}

// Ours at level 9 against the simplified API's default.
void BM_PNGEncode1080pLevel9VersusLibpngSimplified(benchmark::State& state) { pngEncode(state, /*isFast=*/false); }
BENCHMARK(BM_PNGEncode1080pLevel9VersusLibpngSimplified)->UseRealTime()->Iterations(5);

// Ours at level 1 without filters against the simplified API's fast mode.
void BM_PNGEncode1080pFastVersusLibpngSimplified(benchmark::State& state) { pngEncode(state, /*isFast=*/true); }
BENCHMARK(BM_PNGEncode1080pFastVersusLibpngSimplified)->UseRealTime()->Iterations(20);

void BM_PNGDecode1080pVersusLibpngSimplified(benchmark::State& state) {
    ZRef<ZBitmapGeneric> picture = screenPicture();
    ZRef<ZImageEncoderPNG> encoder = ZImageEncoderPNG::encoder();
    ZRef<ZMutableData> png = ZMutableData::data();
    ZBenchRequire(encoder->encode(picture.get(), png.get()), "PNG encode");
    ZRef<ZImageDecoderPNG> decoder = ZImageDecoderPNG::decoder();
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    std::vector<unsigned char> pixels(size_t{kWidth} * kHeight * 4);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZBenchRequire(decoder->decode(png.get(), bitmap.get()), "PNG decode");
        const double t1 = now();
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, png->bytes(), png->length()))
            std::abort();
        image.format = PNG_FORMAT_BGRA;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
            std::abort();
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["ours_ms"] = ours / state.iterations() * 1e3;
    state.counters["libpng_ms"] = theirs / state.iterations() * 1e3;
    state.counters["ratio_to_libpng"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_PNGDecode1080pVersusLibpngSimplified)->UseRealTime()->Iterations(20);

}  // namespace
