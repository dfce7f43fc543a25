// Taking a frame buffer, writing every page of it once and giving it back:
// from the pool (memory kept between uses) against malloc and free with the
// same first touch, in the same run; ratio_to_malloc is ours over malloc.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

constexpr size_t kPage = 4096;

void touchPages(uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; i += kPage)
        bytes[i] = static_cast<uint8_t>(i);
    benchmark::DoNotOptimize(bytes);
}

// state.range(0): width; height is 9/16 of it; 4 bytes per pixel.
void BM_PoolReuseRatio(benchmark::State& state) {
    const size_t width = static_cast<size_t>(state.range(0));
    const size_t frameBytes = width * (width * 9 / 16) * 4;
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    // Steady capture: the pool already holds a frame buffer from earlier use.
    {
        ZRef<ZMediaSampleBuffer> warm = pool->dequeueBuffer();
        if (!warm)
            ZBenchRequire(kZErrFail, "dequeue");
        ZBenchRequire(warm->setLength(frameBytes), "length");
        touchPages(warm->mutableBytes(), frameBytes);
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t0 = now();
        {
            ZRef<ZMediaSampleBuffer> buffer = pool->dequeueBuffer();
            if (!buffer)
                ZBenchRequire(kZErrFail, "dequeue");
            ZBenchRequire(buffer->setLength(frameBytes), "length");
            touchPages(buffer->mutableBytes(), frameBytes);
        }
        double t1 = now();
        auto* bytes = static_cast<uint8_t*>(malloc(frameBytes));
        if (!bytes)
            ZBenchRequire(kZErrFail, "malloc");
        touchPages(bytes, frameBytes);
        free(bytes);
        double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
    state.counters["ratio_to_malloc"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_PoolReuseRatio)->Arg(1920)->Arg(3840)->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace
