// The PCM converter's real-time factor (processing time over sound time) for
// 48 -> 44.1, 96 -> 44.1 and 44.1 -> 48 kHz, stereo 16-bit, fed in 10 ms
// samples as the capture delivers them, against sox resampling the same
// PCM file to file in the same run (its time includes its start-up and file
// I/O, spread over 30 s of sound). ratio_to_sox is ours over sox.
//
// It also measures how far a 30 kHz tone folds back into the band at
// 96 -> 48 kHz (alias_db: the 18 kHz alias's level relative to the tone's),
// since the low-pass is designed at the source rate and applied after
// upsampling.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborMedia/Audio/ZPCMConverter.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr int kSeconds = 30;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::vector<int16_t> tone(int rate, double hz, int seconds) {
    std::vector<int16_t> pcm(static_cast<size_t>(rate) * seconds * 2);
    for (size_t f = 0; f < pcm.size() / 2; ++f)
        pcm[f * 2] = pcm[f * 2 + 1] = static_cast<int16_t>(16000 * sin(2 * M_PI * hz * static_cast<double>(f) / rate));
    return pcm;
}

// Runs the converter over the PCM in 10 ms samples; the output, appended.
std::vector<int16_t> convert(const std::vector<int16_t>& pcm, int rate, int outRate) {
    ZRef<ZPCMConverter> converter = ZPCMConverter::create();
    ZBenchRequire(converter->setSourceType(ZMediaType::pcmType(2, rate, 16).get()), "setSourceType");
    ZRef<ZMediaType> destination = ZMediaType::pcmType(2, outRate, 16);
    ZBenchRequire(converter->setDestinationType(destination.get()), "setDestinationType");
    ZRef<ZMediaType> type = ZMediaType::pcmType(2, rate, 16);
    const size_t step = static_cast<size_t>(rate / 100) * 2;
    std::vector<int16_t> out;
    out.reserve(pcm.size() * static_cast<size_t>(outRate) / static_cast<size_t>(rate) + 64);
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
        ZRef<ZMediaSample> sample =
            ZMediaSample::sampleWithBytes(type.get(), &pcm[at], step * 2, 0, static_cast<double>(at) / 2 / rate, nullptr);
        ZRef<ZMediaSample> converted = converter->convertSample(sample.get());
        if (!converted)
            ZBenchRequire(kZErrFail, "convertSample");
        const auto* bytes = reinterpret_cast<const int16_t*>(converted->buffer()->bytes());
        out.insert(out.end(), bytes, bytes + converted->buffer()->length() / 2);
    }
    return out;
}

double soxSeconds(const std::vector<int16_t>& pcm, int rate, int outRate) {
    char folder[] = "/tmp/telvane-sox-bench-XXXXXX";
    if (!mkdtemp(folder))
        return -1;
    const std::string in = std::string(folder) + "/in.raw", out = std::string(folder) + "/out.raw";
    FILE* file = fopen(in.c_str(), "wb");
    fwrite(pcm.data(), 2, pcm.size(), file);
    fclose(file);
    const std::string raw = " -t raw -e signed-integer -b 16 -c 2 ";
    const std::string command =
        "sox" + raw + "-r " + std::to_string(rate) + " " + in + raw + "-r " + std::to_string(outRate) + " " + out;
    const double start = now();
    const int status = system(command.c_str());
    const double seconds = now() - start;
    (void)unlink(in.c_str());  // temporary files: nothing to do when already gone
    (void)unlink(out.c_str());
    (void)rmdir(folder);
    return status == 0 ? seconds : -1;
}

// The level of one frequency in the first channel (one DFT bin).
double level(const std::vector<int16_t>& pcm, int rate, double hz) {
    double re = 0, im = 0;
    const size_t frames = pcm.size() / 2;
    for (size_t f = 0; f < frames; ++f) {
        const double phase = 2 * M_PI * hz * static_cast<double>(f) / rate;
        re += pcm[f * 2] * cos(phase);
        im += pcm[f * 2] * sin(phase);
    }
    return 2 * sqrt(re * re + im * im) / static_cast<double>(frames);
}

void BM_PCMConverterRealTimeFactor(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int outRate = static_cast<int>(state.range(1));
    const std::vector<int16_t> pcm = tone(rate, 1000, kSeconds);
    double ours = 0;
    for (auto _ : state) {
        const double start = now();
        benchmark::DoNotOptimize(convert(pcm, rate, outRate));
        ours = (now() - start) / kSeconds;
    }
    const double theirs = soxSeconds(pcm, rate, outRate) / kSeconds;
    if (theirs <= 0) {
        state.SkipWithError("sox failed");
        return;
    }
    state.counters["real_time_factor"] = ours;
    state.counters["sox_real_time_factor"] = theirs;
    state.counters["ratio_to_sox"] = ours / theirs;
}
BENCHMARK(BM_PCMConverterRealTimeFactor)
    ->Args({48000, 44100})
    ->Args({96000, 44100})
    ->Args({44100, 48000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_PCMConverterAliasOf30kHzAt96To48(benchmark::State& state) {
    const std::vector<int16_t> pcm = tone(96000, 30000, 2);
    double aliasDb = 0;
    for (auto _ : state) {
        std::vector<int16_t> out = convert(pcm, 96000, 48000);
        // Skip the start-up; measure the steady second.
        std::vector<int16_t> steady(out.end() - 48000 * 2, out.end());
        aliasDb = 20 * log10(level(steady, 48000, 18000) / 16000.0 + 1e-12);
    }
    state.counters["alias_db"] = aliasDb;
    state.counters["input_db"] = 20 * log10(level(pcm, 96000, 30000) / 16000.0);
}
BENCHMARK(BM_PCMConverterAliasOf30kHzAt96To48)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
