// Formatting a typical log line ("%d %s %f %x") with the format engine against
// the C library's snprintf, on the same arguments in the same run. The ratio
// counters are peer time / our time, so above 1 means we are faster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogFormat = "connection %d from %s took %f s, flags %x";
constexpr int kBatch = 64;

int32_t formatIntoBuffer(ZFormatBufferSink& sink, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = ZFormatEngineUTF8(sink, format, args);
    va_end(args);
    return n;
}

// The engine into a stack unit buffer against snprintf into a char buffer:
// the interpreter alone.
void BM_FormatLogLine(benchmark::State& state) {
    double ourNs = 0;
    double peerNs = 0;
    int value = 1234;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            ZFormatBufferSink sink;
            formatIntoBuffer(sink, kLogFormat, value + i, "203.0.113.7", 0.0421875, 0xBEEFu);
            benchmark::DoNotOptimize(sink.units());
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            char buffer[128];
            snprintf(buffer, sizeof buffer, kLogFormat, value + i, "203.0.113.7", 0.0421875, 0xBEEFu);
            benchmark::DoNotOptimize(buffer);
        }
        auto t2 = Clock::now();
        ourNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["engine_ns"] = ourNs / calls;
    state.counters["snprintf_ns"] = peerNs / calls;
    state.counters["vs_snprintf"] = peerNs / ourNs;
}
BENCHMARK(BM_FormatLogLine);

// A new string from the format, as every log message is made, against
// snprintf followed by making the string from its UTF-8 output.
void BM_StringWithFormat(benchmark::State& state) {
    double ourNs = 0;
    double peerNs = 0;
    int value = 1234;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            ZRef<ZString> s = ZString::stringWithFormat(kLogFormat, value + i, "203.0.113.7", 0.0421875, 0xBEEFu);
            benchmark::DoNotOptimize(s.get());
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            char buffer[128];
            snprintf(buffer, sizeof buffer, kLogFormat, value + i, "203.0.113.7", 0.0421875, 0xBEEFu);
            ZRef<ZString> s = ZString::stringWithUTF8String(buffer);
            benchmark::DoNotOptimize(s.get());
        }
        auto t2 = Clock::now();
        ourNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["engine_ns"] = ourNs / calls;
    state.counters["snprintf_string_ns"] = peerNs / calls;
    state.counters["vs_snprintf_string"] = peerNs / ourNs;
}
BENCHMARK(BM_StringWithFormat);

}  // namespace
