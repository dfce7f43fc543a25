// readFully over a memory stream in the pieces the coders ask for, against
// plain memcpy of the same pieces: the cost of the stream contract (lock,
// virtual read, bookkeeping) per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr size_t kTotal = 1 << 20;

void BM_ZInputStreamReadFully(benchmark::State& state) {
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(kTotal, 0x5A);
    std::vector<uint8_t> destination(piece);
    ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithBytes(source.data(), source.size());
    for (auto _ : state) {
        ZBenchRequire(stream->seek(0), "seek");
        for (size_t at = 0; at + piece <= kTotal; at += piece) {
            uint64_t got = 0;
            ZBenchRequire(stream->readFully(destination.data(), piece, &got), "readFully");
            benchmark::DoNotOptimize(destination.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal / piece * piece));
}
BENCHMARK(BM_ZInputStreamReadFully)->Arg(4)->Arg(64)->Arg(2048);

void BM_MemcpyPieces(benchmark::State& state) {
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(kTotal, 0x5A);
    std::vector<uint8_t> destination(piece);
    for (auto _ : state) {
        for (size_t at = 0; at + piece <= kTotal; at += piece) {
            std::memcpy(destination.data(), source.data() + at, piece);
            benchmark::DoNotOptimize(destination.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTotal / piece * piece));
}
BENCHMARK(BM_MemcpyPieces)->Arg(4)->Arg(64)->Arg(2048);

}  // namespace
