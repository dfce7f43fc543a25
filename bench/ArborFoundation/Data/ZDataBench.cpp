// Appending in 2048-byte blocks (the file and stream readers' pattern) against
// std::vector, and hashing, which reads at most 128 bytes whatever the length.
#include <benchmark/benchmark.h>

#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr size_t kBlock = 2048;

void BM_ZMutableDataAppendBlocks(benchmark::State& state) {
    std::vector<uint8_t> block(kBlock, 0x5A);
    for (auto _ : state) {
        ZRef<ZMutableData> data = ZMutableData::data();
        for (int64_t i = 0; i < state.range(0); ++i)
            ZBenchRequire(data->appendBytes(block.data(), block.size()), "appendBytes");
        benchmark::DoNotOptimize(data->bytes());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<int64_t>(kBlock));
}
BENCHMARK(BM_ZMutableDataAppendBlocks)->Arg(16)->Arg(512);

void BM_VectorAppendBlocks(benchmark::State& state) {
    std::vector<uint8_t> block(kBlock, 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> data;
        for (int64_t i = 0; i < state.range(0); ++i)
            data.insert(data.end(), block.begin(), block.end());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<int64_t>(kBlock));
}
BENCHMARK(BM_VectorAppendBlocks)->Arg(16)->Arg(512);

void BM_ZDataHash(benchmark::State& state) {
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x33);
    ZRef<ZData> data = ZData::dataWithBytes(bytes.data(), bytes.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(data->hash());
}
BENCHMARK(BM_ZDataHash)->Arg(128)->Arg(1 << 20);

}  // namespace
