// Opus encoding time per 20 ms frame of 48 kHz stereo music-like PCM, against
// opusenc encoding the same PCM at the bitrate and complexity our encoder
// reads back from the codec, in the same run. ratio_to_opusenc is ours over
// opusenc's time per frame (opusenc's includes its start-up and Ogg muxing,
// spread over 30 s of sound).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborMedia/Audio/ZOpusEncoder.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 30;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A chord with a slow vibrato and a little noise: not silence, not one tone.
std::vector<int16_t> music() {
    std::vector<int16_t> pcm(static_cast<size_t>(kRate) * kSeconds * kChannels);
    uint32_t seed = 7;
    for (size_t f = 0; f < pcm.size() / kChannels; ++f) {
        const double t = static_cast<double>(f) / kRate;
        const double vibrato = 1.0 + 0.01 * sin(2 * M_PI * 5 * t);
        double v = 0.3 * sin(2 * M_PI * 220 * vibrato * t) + 0.2 * sin(2 * M_PI * 277.2 * t) +
                   0.2 * sin(2 * M_PI * 329.6 * t) + 0.1 * sin(2 * M_PI * 1760 * t);
        seed = seed * 1664525u + 1013904223u;
        v += (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
        pcm[f * 2] = static_cast<int16_t>(v * 20000);
        pcm[f * 2 + 1] = static_cast<int16_t>(v * 18000);
    }
    return pcm;
}

void BM_OpusEncodeFrameAgainstOpusenc(benchmark::State& state) {
    static const std::vector<int16_t> pcm = music();
    const size_t frameSamples = kRate / 50 * kChannels;
    const size_t frames = pcm.size() / frameSamples;
    ZRef<ZMediaType> type = ZMediaType::pcmType(kChannels, kRate, 16);
    int32_t bitrate = 0, complexity = 0;
    double ours = 0;
    for (auto _ : state) {
        ZRef<ZOpusEncoder> encoder = ZOpusEncoder::create();
        ZBenchRequire(encoder->setSourceType(type.get()), "setSourceType");
        ZBenchRequire(encoder->bitrate(&bitrate), "bitrate");
        ZBenchRequire(encoder->complexity(&complexity), "complexity");
        const double start = now();
        for (size_t i = 0; i < frames; ++i) {
            ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBytes(type.get(), &pcm[i * frameSamples],
                                                                      frameSamples * 2, 0, i * 0.02, nullptr);
            ZBenchRequire(encoder->writeSample(sample.get(), 0), "writeSample");
            benchmark::DoNotOptimize(encoder->readSample());
        }
        ours = (now() - start) / static_cast<double>(frames);
    }
    // opusenc on the same PCM at the same bitrate and complexity.
    char folder[] = "/tmp/telvane-opus-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string raw = std::string(folder) + "/in.raw", out = std::string(folder) + "/out.opus";
    FILE* file = fopen(raw.c_str(), "wb");
    fwrite(pcm.data(), 2, pcm.size(), file);
    fclose(file);
    const std::string command = "opusenc --quiet --raw --raw-bits 16 --raw-rate 48000 --raw-chan 2 --bitrate " +
                                std::to_string(bitrate / 1000.0) + " --comp " + std::to_string(complexity) + " " +
                                raw + " " + out;
    const double start = now();
    const int status = system(command.c_str());
    const double theirs = (now() - start) / static_cast<double>(frames);
    (void)unlink(raw.c_str());  // a temporary file: nothing to do when it is already gone
    (void)unlink(out.c_str());
    (void)rmdir(folder);
    if (status != 0) {
        state.SkipWithError("opusenc failed");
        return;
    }
    state.counters["us_per_frame"] = ours * 1e6;
    state.counters["opusenc_us_per_frame"] = theirs * 1e6;
    state.counters["ratio_to_opusenc"] = theirs > 0 ? ours / theirs : 0;
    state.counters["bitrate"] = bitrate;
    state.counters["complexity"] = complexity;
}
BENCHMARK(BM_OpusEncodeFrameAgainstOpusenc)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
