// synchronize of the agent's full settings record on the registry store,
// against the floor: one atomic replacement of the same hive file (read,
// encode, write a new file, flush, rename), with nothing changed. The
// counters give the hive file replacements each synchronize made (counted by
// inotify as renames onto the hive file; goal: 1) and
// "time_over_floor", synchronize's time divided by the floor's in the same run.
// The third benchmark writes the same values one at a time, as a store that
// replaces the file per value would.
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryHiveFile.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Service/Host/ZAppSettingsRegistry.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr char kKeyPath[] = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent";
constexpr char kHiveFileName[] = "HKEY_CURRENT_USER";

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A user hive in a temporary folder holding the full settings record, and a
// count of the renames onto its file.
class RecordHive {
public:
    RecordHive() {
        m_folder = m_directory / "registry";
        ZRegistrySetUserRoot(ZString::stringWithUTF8String(m_folder.c_str()).get());
        m_store.reset(ZConformsTo<ZAppSettingsRegistry>(ZAppSettingsRegistry::create().get()));
        ZBenchRequire(m_store->loadFromPath(ZString::constant(kKeyPath).get()), "load");
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        TLAgentPrefs::load(defaults.get(), m_store.get(), settings.get());
        TLAgentPrefs::save(settings.get(), ZArray::array().get(), m_store.get());
        ZBenchRequire(m_store->synchronize(), "first synchronize");
        m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watch < 0 || inotify_add_watch(m_watch, m_folder.c_str(), IN_MOVED_TO) < 0)
            ZBenchRequire(kZErrFail, "inotify");
    }
    ~RecordHive() {
        if (m_watch >= 0)
            close(m_watch);
        ZRegistrySetUserRoot(nullptr);
    }

    ZAppSettingsRegistry* store() { return m_store.get(); }

    // The values under the settings key, as the registry reads them.
    ZRef<ZMutableDictionary> values() {
        ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
        ZRef<ZArray> names = registry->contentsOfDirectoryAtPath(ZString::constant(kKeyPath).get(), nullptr);
        ZRef<ZMutableDictionary> values = ZMutableDictionary::dictionary();
        for (uint64_t i = 0; names && i < names->count(); ++i) {
            ZString* name = ZConformsTo<ZString>(names->objectAtIndexUnretained(i));
            ZRef<ZString> path = ZString::stringWithFormat("%s/%s", kKeyPath, name->UTF8String());
            ZRef<ZObject> value = registry->valueAtPath(path.get());
            if (value)
                ZBenchRequire(values->setObjectForKey(value.get(), name), "collect");
        }
        return values;
    }

    // Renames onto the hive file since the last call.
    int64_t replacements() {
        int64_t count = 0;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = read(m_watch, buffer, sizeof buffer);
            if (n <= 0)
                return count;
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                if (event->len && std::strcmp(event->name, kHiveFileName) == 0)
                    ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    ZTemporaryDirectory m_directory;
    std::string m_folder;
    ZRef<ZAppSettingsRegistry> m_store;
    int m_watch = -1;
};

double floorSeconds(int rounds) {
    double start = now();
    for (int i = 0; i < rounds; ++i) {
        ZRegistryHiveFile file;
        ZBenchRequire(file.begin(ZRegistryHive::currentUser), "floor begin");
        ZBenchRequire(file.commit(), "floor commit");
    }
    return (now() - start) / rounds;
}

void BM_SynchronizeFullRecord(benchmark::State& state) {
    RecordHive hive;
    int64_t rounds = 0;
    double ours = 0;
    (void)hive.replacements();  // from the set-up
    int64_t replaced = 0;
    for (auto _ : state) {
        double start = now();
        ZBenchRequire(hive.store()->synchronize(), "synchronize");
        ours += now() - start;
        ++rounds;
        // Read at once: the kernel merges like events left unread.
        state.PauseTiming();
        replaced += hive.replacements();
        state.ResumeTiming();
    }
    const double floor = floorSeconds(static_cast<int>(rounds));
    state.counters["values"] = static_cast<double>(hive.values()->count());
    state.counters["replacements_per_sync"] = rounds ? static_cast<double>(replaced) / rounds : 0;
    state.counters["floor_us"] = floor * 1e6;
    state.counters["time_over_floor"] = floor > 0 && rounds ? (ours / rounds) / floor : 0;
}
BENCHMARK(BM_SynchronizeFullRecord)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_OneReplacementPerValue(benchmark::State& state) {
    RecordHive hive;
    ZRef<ZMutableDictionary> values = hive.values();
    ZRef<ZMutableArray> names = values->allKeys();
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    int64_t rounds = 0;
    (void)hive.replacements();
    int64_t replaced = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < names->count(); ++i) {
            ZString* name = ZConformsTo<ZString>(names->objectAtIndexUnretained(i));
            ZRef<ZString> path = ZString::stringWithFormat("%s/%s", kKeyPath, name->UTF8String());
            ZBenchRequire(registry->setValueAtPath(values->objectForKey(name).get(), path.get()), "set value");
            state.PauseTiming();
            replaced += hive.replacements();
            state.ResumeTiming();
        }
        ++rounds;
    }
    state.counters["values"] = static_cast<double>(names->count());
    state.counters["replacements_per_sync"] = rounds ? static_cast<double>(replaced) / rounds : 0;
}
BENCHMARK(BM_OneReplacementPerValue)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
