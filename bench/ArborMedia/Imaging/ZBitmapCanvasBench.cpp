// The canvas's hot paths against their natural peers on the same pixels, each
// pair timed in the same run: the interpolating scaler (1920 x 1080 to
// 1280 x 720, BGRA32) against pixman's bilinear composite, and the BGRA32 to
// RGB565 conversion of a 1920 x 1080 frame against libyuv's ARGBToRGB565.
// Each reports milliseconds per frame for both and the ratio (ours over the
// peer: below 1 means faster).
#include <benchmark/benchmark.h>

#include <libyuv/convert_from_argb.h>
#include <pixman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ArborMedia/Imaging/ZBitmapCanvas.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A frame with detail in every channel (a moving gradient with noise).
ZRef<ZBitmapGeneric> makeFrame(int64_t width, int64_t height) {
    ZRef<ZBitmapGeneric> frame = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    frame->setSize(ZMakeIntSize(width, height));
    if (!frame->data()) {
        std::fprintf(stderr, "no memory for a %lldx%lld frame\n", static_cast<long long>(width),
                     static_cast<long long>(height));
        std::abort();
    }
    uint32_t seed = 12345;
    for (int64_t y = 0; y < height; ++y) {
        uint8_t* row = frame->rowAddress(y);
        for (int64_t x = 0; x < width; ++x) {
            seed = seed * 1103515245 + 12345;
            row[4 * x + 0] = static_cast<uint8_t>(x + (seed >> 28));
            row[4 * x + 1] = static_cast<uint8_t>(y + (seed >> 24 & 15));
            row[4 * x + 2] = static_cast<uint8_t>((x + y) / 4);
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

void report(benchmark::State& state, double ours, double theirs, const char* peer) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters[std::string(peer) + "_ms"] = theirs / n * 1e3;
    state.counters[std::string("ratio_to_") + peer] = theirs > 0 ? ours / theirs : 0;
}

void BM_ScaleBGRA32_1080pTo720p(benchmark::State& state) {
    ZRef<ZBitmapGeneric> source = makeFrame(1920, 1080);
    ZRef<ZBitmapGeneric> target = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatBGRA32);
    target->setSize(ZMakeIntSize(1280, 720));
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(target.get());

    // pixman reads the same bytes (a8r8g8b8 is B, G, R, A in memory here).
    std::vector<uint32_t> peerOut(1280 * 720);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1920, 1080,
                                                    reinterpret_cast<uint32_t*>(source->data()),
                                                    static_cast<int>(source->bytesPerRow()));
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1280, 720, peerOut.data(), 1280 * 4);
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(1920.0 / 1280), pixman_double_to_fixed(1080.0 / 720));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);

    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        canvas->drawBitmap(source.get(), ZMakeIntRect(0, 0, 1920, 1080), ZMakeIntRect(0, 0, 1280, 720));
        const double t1 = now();
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, 1280, 720);
        const double t2 = now();
        benchmark::DoNotOptimize(target->data());
        benchmark::DoNotOptimize(peerOut.data());
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    pixman_image_unref(from);
    pixman_image_unref(to);
    report(state, ours, theirs, "pixman");
}
BENCHMARK(BM_ScaleBGRA32_1080pTo720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertBGRA32ToRGB565_1080p(benchmark::State& state) {
    ZRef<ZBitmapGeneric> source = makeFrame(1920, 1080);
    ZRef<ZBitmapGeneric> target = ZBitmapGeneric::bitmapWithFormat(kZBitmapFormatRGB565);
    target->setSize(ZMakeIntSize(1920, 1080));
    ZRef<ZBitmapCanvas> canvas = ZBitmapCanvas::canvasWithBitmap(target.get());
    std::vector<uint8_t> peerOut(static_cast<size_t>(target->bytesPerRow()) * 1080);

    // Both truncate each channel: the frames must agree byte for byte.
    canvas->drawBGRA32Pixels(source->data(), ZMakeIntSize(1920, 1080), source->bytesPerRow(), ZMakeIntPoint(0, 0));
    libyuv::ARGBToRGB565(source->data(), static_cast<int>(source->bytesPerRow()), peerOut.data(),
                         static_cast<int>(target->bytesPerRow()), 1920, 1080);
    for (int64_t y = 0; y < 1080; ++y)
        if (memcmp(target->rowAddress(y), peerOut.data() + y * target->bytesPerRow(), 1920 * 2) != 0) {
            std::fprintf(stderr, "RGB565 frames differ from libyuv's at row %lld\n", static_cast<long long>(y));
            std::abort();
        }

    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        canvas->drawBGRA32Pixels(source->data(), ZMakeIntSize(1920, 1080), source->bytesPerRow(),
                                 ZMakeIntPoint(0, 0));
        const double t1 = now();
        libyuv::ARGBToRGB565(source->data(), static_cast<int>(source->bytesPerRow()), peerOut.data(),
                             static_cast<int>(target->bytesPerRow()), 1920, 1080);
        const double t2 = now();
        benchmark::DoNotOptimize(target->data());
        benchmark::DoNotOptimize(peerOut.data());
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    report(state, ours, theirs, "libyuv");
}
BENCHMARK(BM_ConvertBGRA32ToRGB565_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
