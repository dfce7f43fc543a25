// Polled screen capture at 1920 x 1080 on a private Xvfb (a desktop-like
// picture), as frames per second of the registered capture source:
// BGRA at 1:1, BGRA at 1280 x 720 and NV12 at 1:1, each against
// - a plain XShmGetImage loop into a segment attached once (ratio_to_shm;
//   goal for BGRA at 1:1: at least 1/3), run alternately with ours in each
//   iteration so that machine noise falls on both alike, and
// - ffmpeg's x11grab on the same server (ratio_to_ffmpeg), its frames per
//   second taken from two run lengths so that its start-up cancels.
// Besides: the share of a 1:1 BGRA frame spent comparing it with the one
// before (compare_share), and our BGRA to NV12 step (a pooled buffer and the
// registered converter) against libyuv's ARGBToNV12 alone (ratio_to_libyuv,
// goal <= 1.1).
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Capture/ZVideoInBBDF.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZRawVideoConverter.h"
#include "ArborMedia/Media/ZRectComputer.h"
#include "Support/ZBenchAlternate.h"
#include "Support/ZBenchRequire.h"

// Last: Xlib's macros would break the headers above.
#include "Support/ZBenchXvfbScreen.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

constexpr int kWidth = ZBenchXvfbScreen::kWidth;
constexpr int kHeight = ZBenchXvfbScreen::kHeight;

// Seconds ffmpeg takes to grab the frames, start-up included.
double ffmpegSeconds(const std::string& display, int frames) {
    const std::string command = "/usr/bin/ffmpeg -v error -f x11grab -framerate 10000 -video_size 1920x1080 -i " +
                                display + " -frames:v " + std::to_string(frames) + " -f null - </dev/null";
    const double start = now();
    ZBenchRequire(std::system(command.c_str()) == 0 ? 0 : -1, "ffmpeg x11grab");
    return now() - start;
}

// ffmpeg's frames per second without its start-up: the difference of two
// runs of different lengths, each the best of three.
double ffmpegFramesPerSecond(const std::string& display) {
    static double s_framesPerSecond = 0;
    if (s_framesPerSecond > 0)
        return s_framesPerSecond;
    double shortRun = 1e9, longRun = 1e9;
    for (int i = 0; i < 3; ++i) {
        shortRun = std::min(shortRun, ffmpegSeconds(display, 200));
        longRun = std::min(longRun, ffmpegSeconds(display, 1200));
    }
    s_framesPerSecond = longRun > shortRun ? 1000 / (longRun - shortRun) : 0;
    return s_framesPerSecond;
}

uint32_t mainDisplay() {
    ZRef<TLDisplayManager> manager = TLDisplayManager::create();
    ZBenchRequire(manager ? 0 : -1, "display manager");
    return manager->currentConfig()->mainDisplay();
}

// Argument: 0 BGRA at 1:1, 1 BGRA at 1280 x 720, 2 NV12 at 1:1.
void BM_PolledCapture1080p(benchmark::State& state) {
    ZBenchXvfbScreen& screen = ZBenchXvfbScreen::shared();
    const int64_t kind = state.range(0);
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, ZVideoIn::kClassName, 0);
    ZRef<ZVideoInBBDF> source(ZConformsTo<ZVideoInBBDF>(object));
    ZBenchRequire(source ? 0 : -1, "capture source");
    ZBenchRequire(source->setOutputType(
                      ZMediaType::videoTypeWithSubtype(kind == 2 ? kZMediaTypeNV12 : kZMediaTypeRGBA).get()),
                  "output type");
    const ZIntRect output = kind == 1 ? ZMakeIntRect(0, 0, 1280, 720) : ZMakeIntRect(0, 0, kWidth, kHeight);
    ZBenchRequire(source->setDisplayParams(mainDisplay(), {}, output, 5), "display");
    auto read = [&]() {
        ZRef<ZMediaSample> sample;
        uint8_t flag = 0;
        ZBenchRequire(source->readSample(sample, flag), "readSample");
        return sample;
    };
    (void)read();  // the first read only starts the counter
    ZBenchRequire(read() ? 0 : -1, "first frame");

    double ours = 0, plain = 0;
    ZRef<ZMediaSample> last;
    for (auto _ : state) {
        double start = now();
        ZRef<ZMediaSample> sample = read();
        ours += now() - start;
        ZBenchRequire(sample ? 0 : -1, "frame");
        last = sample;

        start = now();
        screen.grabWithSharedMemory();
        plain += now() - start;
        benchmark::DoNotOptimize(screen.image()->data);
    }
    const double oursPerSecond = state.iterations() / ours, plainPerSecond = state.iterations() / plain;
    const double ffmpeg = ffmpegFramesPerSecond(screen.name());
    state.counters["ours_fps"] = oursPerSecond;
    state.counters["shm_fps"] = plainPerSecond;
    state.counters["ffmpeg_fps"] = ffmpeg;
    state.counters["ratio_to_shm"] = oursPerSecond / plainPerSecond;
    state.counters["ratio_to_ffmpeg"] = ffmpeg > 0 ? oursPerSecond / ffmpeg : 0;

    if (kind == 0) {
        // The compare alone, on two frames as the source hands them out.
        ZRef<ZRectComputer> computer = ZRectComputer::init();
        ZRef<ZMediaSample> previous = read();
        double compare = 0;
        const int rounds = 20;
        for (int i = 0; i < rounds; ++i) {
            ZBenchRequire(computer->setCurrentFrame(i % 2 ? previous->buffer() : last->buffer(), kWidth, kHeight,
                                                    kWidth * 4),
                          "current frame");
            const double start = now();
            ZRef<ZRegion> changed = computer->changedRegion();
            compare += now() - start;
            benchmark::DoNotOptimize(changed.get());
        }
        state.counters["compare_share"] = (compare / rounds) / (ours / state.iterations());
    }
}
BENCHMARK(BM_PolledCapture1080p)->ArgName("bgra_bgra720_nv12")->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Iterations(300);

// Our BGRA to NV12 step against libyuv's ARGBToNV12 alone on the same
// 1080p frame, alternately.
void BM_NV12Step1080p(benchmark::State& state) {
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    ZRef<ZRawVideoConverter> converter = ZRawVideoConverter::create();
    std::vector<uint8_t> theirs(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    const int64_t luma = static_cast<int64_t>(kWidth) * kHeight;
    double ours = 0, peer = 0;
    auto oursStep = [&]() {
        const double start = now();
        ZRef<ZMediaSampleBuffer> buffer = pool->dequeueBuffer();
        ZBenchRequire(buffer->setLength(static_cast<uint64_t>(luma * 3 / 2)), "buffer");
        ZBenchRequire(converter->argbToNV12(frame.data(), kWidth * 4, buffer->mutableBytes(), kWidth,
                                            buffer->mutableBytes() + luma, kWidth, kWidth, kHeight),
                      "ours");
        ours += now() - start;
        benchmark::DoNotOptimize(buffer->bytes());
    };
    auto peerStep = [&]() {
        const double start = now();
        ZBenchRequire(libyuv::ARGBToNV12(frame.data(), kWidth * 4, theirs.data(), kWidth, theirs.data() + luma, kWidth,
                                         kWidth, kHeight) == 0
                          ? 0
                          : -1,
                      "libyuv");
        peer += now() - start;
        benchmark::DoNotOptimize(theirs.data());
    };
    uint64_t round = 0;
    for (auto _ : state)
        ZBenchAlternate(round, oursStep, peerStep);
    state.counters["ours_ms"] = ours / state.iterations() * 1e3;
    state.counters["libyuv_ms"] = peer / state.iterations() * 1e3;
    state.counters["ratio_to_libyuv"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_NV12Step1080p)->UseRealTime()->Iterations(300);

}  // namespace
