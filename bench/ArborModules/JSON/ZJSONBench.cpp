// The JSON reader against nlohmann-json on the same text in the same run: a
// token-refresh-like reply of about 1 KB and a 1 MB document of records.
// Both read from text already in memory (ours from UTF-16, theirs from
// UTF-8, each reader's own input form). The ratio counter is our time over
// nlohmann's (below 1 means faster); bytes per second shows the cost is
// linear in size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/JSON/ZJSON.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string record(int i) {
    return "{\"id\":" + std::to_string(i) + ",\"name\":\"computer-" + std::to_string(i) +
           "\",\"score\":" + std::to_string(i) + ".25,\"online\":true,\"tags\":[\"a\",\"b\\u00e9\",null],"
           "\"note\":\"line\\nbreak and \\\"quotes\\\"\"}";
}

std::string documentOfSize(size_t bytes) {
    std::string text = "{\"access_token\":\"eyJhbGciOiJIUzI1NiJ9.e30.sig\",\"expires_in\":3600,\"records\":[";
    for (int i = 0; text.size() < bytes; ++i)
        text += (i ? "," : "") + record(i);
    return text + "]}";
}

void BM_JSONReadRatio(benchmark::State& state) {
    const std::string utf8 = documentOfSize(static_cast<size_t>(state.range(0)));
    ZRef<ZString> text = ZString::stringWithBytes(utf8.data(), utf8.size(), kZStringEncodingUTF8);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZRef<ZObject> value;
        ZBenchRequire(ZJSON::objectFromString(text.get(), value), "ZJSON::objectFromString");
        benchmark::DoNotOptimize(value.get());
        const double t1 = now();
        nlohmann::json peer = nlohmann::json::parse(utf8);
        benchmark::DoNotOptimize(peer.size());
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(utf8.size()));
    state.counters["ratio_to_nlohmann"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_JSONReadRatio)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
