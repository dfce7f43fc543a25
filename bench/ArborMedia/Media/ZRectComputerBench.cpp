// The changed-rectangle scan on identical and on lightly changed frames of
// 1920 x 1080 and 3840 x 2160 against memcmp over the same rows in the same
// run; ratio_to_memcmp is ours over memcmp (the goal for identical frames is
// at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZRectComputer.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// state.range: width, height, changed pixels (spread over the frame).
void BM_ChangedRegionRatio(benchmark::State& state) {
    const int64_t width = state.range(0), height = state.range(1), changes = state.range(2);
    const int64_t bytesPerRow = width * 4;
    const uint64_t frameBytes = static_cast<uint64_t>(bytesPerRow * height);
    ZRef<ZMediaSampleBuffer> a = ZMediaSampleBuffer::initWithBytes(nullptr, frameBytes, /*isWritable=*/true);
    ZRef<ZMediaSampleBuffer> b = ZMediaSampleBuffer::initWithBytes(nullptr, frameBytes, /*isWritable=*/true);
    if (!a || !b)
        ZBenchRequire(kZErrFail, "frames");
    for (uint64_t i = 0; i < frameBytes; ++i)
        a->mutableBytes()[i] = b->mutableBytes()[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    for (int64_t k = 0; k < changes; ++k) {
        const int64_t x = (k * 997) % width, y = (k * 389) % height;
        b->mutableBytes()[y * bytesPerRow + x * 4] ^= 0xFF;
    }
    ZRef<ZRectComputer> computer = ZRectComputer::init();
    ZBenchRequire(computer->setCurrentFrame(a.get(), width, height, bytesPerRow), "first frame");
    benchmark::DoNotOptimize(computer->changedRegion());

    double ours = 0, theirs = 0;
    bool useB = true;
    uint64_t rects = 0;
    for (auto _ : state) {
        ZMediaSampleBuffer* next = useB ? b.get() : a.get();
        ZMediaSampleBuffer* previous = useB ? a.get() : b.get();
        useB = !useB;
        // Whichever runs second finds the frames warmer in the cache, so
        // the two take turns going first.
        ZRef<ZRegion> region;
        auto scanOurs = [&] {
            double t0 = now();
            ZBenchRequire(computer->setCurrentFrame(next, width, height, bytesPerRow), "frame");
            region = computer->changedRegion();
            ours += now() - t0;
        };
        auto scanMemcmp = [&] {
            double t0 = now();
            int differing = 0;
            for (int64_t y = 0; y < height; ++y)
                differing += memcmp(next->bytes() + y * bytesPerRow, previous->bytes() + y * bytesPerRow,
                                    static_cast<size_t>(bytesPerRow)) != 0;
            benchmark::DoNotOptimize(differing);
            theirs += now() - t0;
        };
        if (useB) {
            scanOurs();
            scanMemcmp();
        } else {
            scanMemcmp();
            scanOurs();
        }
        rects = region ? region->rectCount() : 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
    state.counters["rects"] = static_cast<double>(rects);
    state.counters["ratio_to_memcmp"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ChangedRegionRatio)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 20})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace
