// The literal cache and the UTF-8 / UTF-16 converters, each against its
// natural peer in the same run: a new string per call for the cache, glibc's
// iconv for the converters. The ratio counters are peer time / our time, so
// above 1 means we are faster.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZUnicode.h"

namespace {

using Clock = std::chrono::steady_clock;

// About a thousand literals in the cache, as in the running programs.
const char* fillCache() {
    static std::vector<std::string>* s_texts = [] {
        auto* texts = new std::vector<std::string>;
        for (int i = 0; i < 1000; ++i)
            texts->push_back("literal number " + std::to_string(i));
        return texts;
    }();
    for (const std::string& t : *s_texts)
        ZString::constant(t.c_str());
    return (*s_texts)[500].c_str();
}

void BM_ConstantLookupHit(benchmark::State& state) {
    const char* literal = fillCache();
    double ourNs = 0;
    double peerNs = 0;
    // Batches, so that reading the clock does not dominate a ~20 ns call.
    constexpr int kBatch = 64;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            ZRef<ZString> hit = ZString::constant(literal);
            benchmark::DoNotOptimize(hit.get());
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            ZRef<ZString> fresh = ZString::stringWithUTF8String(literal);
            benchmark::DoNotOptimize(fresh.get());
        }
        auto t2 = Clock::now();
        ourNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    double calls = static_cast<double>(state.iterations()) * kBatch;
    state.counters["lookup_ns"] = ourNs / calls;
    state.counters["new_string_ns"] = peerNs / calls;
    state.counters["vs_new_string"] = peerNs / ourNs;
}
BENCHMARK(BM_ConstantLookupHit);

// 64 KiB of text: 0 mostly ASCII prose, 1 mixed scripts and emoji.
std::string sampleUTF8(int kind) {
    const char* piece = kind == 0 ? "The quick brown fox jumps over the lazy dog; caf\xC3\xA9 na\xC3\xAFve. "
                                  : "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9C\xD0\xB8\xD1\x80 \xE6\x97\xA5\xE6\x9C\xAC"
                                    "\xE8\xAA\x9E \xF0\x9F\x98\x80\xF0\x9F\x9A\x80 abc ";
    std::string text;
    while (text.size() < 65536)
        text += piece;
    return text;
}

std::u16string sampleUTF16(int kind) {
    std::string utf8 = sampleUTF8(kind);
    std::vector<ZChar> units(utf8.size());
    uint64_t n = 0;
    ZUTF8ToUTF16(units.data(), utf8.data(), utf8.size(), &n);
    return std::u16string(units.data(), n);
}

// Converts with a ready iconv descriptor; false on any error.
bool iconvConvert(iconv_t cd, const void* in, size_t inBytes, void* out, size_t outBytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    auto* src = static_cast<char*>(const_cast<void*>(in));
    auto* dst = static_cast<char*>(out);
    return iconv(cd, &src, &inBytes, &dst, &outBytes) != static_cast<size_t>(-1);
}

void reportRates(benchmark::State& state, double bytes, double ourNs, double peerNs) {
    double total = bytes * static_cast<double>(state.iterations());
    state.counters["ours_MBps"] = total / ourNs * 1e3;
    state.counters["iconv_MBps"] = total / peerNs * 1e3;
    state.counters["vs_iconv"] = peerNs / ourNs;
}

void BM_UTF8ToUTF16(benchmark::State& state) {
    std::string text = sampleUTF8(static_cast<int>(state.range(0)));
    std::vector<ZChar> out(text.size() + 1);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    double ourNs = 0;
    double peerNs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        uint64_t units = 0;
        bool isOK = ZUTF8ToUTF16(out.data(), text.data(), text.size(), &units);
        benchmark::DoNotOptimize(isOK);
        auto t1 = Clock::now();
        bool isPeerOK = iconvConvert(cd, text.data(), text.size(), out.data(), out.size() * sizeof(ZChar));
        benchmark::DoNotOptimize(isPeerOK);
        auto t2 = Clock::now();
        benchmark::ClobberMemory();
        ourNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    iconv_close(cd);
    reportRates(state, static_cast<double>(text.size()), ourNs, peerNs);
}
BENCHMARK(BM_UTF8ToUTF16)->Arg(0)->Arg(1);

void BM_UTF16ToUTF8(benchmark::State& state) {
    std::u16string text = sampleUTF16(static_cast<int>(state.range(0)));
    std::vector<char> out(text.size() * 3 + 1);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    double ourNs = 0;
    double peerNs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        uint64_t index = 0;
        uint64_t written = 0;
        bool isOK = ZUTF16ToUTF8(out.data(), text.data(), text.size(), &index, &written, true);
        benchmark::DoNotOptimize(isOK);
        auto t1 = Clock::now();
        bool isPeerOK = iconvConvert(cd, text.data(), text.size() * sizeof(ZChar), out.data(), out.size());
        benchmark::DoNotOptimize(isPeerOK);
        auto t2 = Clock::now();
        benchmark::ClobberMemory();
        ourNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    iconv_close(cd);
    // Rates count the UTF-16 input bytes.
    reportRates(state, static_cast<double>(text.size() * sizeof(ZChar)), ourNs, peerNs);
}
BENCHMARK(BM_UTF16ToUTF8)->Arg(0)->Arg(1);

}  // namespace
