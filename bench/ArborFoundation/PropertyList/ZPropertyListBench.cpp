// Writing and reading binary property lists against libplist on the same
// content: a 40-key settings dictionary and a dictionary of records that
// makes a list of about 1 MB. Each benchmark times both in the same run and
// reports microseconds per operation for each and the ratio (ours over
// libplist: below 1 means faster).
//
// Scaling: reading (and writing back, as an echo does) a list of arrays that
// each hold the next one twice, against a flat array of as many objects in
// as many bytes, at 64 KiB, 1 MiB and 16 MiB. The ratio (nested over flat)
// stays near 1 at every size when both cost time in proportion to the list.
#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/PropertyList/ZPropertyListTestSupport.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// glibc merges the small blocks freed so far on the next large request.
// Making that request right after each side frees its graph charges the
// merge to the side whose frees caused it, not to whichever runs next.
void settleHeap() {
    void* p = malloc(4096);
    benchmark::DoNotOptimize(p);
    free(p);
}

// One value described once and built for both libraries.
struct Content {
    ZRef<ZDictionary> ours;
    plist_t theirs = nullptr;
};

void set(ZMutableDictionary& d, plist_t p, const std::string& key, ZRef<ZObject> ours, plist_t theirs) {
    ZBenchRequire(d.setObjectForKey(ours.get(), ZString::stringWithUTF8String(key.c_str()).get()), "setObjectForKey");
    plist_dict_set_item(p, key.c_str(), theirs);
}

// Settings as the agent keeps them: strings, numbers, flags, a few lists.
Content makeSettings() {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    plist_t p = plist_new_dict();
    for (int i = 0; i < 40; ++i) {
        std::string key = "Setting" + std::to_string(i);
        switch (i % 5) {
            case 0: {
                std::string text = "value of setting " + std::to_string(i);
                set(*d, p, key, ZString::stringWithUTF8String(text.c_str()), plist_new_string(text.c_str()));
                break;
            }
            case 1:
                set(*d, p, key, ZNumber::numberWithInt(i * 1000), plist_new_uint(static_cast<uint64_t>(i * 1000)));
                break;
            case 2:
                set(*d, p, key, ZNumber::numberWithBool(i % 2 == 0), plist_new_bool(i % 2 == 0));
                break;
            case 3:
                set(*d, p, key, ZNumber::numberWithDouble(i * 0.25), plist_new_real(i * 0.25));
                break;
            default: {
                ZRef<ZMutableArray> a = ZMutableArray::array();
                plist_t pa = plist_new_array();
                for (int j = 0; j < 3; ++j) {
                    std::string item = "item" + std::to_string(j);
                    ZBenchRequire(a->addObject(ZString::stringWithUTF8String(item.c_str()).get()), "addObject");
                    plist_array_append_item(pa, plist_new_string(item.c_str()));
                }
                set(*d, p, key, a, pa);
                break;
            }
        }
    }
    return Content{d, p};
}

// Records under numbered keys, each a small dictionary with the same keys:
// the shape of a file listing or a session report.
Content makeRecords(int count) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    plist_t p = plist_new_dict();
    std::vector<uint8_t> blob(48);
    for (int i = 0; i < count; ++i) {
        for (size_t j = 0; j < blob.size(); ++j)
            blob[j] = static_cast<uint8_t>(i + j);
        std::string name = "/home/user/Documents/file-" + std::to_string(i) + ".txt";
        ZRef<ZMutableDictionary> r = ZMutableDictionary::dictionary();
        plist_t pr = plist_new_dict();
        set(*r, pr, "name", ZString::stringWithUTF8String(name.c_str()), plist_new_string(name.c_str()));
        set(*r, pr, "size", ZNumber::numberWithLongLong(100000LL * i), plist_new_uint(100000ULL * i));
        set(*r, pr, "hidden", ZNumber::numberWithBool(i % 7 == 0), plist_new_bool(i % 7 == 0));
        set(*r, pr, "score", ZNumber::numberWithDouble(i / 3.0), plist_new_real(i / 3.0));
        set(*r, pr, "modified", ZDate::dateWithTimeIntervalSinceReferenceDate(700000000.0 + i),
            plist_new_date(700000000 + i, 0));
        set(*r, pr, "digest", ZData::dataWithBytes(blob.data(), blob.size()),
            plist_new_data(reinterpret_cast<const char*>(blob.data()), blob.size()));
        set(*d, p, "record" + std::to_string(i), r, pr);
    }
    return Content{d, p};
}

const Content& settings() {
    static Content s_content = makeSettings();
    return s_content;
}
const Content& megabyte() {
    // About 1 MB of list (printed once below).
    static Content s_content = makeRecords(8340);
    return s_content;
}

void reportRatio(benchmark::State& state, double ours, double theirs, size_t bytes) {
    double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours / n * 1e6;
    state.counters["libplist_us"] = theirs / n * 1e6;
    state.counters["ratio_to_libplist"] = theirs > 0 ? ours / theirs : 0;
    state.counters["list_bytes"] = static_cast<double>(bytes);
}

void writeBoth(benchmark::State& state, const Content& content) {
    double ours = 0, theirs = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        double t0 = now();
        ZRef<ZMutableData> data = ZPropertyList::binaryDataWithPropertyList(content.ours.get());
        double t1 = now();
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_bin(content.theirs, &out, &length);
        double t2 = now();
        bytes = data ? data->length() : 0;
        benchmark::DoNotOptimize(out);
        plist_to_bin_free(out);
        data = nullptr;
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    reportRatio(state, ours, theirs, bytes);
}

// Both read the same bytes: the list we write.
void readBoth(benchmark::State& state, const Content& content) {
    ZRef<ZMutableData> data = ZPropertyList::binaryDataWithPropertyList(content.ours.get());
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t0 = now();
        ZRef<ZObject> back = ZPropertyList::propertyListWithData(data.get());
        double t1 = now();
        plist_t parsed = nullptr;
        plist_from_bin(static_cast<const char*>(data->bytes()), static_cast<uint32_t>(data->length()), &parsed);
        benchmark::DoNotOptimize(back.get());
        benchmark::DoNotOptimize(parsed);
        // Freeing the graph is part of the cost of reading it, on both sides.
        plist_free(parsed);
        settleHeap();
        double t2 = now();
        back = nullptr;
        settleHeap();
        double t3 = now();
        ours += (t1 - t0) + (t3 - t2);
        theirs += t2 - t1;
    }
    reportRatio(state, ours, theirs, data->length());
}

void BM_PropertyListWriteSettings(benchmark::State& state) { writeBoth(state, settings()); }
void BM_PropertyListReadSettings(benchmark::State& state) { readBoth(state, settings()); }
void BM_PropertyListWrite1MB(benchmark::State& state) { writeBoth(state, megabyte()); }
void BM_PropertyListRead1MB(benchmark::State& state) { readBoth(state, megabyte()); }
// Reads both lists (freeing what was read counts), then writes back what
// was read; reports the time of each per operation and the ratios.
void BM_PropertyListNestedTwice(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    const ZPropertyListTestSupport::SizedList nested = ZPropertyListTestSupport::nestedTwiceList(size);
    const ZPropertyListTestSupport::SizedList flat = ZPropertyListTestSupport::flatList(size);
    double readNested = 0, readFlat = 0, writeNested = 0, writeFlat = 0;
    bool ok = true;
    for (auto _ : state) {
        double t0 = now();
        ZRef<ZObject> a = ZPropertyList::propertyListWithBytes(nested.bytes.data(), nested.bytes.size());
        double t1 = now();
        ZRef<ZObject> b = ZPropertyList::propertyListWithBytes(flat.bytes.data(), flat.bytes.size());
        double t2 = now();
        ZRef<ZMutableData> c = ZPropertyList::binaryDataWithPropertyList(a.get());
        double t3 = now();
        ZRef<ZMutableData> d = ZPropertyList::binaryDataWithPropertyList(b.get());
        double t4 = now();
        ok = ok && a && b && c && d;
        c = nullptr;
        d = nullptr;
        double t5 = now();
        a = nullptr;
        settleHeap();
        double t6 = now();
        b = nullptr;
        settleHeap();
        double t7 = now();
        readNested += (t1 - t0) + (t6 - t5);
        readFlat += (t2 - t1) + (t7 - t6);
        writeNested += t3 - t2;
        writeFlat += t4 - t3;
    }
    if (!ok)
        state.SkipWithError("a list was not read or written");
    const double n = static_cast<double>(state.iterations());
    state.counters["read_nested_us"] = readNested / n * 1e6;
    state.counters["read_flat_us"] = readFlat / n * 1e6;
    state.counters["read_ratio_to_flat"] = readFlat > 0 ? readNested / readFlat : 0;
    state.counters["write_nested_us"] = writeNested / n * 1e6;
    state.counters["write_flat_us"] = writeFlat / n * 1e6;
    state.counters["write_ratio_to_flat"] = writeFlat > 0 ? writeNested / writeFlat : 0;
    state.counters["list_bytes"] = static_cast<double>(nested.bytes.size());
}

BENCHMARK(BM_PropertyListWriteSettings);
BENCHMARK(BM_PropertyListReadSettings);
BENCHMARK(BM_PropertyListWrite1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropertyListRead1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropertyListNestedTwice)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
