// A 1080p screenshot on a private Xvfb (a desktop-like picture: flat tiles,
// a gradient band) as PNG fast, PNG level 9 and JPEG quality 70, against
// the least the same result needs: XShmGetImage into a segment attached
// once, then the same encoder called directly (ratio_to_shm, goal <= 1.1),
// and the PNG against ImageMagick's `import -window root` (ratio_to_import).
// Both sides run alternately in each iteration, so machine noise falls on
// both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborMedia/Displays/ZScreenshotCapture.h"
#include "ArborMedia/Imaging/MImageEncoderQuality.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Imaging/ZImageEncoder.h"
#include "ArborMedia/Imaging/ZImageEncoderPNG.h"
#include "Support/ZBenchRequire.h"

// Last: Xlib's macros would break the headers above.
#include "Support/ZBenchXvfbScreen.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The encoder of the benchmark's argument: 0 PNG fast, 1 PNG level 9, 2 JPEG q70.
ZRef<ZImageEncoder> encoderOf(int64_t kind) {
    if (kind == 2) {
        ZRef<ZImageEncoder> jpeg = ZImageEncoder::encoderForType(kZImageTypeJPEG);
        ZBenchRequire(jpeg ? 0 : -1, "JPEG encoder");
        ZConformsTo<MImageEncoderQuality>(jpeg)->setQuality(0.7f);
        return jpeg;
    }
    ZRef<ZImageEncoder> png = ZImageEncoder::encoderForType(kZImageTypePNG);
    ZBenchRequire(png ? 0 : -1, "PNG encoder");
    ZConformsTo<ZImageEncoderPNG>(png)->setFastCompression(kind == 0);
    return png;
}

void BM_Screenshot1080pVersusShmAndEncoder(benchmark::State& state) {
    ZBenchXvfbScreen& screen = ZBenchXvfbScreen::shared();
    ZRef<ZImageEncoder> encoder = encoderOf(state.range(0));
    ZRef<ZScreenshotCapture> capture = ZScreenshotCapture::create();
    ZBenchRequire(capture ? 0 : -1, "capture");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = now();
        ZRef<ZMutableData> data = capture->captureMainDisplay(encoder.get());
        ours += now() - start;
        ZBenchRequire(data ? 0 : -1, "screenshot");

        start = now();
        ZBenchRequire(XShmGetImage(screen.connection(), DefaultRootWindow(screen.connection()), screen.image(), 0, 0,
                                   AllPlanes)
                          ? 0
                          : -1,
                      "XShmGetImage");
        ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithBytes(
            kZBitmapFormatBGRA32, ZMakeIntSize(1920, 1080), screen.image()->bytes_per_line, /*isFlipped=*/false,
            reinterpret_cast<const uint8_t*>(screen.image()->data), /*copy=*/false);
        ZRef<ZMutableData> direct = ZMutableData::data();
        ZBenchRequire(encoder->encode(bitmap.get(), direct.get()), "encode");
        theirs += now() - start;
        benchmark::DoNotOptimize(direct.get());
    }
    state.counters["ours_ms"] = ours / state.iterations() * 1e3;
    state.counters["shm_encoder_ms"] = theirs / state.iterations() * 1e3;
    state.counters["ratio_to_shm"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_Screenshot1080pVersusShmAndEncoder)->ArgName("png_fast_png9_jpeg70")->Arg(0)->Arg(1)->Arg(2)
    ->UseRealTime()->Iterations(10);

void BM_Screenshot1080pPNGVersusImport(benchmark::State& state) {
    ZBenchXvfbScreen& screen = ZBenchXvfbScreen::shared();
    ZRef<ZImageEncoder> encoder = encoderOf(state.range(0));
    ZRef<ZScreenshotCapture> capture = ZScreenshotCapture::create();
    const std::string command = "DISPLAY=" + screen.name() + " /usr/bin/import -window root png:/dev/null";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = now();
        ZRef<ZMutableData> data = capture->captureMainDisplay(encoder.get());
        ours += now() - start;
        ZBenchRequire(data ? 0 : -1, "screenshot");
        start = now();
        ZBenchRequire(std::system(command.c_str()) == 0 ? 0 : -1, "import");
        theirs += now() - start;
    }
    state.counters["ours_ms"] = ours / state.iterations() * 1e3;
    state.counters["import_ms"] = theirs / state.iterations() * 1e3;
    state.counters["ratio_to_import"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_Screenshot1080pPNGVersusImport)->ArgName("png_fast_png9")->Arg(0)->Arg(1)->UseRealTime()->Iterations(5);

}  // namespace
