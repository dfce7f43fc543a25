// The device dictionary of this machine: the first one an object makes (it
// reads /proc and /sys, the adapters and the registry), and a later one from
// the same object (from its caches: no file is read). The peer is the floor
// of the first: reading the same /proc and /sys files the way cat does
// (open, read to the end, close). first_ratio_to_cat and later_ratio_to_cat
// are our time over the floor's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZDeviceFactsLinux.h"
#include "Platform/Device/ZDeviceInfoLinux.h"
#include "Platform/Registry/ZRegistryKey.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The files the first dictionary reads, each as often as it reads them.
constexpr const char* kFactFiles[] = {
    "/proc/cpuinfo",                    "/proc/cpuinfo",
    "/sys/class/dmi/id/sys_vendor",     "/sys/class/dmi/id/product_name",
    "/sys/class/dmi/id/product_serial", "/sys/class/dmi/id/board_serial",
    "/sys/class/dmi/id/board_vendor",   "/sys/class/dmi/id/board_name",
};

// What cat does with each file.
size_t catFactFiles() {
    size_t total = 0;
    char buffer[65536];
    for (const char* path : kFactFiles) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            total += static_cast<size_t>(n);
        close(fd);
    }
    return total;
}

// The registry in a folder of the benchmark's own, so that the identifiers it
// stores stay out of the machine's.
class ScratchRegistry {
public:
    ScratchRegistry() {
        char pattern[] = "/tmp/telvane-bench-XXXXXX";
        if (mkdtemp(pattern))
            m_folder = pattern;
        ZRegistrySetMachineRoot(ZString::stringWithUTF8String((m_folder + "/machine").c_str()).get());
        ZRegistrySetUserRoot(ZString::stringWithUTF8String((m_folder + "/user").c_str()).get());
    }
    ~ScratchRegistry() {
        ZRegistrySetMachineRoot(nullptr);
        ZRegistrySetUserRoot(nullptr);
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::string m_folder;
};

void BM_DeviceDictionaryRatio(benchmark::State& state) {
    ScratchRegistry registry;
    double first = 0, later = 0, floor = 0;
    for (auto _ : state) {
        double start = now();
        ZRef<ZDeviceInfoLinux> info = ZDeviceInfoLinux::createWithFacts(ZDeviceFactsLinux::create());
        ZRef<ZDictionary> dictionary = info->dictionaryRepresentation();
        first += now() - start;
        benchmark::DoNotOptimize(dictionary.get());

        start = now();
        dictionary = info->dictionaryRepresentation();
        later += now() - start;
        benchmark::DoNotOptimize(dictionary.get());

        start = now();
        benchmark::DoNotOptimize(catFactFiles());
        floor += now() - start;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_us"] = first / n * 1e6;
    state.counters["later_us"] = later / n * 1e6;
    state.counters["cat_us"] = floor / n * 1e6;
    state.counters["first_ratio_to_cat"] = floor > 0 ? first / floor : 0;
    state.counters["later_ratio_to_cat"] = floor > 0 ? later / floor : 0;
}
BENCHMARK(BM_DeviceDictionaryRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
