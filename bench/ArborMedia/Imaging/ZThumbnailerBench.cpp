// A 1080p screen to a 160 x 120 PNG thumbnail (stretch placement: scale,
// then encode) against its natural peers called directly on the same pixels
// in the same run: libyuv's bilinear ARGBScale, then libpng writing the RGB
// rows (B, G, R order, the fourth byte dropped) at the same compression
// level 9. Reports milliseconds per thumbnail for both and the ratio (ours
// over the peer: below 1 means faster).
#include <benchmark/benchmark.h>

#include <libyuv/scale_argb.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"
#include "ArborMedia/Imaging/ZThumbnailer.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A screen-like frame: flat areas, gradients and noisy detail.
ZRef<ZBitmapGeneric> makeScreen() {
    ZRef<ZBitmapGeneric> frame = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    frame->setSize(ZMakeIntSize(1920, 1080));
    if (!frame->data())
        std::abort();
    uint32_t seed = 7;
    for (int64_t y = 0; y < 1080; ++y) {
        uint8_t* row = frame->rowAddress(y);
        for (int64_t x = 0; x < 1920; ++x) {
            seed = seed * 1103515245 + 12345;
            const bool isWindow = x > 300 && x < 1500 && y > 200 && y < 900;
            row[4 * x + 0] = isWindow ? static_cast<uint8_t>(seed >> 24) : 200;
            row[4 * x + 1] = isWindow ? static_cast<uint8_t>(x / 8) : 120;
            row[4 * x + 2] = static_cast<uint8_t>(y / 5);
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

void appendPNG(png_structp png, png_bytep bytes, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}

void flushPNG(png_structp) {}

// The peer's PNG of BGRA rows.
void writePeerPNG(const uint8_t* pixels, int width, int height, int stride, std::vector<uint8_t>& out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        std::abort();
    png_set_write_fn(png, &out, appendPNG, flushPNG);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + y * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

void BM_Thumbnail1080pTo160x120PNG(benchmark::State& state) {
    ZRef<ZBitmapGeneric> screen = makeScreen();
    ZRef<ZThumbnailer> thumbnailer =
        ZThumbnailer::thumbnailerWithSize(ZMakeIntSize(160, 120), ZImageEncoderPNG::encoder().get());
    std::vector<uint8_t> scaled(160 * 120 * 4);
    std::vector<uint8_t> peerPNG;

    double ours = 0, theirs = 0;
    size_t ourBytes = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZRef<ZMutableData> png = thumbnailer->thumbnail(screen.get(), kZThumbnailStretch, 0);
        const double t1 = now();
        libyuv::ARGBScale(screen->data(), static_cast<int>(screen->bytesPerRow()), 1920, 1080, scaled.data(), 160 * 4,
                          160, 120, libyuv::kFilterBilinear);
        writePeerPNG(scaled.data(), 160, 120, 160 * 4, peerPNG);
        const double t2 = now();
        if (!png)
            std::abort();
        ourBytes = png->length();
        benchmark::DoNotOptimize(peerPNG.data());
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["peer_ms"] = theirs / n * 1e3;
    state.counters["ratio_to_peer"] = theirs > 0 ? ours / theirs : 0;
    state.counters["ours_bytes"] = static_cast<double>(ourBytes);
    state.counters["peer_bytes"] = static_cast<double>(peerPNG.size());
}
BENCHMARK(BM_Thumbnail1080pTo160x120PNG)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
