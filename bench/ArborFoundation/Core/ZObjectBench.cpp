// Retain and release against the natural peer, std::shared_ptr copies.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "ArborFoundation/Core/ZObject.h"

namespace {

// The programs are multithreaded, and shared_ptr only pays for atomic counts
// once a second thread has existed: make one before measuring.
const bool s_multithreaded = [] {
    std::thread([] {}).join();
    return true;
}();

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class BenchObject : public ZObject {
public:
    static ZRef<BenchObject> make() { return ZRef<BenchObject>(new BenchObject); }
};

void BM_ZRefCopy(benchmark::State& state) {
    ZRef<BenchObject> object = BenchObject::make();
    for (auto _ : state) {
        ZRef<BenchObject> copy = object;
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_ZRefCopy);

void BM_SharedPtrCopy(benchmark::State& state) {
    auto object = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy = object;
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_SharedPtrCopy);

// One run of both in the same process; the counter is ZRef's time over
// shared_ptr's (below 1 means retain/release is cheaper).
void BM_RetainReleaseRatio(benchmark::State& state) {
    ZRef<BenchObject> object = BenchObject::make();
    auto peer = std::make_shared<int>(1);
    constexpr int kRounds = 1 << 16;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = now();
        for (int i = 0; i < kRounds; ++i) {
            ZRef<BenchObject> copy = object;
            benchmark::DoNotOptimize(copy.get());
        }
        auto t1 = now();
        for (int i = 0; i < kRounds; ++i) {
            std::shared_ptr<int> copy = peer;
            benchmark::DoNotOptimize(copy.get());
        }
        auto t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["ratio_to_shared_ptr"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_RetainReleaseRatio);

}  // namespace
