// Appending, reading and sorting a mutable array against std::vector of the
// same references, on the same input in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZBenchRequire.h"

namespace {

class ZBenchValue : public ZObject {
    Z_DECLARE_CLASS();

public:
    explicit ZBenchValue(int value) : m_value(value) {}
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZBenchValue*>(this);
        return ZObject::conformsTo(name);
    }
    int m_value;

protected:
    ~ZBenchValue() override = default;
};
Z_DEFINE_CLASS_NAME(ZBenchValue);

std::vector<ZRef<ZBenchValue>> makeValues(int64_t n) {
    std::mt19937 random(7);
    std::vector<ZRef<ZBenchValue>> values;
    for (int64_t i = 0; i < n; ++i)
        values.emplace_back(new ZBenchValue(int(random())));
    return values;
}

int64_t compareValues(ZObject* a, ZObject* b, void*) {
    int x = static_cast<ZBenchValue*>(a)->m_value;
    int y = static_cast<ZBenchValue*>(b)->m_value;
    return (x > y) - (x < y);
}

void BM_ZMutableArrayAppend(benchmark::State& state) {
    auto values = makeValues(state.range(0));
    for (auto _ : state) {
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (const auto& v : values)
            ZBenchRequire(array->addObject(v.get()), "addObject");
        benchmark::DoNotOptimize(array.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZMutableArrayAppend)->Arg(1 << 10)->Arg(1 << 16);

void BM_StdVectorAppend(benchmark::State& state) {
    auto values = makeValues(state.range(0));
    for (auto _ : state) {
        std::vector<ZRef<ZObject>> vector;
        for (const auto& v : values)
            vector.emplace_back(v.get());
        benchmark::DoNotOptimize(vector.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdVectorAppend)->Arg(1 << 10)->Arg(1 << 16);

void BM_ZArrayReadUnretained(benchmark::State& state) {
    auto values = makeValues(state.range(0));
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const auto& v : values)
        ZBenchRequire(array->addObject(v.get()), "addObject");
    for (auto _ : state) {
        int64_t sum = 0;
        uint64_t n = array->count();
        for (uint64_t i = 0; i < n; ++i)
            sum += static_cast<ZBenchValue*>(array->objectAtIndexUnretained(i))->m_value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZArrayReadUnretained)->Arg(1 << 16);

void BM_ZMutableArraySortUsingFunction(benchmark::State& state) {
    auto values = makeValues(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (const auto& v : values)
            ZBenchRequire(array->addObject(v.get()), "addObject");
        state.ResumeTiming();
        array->sortUsingFunction(&compareValues);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ZMutableArraySortUsingFunction)->Arg(1 << 14);

void BM_StdSort(benchmark::State& state) {
    auto values = makeValues(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ZObject*> vector;
        for (const auto& v : values)
            vector.push_back(v.get());
        state.ResumeTiming();
        std::sort(vector.begin(), vector.end(),
                  [](ZObject* a, ZObject* b) { return compareValues(a, b, nullptr) < 0; });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdSort)->Arg(1 << 14);

}  // namespace
