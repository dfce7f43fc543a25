// The crash handler's stack walk against glibc's backtrace() on the same
// stack, 32 frames deep. Three walks: backtrace() (addresses only); the
// libunwind cursor the walker steps (addresses only); and the whole
// ZStackWalker walk, which also names every frame from the symbol tables and
// finds its module. The ratio benchmark times them in alternating batches in
// the same run and prints each over backtrace().
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <chrono>
#include <functional>

#include "Platform/Crash/ZStackWalker.h"

namespace {

constexpr int kDepth = 32;
// Walks per batch: naming frames reads the symbol tables, so the walker's
// batches are short.
constexpr int kBatch = 200;
constexpr int kWalkerBatch = 2;

class CountingWalker : public ZStackWalker {
public:
    size_t frames = 0;

protected:
    void frameFound(FrameKind kind, const Frame& frame) override {
        if (kind != FrameKind::Last)
            ++frames;
    }
};

int walkWithBacktrace() {
    void* addresses[256];
    return backtrace(addresses, 256);
}

int walkWithLibunwind() {
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0)
        return 0;
    int frames = 0;
    do {
        unw_word_t pc = 0;
        (void)unw_get_reg(&cursor, UNW_REG_IP, &pc);  // the address is all this walk wants
        benchmark::DoNotOptimize(pc);
        ++frames;
    } while (frames < 256 && unw_step(&cursor) > 0);
    return frames;
}

int walkWithZStackWalker() {
    static CountingWalker walker;
    walker.frames = 0;
    (void)walker.showCallstack(static_cast<pid_t>(syscall(SYS_gettid)), nullptr);  // counted below
    return static_cast<int>(walker.frames);
}

// Runs the walk kDepth frames below the caller.
[[gnu::noinline]] int atDepth(int depth, int (*walk)()) {
    int frames = depth == 0 ? walk() : atDepth(depth - 1, walk);
    benchmark::DoNotOptimize(frames);
    return frames;
}

void BM_Backtrace(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(atDepth(kDepth, &walkWithBacktrace));
}
BENCHMARK(BM_Backtrace);

void BM_LibunwindSteps(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(atDepth(kDepth, &walkWithLibunwind));
}
BENCHMARK(BM_LibunwindSteps);

void BM_ZStackWalkerWithNames(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(atDepth(kDepth, &walkWithZStackWalker));
}
BENCHMARK(BM_ZStackWalkerWithNames);

// Seconds per walk over a batch of walks.
double timeBatch(int (*walk)(), int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        benchmark::DoNotOptimize(atDepth(kDepth, walk));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

// libunwind_over_backtrace and walker_over_backtrace: time per walk over
// backtrace()'s on the same stack (1 would mean as fast).
void BM_StackWalkRatio(benchmark::State& state) {
    double backtraceTime = 0;
    double libunwindTime = 0;
    double walkerTime = 0;
    for (auto _ : state) {
        backtraceTime += timeBatch(&walkWithBacktrace, kBatch);
        libunwindTime += timeBatch(&walkWithLibunwind, kBatch);
        walkerTime += timeBatch(&walkWithZStackWalker, kWalkerBatch);
    }
    if (backtraceTime > 0) {
        state.counters["libunwind_over_backtrace"] = libunwindTime / backtraceTime;
        state.counters["walker_over_backtrace"] = walkerTime / backtraceTime;
    }
    state.counters["frames"] = atDepth(kDepth, &walkWithBacktrace);
}
BENCHMARK(BM_StackWalkRatio)->Iterations(5);

}  // namespace
