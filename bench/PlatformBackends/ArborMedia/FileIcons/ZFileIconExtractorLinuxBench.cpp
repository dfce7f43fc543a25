// Icon lookups from the system's icon theme: first lookups (a new extractor
// each round: theme search, decode, PNG encode) and cached ones (the same
// extractor again). cached_speedup is first time over cached time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZFileIconExtractor.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZBenchRequire.h"

namespace {

// Programs with and without theme icons, and files of several types.
const char* const kPaths[] = {"/usr/bin/vim",     "/usr/bin/sh",          "/usr/bin/python3",
                              "/etc/passwd",      "/usr/share/doc/a.html", "/tmp/picture.png",
                              "/tmp/archive.zip", "/usr/share",           "/opt/x/firefox"};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double lookUpAll(ZFileIconExtractor& extractor, const std::vector<ZRef<ZString>>& paths) {
    const double start = now();
    for (const ZRef<ZString>& path : paths) {
        ZRef<ZData> png = extractor.iconForApplication(path.get());
        ZBenchRequire(png ? 0 : -1, "icon lookup");
        benchmark::DoNotOptimize(png.get());
    }
    return now() - start;
}

void BM_FileIconLookups(benchmark::State& state) {
    std::vector<ZRef<ZString>> paths;
    for (const char* path : kPaths)
        paths.push_back(ZString::stringWithUTF8String(path));
    double first = 0, cached = 0;
    for (auto _ : state) {
        ZRef<ZFileIconExtractor> extractor = ZFileIconExtractor::create();
        ZBenchRequire(extractor ? 0 : -1, "extractor");
        first += lookUpAll(*extractor, paths);
        cached += lookUpAll(*extractor, paths);
    }
    const double lookups = static_cast<double>(state.iterations()) * static_cast<double>(paths.size());
    state.counters["first_lookups_per_s"] = first > 0 ? lookups / first : 0;
    state.counters["cached_lookups_per_s"] = cached > 0 ? lookups / cached : 0;
    state.counters["cached_speedup"] = cached > 0 ? first / cached : 0;
}
BENCHMARK(BM_FileIconLookups)->Unit(benchmark::kMillisecond);

}  // namespace
