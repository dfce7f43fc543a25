// Damage-driven screen capture at 1920 x 1080 on the program's private Xvfb:
// - a moving 200 x 200 rectangle: frames per second of the damage-driven
//   source (draw, wait for the frame, read it) and the time from each draw
//   to the sample that shows it (p50, p95), against a plain XShmGetImage of
//   the whole screen (ratio_to_shm);
// - the process's CPU on a static screen while damage is awaited (500 ms
//   waits) and after the fall-back to polling (every 40 ms, 25 frames per
//   second), as a share of one core, with their ratio;
// - each conversion step (a pooled buffer and the converter) at 1:1 and
//   1080p -> 720p against the libyuv calls alone on the same frame
//   (ratio_to_libyuv; goal <= 1.1).
#include <benchmark/benchmark.h>

#include <libyuv.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Capture/ZDDConverter.h"
#include "ArborMedia/Capture/ZDDManager.h"
#include "ArborMedia/Capture/ZVideoInDD.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZBenchAlternate.h"
#include "Support/ZBenchRequire.h"

// Last: Xlib's macros would break the headers above.
#include "Support/ZBenchXvfbScreen.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double processSeconds() {
    timespec spent{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) * 1e-9;
}

constexpr int kWidth = ZBenchXvfbScreen::kWidth;
constexpr int kHeight = ZBenchXvfbScreen::kHeight;

ZIntRect wholeScreen(uint32_t) { return ZMakeIntRect(0, 0, kWidth, kHeight); }

// A playing damage-driven source of the whole screen, BGRA at 1:1, and the
// notices of its new samples.
struct PlayingSource : public ZObject {
    ZRef<ZVideoInDD> source;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t notices = 0;

    void sampleReady(MObject*) {
        std::lock_guard<std::mutex> guard(lock);
        ++notices;
        changed.notify_all();
    }

    void play() {
        ZRef<ZDDManager> manager = ZDDManager::managerWithFactory(nullptr, &wholeScreen, nullptr);
        ZBenchRequire(manager && manager->isAvailable() ? 0 : -1, "duplication");
        source = ZVideoInDD::sourceWithManager(manager);
        ZBenchRequire(source ? 0 : -1, "source");
        source->sampleReadyListeners().add(ZSelector::createWithMethod(this, &PlayingSource::sampleReady));
        ZBenchRequire(source->setDisplayParams(1, {}, {}, 0), "display");
        ZBenchRequire(source->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA).get()), "type");
        ZBenchRequire(source->setPlayState(1), "play");
    }
    void stop() { ZBenchRequire(source->setPlayState(0), "stop"); }

    // Waits for the seconds as a video server would: reads each new sample
    // when told of it.
    void idleFor(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                const uint64_t seen = notices;
                if (!changed.wait_until(guard, end, [&] { return notices != seen; }))
                    return;
            }
            ZRef<ZMediaSample> sample;
            uint8_t flag = 0;
            ZBenchRequire(source->readSample(sample, flag), "readSample");
        }
    }

    // The next sample whose pixel at (x, y) is the colour (BGRX), within 5 s.
    ZRef<ZMediaSample> sampleShowing(int x, int y, uint32_t colour) {
        const double deadline = now() + 5;
        for (;;) {
            uint64_t seen;
            {
                std::lock_guard<std::mutex> guard(lock);
                seen = notices;
            }
            ZRef<ZMediaSample> sample;
            uint8_t flag = 0;
            ZBenchRequire(source->readSample(sample, flag), "readSample");
            if (sample) {
                const uint8_t* p = sample->buffer()->bytes() + (int64_t{y} * kWidth + x) * 4;
                if ((uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16) == colour)
                    return sample;
            }
            std::unique_lock<std::mutex> guard(lock);
            ZBenchRequire(changed.wait_until(guard, std::chrono::steady_clock::now() +
                                                        std::chrono::duration<double>(deadline - now()),
                                             [&] { return notices != seen; })
                              ? 0
                              : -1,
                          "a frame showing the draw");
        }
    }
};

void fill(Display* display, int x, int y, int w, int h, unsigned long colour) {
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetForeground(display, gc, colour);
    XFillRectangle(display, DefaultRootWindow(display), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(display, False);
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

// A 200 x 200 rectangle moves along a row away from the pointer; each
// iteration draws it in the next colour and reads samples until one shows
// it. Besides, one plain XShmGetImage of the screen per iteration.
void BM_DamageMovingRectangle1080p(benchmark::State& state) {
    ZBenchXvfbScreen& screen = ZBenchXvfbScreen::shared();
    ZRef<PlayingSource> playing(new PlayingSource);
    playing->play();
    fill(screen.connection(), 0, 0, 8, 8, 0x010203);
    (void)playing->sampleShowing(1, 1, 0x010203);

    std::vector<double> latencies;
    double ours = 0, plain = 0;
    int64_t round = 0;
    for (auto _ : state) {
        const int x = static_cast<int>((round * 37) % (kWidth - 200)), y = 100;
        const uint32_t colour = (round % 2) ? 0x20c040 : 0xc04020;
        ++round;
        const double start = now();
        fill(screen.connection(), x, y, 200, 200, colour);
        ZRef<ZMediaSample> sample = playing->sampleShowing(x + 100, y + 100, colour);
        const double took = now() - start;
        ours += took;
        latencies.push_back(took);
        benchmark::DoNotOptimize(sample.get());

        const double grab = now();
        screen.grabWithSharedMemory();
        plain += now() - grab;
        benchmark::DoNotOptimize(screen.image()->data);
    }
    playing->stop();
    const double oursPerSecond = static_cast<double>(state.iterations()) / ours;
    const double plainPerSecond = static_cast<double>(state.iterations()) / plain;
    state.counters["ours_fps"] = oursPerSecond;
    state.counters["shm_fps"] = plainPerSecond;
    state.counters["ratio_to_shm"] = oursPerSecond / plainPerSecond;
    state.counters["latency_p50_ms"] = percentile(latencies, 0.50) * 1e3;
    state.counters["latency_p95_ms"] = percentile(latencies, 0.95) * 1e3;
}
BENCHMARK(BM_DamageMovingRectangle1080p)->UseRealTime()->Iterations(300);

// CPU share of the process over a second of a static screen: right after a
// draw (damage awaited, 500 ms waits; the fall-back comes after 1.5 s) and
// once the source polls ("DD-Alt").
void BM_IdleCpuBeforeAndAfterFallback(benchmark::State& state) {
    ZBenchXvfbScreen& screen = ZBenchXvfbScreen::shared();
    ZRef<PlayingSource> playing(new PlayingSource);
    playing->play();
    double damageShare = 0, pollingShare = 0;
    int rounds = 0;
    for (auto _ : state) {
        const uint32_t colour = (rounds % 2) ? 0x405060 : 0x605040;
        fill(screen.connection(), 1700, 900, 50, 50, colour);
        (void)playing->sampleShowing(1725, 925, colour);
        double cpu = processSeconds(), wall = now();
        playing->idleFor(1.2);
        damageShare += (processSeconds() - cpu) / (now() - wall);

        // Three silent waits of 500 ms: then the display is polled.
        const double deadline = now() + 10;
        while (playing->source->methodName()->UTF8String() != std::string("DD-Alt")) {
            ZBenchRequire(now() < deadline ? 0 : -1, "fall-back to polling");
            playing->idleFor(0.05);
        }
        cpu = processSeconds();
        wall = now();
        playing->idleFor(2.0);
        pollingShare += (processSeconds() - cpu) / (now() - wall);
        ++rounds;
    }
    playing->stop();
    state.counters["damage_idle_cpu_pct"] = damageShare / rounds * 100;
    state.counters["polling_idle_cpu_pct"] = pollingShare / rounds * 100;
    state.counters["ratio_polling_to_damage"] = damageShare > 0 ? pollingShare / damageShare : 0;
}
BENCHMARK(BM_IdleCpuBeforeAndAfterFallback)->UseRealTime()->Iterations(2);

// The libyuv calls alone for one conversion, into buffers of the same
// layout; the scaled frame first when the sizes differ.
int peerConvert(int32_t subtype, const uint8_t* src, int sw, int sh, int dw, int dh, std::vector<uint8_t>& scaled,
                std::vector<uint8_t>& out) {
    int pitchIn = sw * 4;
    if (sw != dw || sh != dh) {
        if (libyuv::ARGBScale(src, sw * 4, sw, sh, scaled.data(), dw * 4, dw, dh, libyuv::kFilterBilinear) != 0)
            return -1;
        src = scaled.data();
        pitchIn = dw * 4;
    }
    uint8_t* dst = out.data();
    const int64_t luma = int64_t{dw} * dh;
    switch (subtype) {
        case kZMediaTypeRGBA:
            return libyuv::ARGBCopy(src, pitchIn, dst, dw * 4, dw, dh);
        case kZMediaTypeRGBX:
            return libyuv::ARGBToABGR(src, pitchIn, dst, dw * 4, dw, dh);
        case kZMediaTypeRGB565LE:
            return libyuv::ARGBToRGB565(src, pitchIn, dst, dw * 2, dw, dh);
        case kZMediaTypeYV12:
            return libyuv::ARGBToI420(src, pitchIn, dst, dw, dst + luma, dw, dst + luma * 3 / 2, dw, dw, dh);
        default:
            return libyuv::ARGBToNV12(src, pitchIn, dst, dw, dst + luma, dw, dw, dh);
    }
}

// Arguments: the output subtype, 1 to scale to 1280 x 720.
void BM_DDConversion1080p(benchmark::State& state) {
    const int32_t subtype = static_cast<int32_t>(state.range(0));
    const bool isScaled = state.range(1) != 0;
    const int dw = isScaled ? 1280 : kWidth, dh = isScaled ? 720 : kHeight;
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    ZDDConverter converter;
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    std::vector<uint8_t> scaled(static_cast<size_t>(dw) * dh * 4), theirs(static_cast<size_t>(dw) * dh * 4);
    double ours = 0, peer = 0;
    auto oursStep = [&]() {
        const double start = now();
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(subtype);
        ZRef<ZMediaSampleBuffer> buffer = pool->dequeueBuffer();
        ZBenchRequire(converter.convert(subtype, frame.data(), kWidth * 4, kWidth, kHeight, dw, dh, *buffer, *type),
                      "ours");
        ours += now() - start;
        benchmark::DoNotOptimize(buffer->bytes());
    };
    auto peerStep = [&]() {
        const double start = now();
        ZBenchRequire(peerConvert(subtype, frame.data(), kWidth, kHeight, dw, dh, scaled, theirs) == 0 ? 0 : -1,
                      "libyuv");
        peer += now() - start;
        benchmark::DoNotOptimize(theirs.data());
    };
    // One round untimed: the pool's buffer and the peer's vectors then have
    // their pages, as they have in a running source.
    oursStep();
    peerStep();
    ours = peer = 0;
    uint64_t round = 0;
    for (auto _ : state)
        ZBenchAlternate(round, oursStep, peerStep);
    state.counters["ours_ms"] = ours / static_cast<double>(state.iterations()) * 1e3;
    state.counters["libyuv_ms"] = peer / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ratio_to_libyuv"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_DDConversion1080p)
    ->ArgNames({"subtype", "to720"})
    ->ArgsProduct({{kZMediaTypeRGBA, kZMediaTypeRGBX, kZMediaTypeRGB565LE, kZMediaTypeYV12, kZMediaTypeNV12}, {0, 1}})
    ->UseRealTime()
    ->Iterations(200);

}  // namespace
