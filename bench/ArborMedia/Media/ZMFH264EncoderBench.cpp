// The hardware H.264 path at 1920 x 1080 on the in-process media runtime
// (whose transform runs OpenH264), synchronous and asynchronous, against the
// software wrapper at the same QP on the same moving screen-like NV12 frames,
// in the same run: ratio_to_wrapper is the path's time per frame (write and
// read) over the wrapper's, with p50 and p95 per frame for each.
//
// AAC: 10 s of 48 kHz stereo through the AAC encoder on the runtime, against
// ffmpeg's native AAC encoder ("-c:a aac") on the same PCM file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborMedia/Audio/ZMFAACEncoder.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/Media/ZMFH264Encoder.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZOpenH264Encoder.h"
#include "ArborMedia/MediaRuntime/ZMFAACTransformLibav.h"
#include "ArborMedia/MediaRuntime/ZMFH264TransformOpenH264.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "Support/ZBenchDesktopNV12.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr int kFrames = kZBenchFrames;
constexpr int kQp = 23;  // the path's default quality 80

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Times per frame from the write to the frame's encoded sample.
std::vector<double> runPath(bool isAsync) {
    ZRef<ZMFRuntime> runtime = ZMFRuntime::create();
    ZMFH264StandInOptions options;
    options.clsid = isAsync ? kZMFNVidiaH264Clsid : kZMFAMDH264Clsid;
    options.isAsync = isAsync;
    (void)ZMFH264TransformOpenH264::addTo(runtime.get(), options);  // the record is not needed here
    ZRef<ZMFH264Encoder> encoder = ZMFH264Encoder::createWithLoader(ZMFApiLoader::createWithRuntime(runtime));
    ZRef<ZMediaType> type = ZBenchNV12Type();
    ZBenchRequire(encoder->setSourceType(type.get()), "setSourceType");
    std::vector<double> times;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t>& frame = ZBenchDesktopFrames()[static_cast<size_t>(i)];
        ZRef<ZMediaSample> sample =
            ZMediaSample::sampleWithBytes(type.get(), frame.data(), frame.size(), 0, i / 60.0, nullptr);
        const double start = now();
        ZBenchRequire(encoder->writeSample(sample.get(), 0), "writeSample");
        // The asynchronous path hands a frame's sample out during a later
        // write: wait for it here so each time covers one whole frame.
        ZRef<ZMediaSample> out;
        while (!(out = encoder->readSample()))
            ;
        times.push_back(now() - start);
    }
    return times;
}

std::vector<double> runWrapper() {
    ZRef<ZOpenH264Encoder> encoder = ZOpenH264Encoder::create();
    ZRef<ZMediaType> type = ZBenchNV12Type();
    ZBenchRequire(encoder->setSourceType(type.get()), "setSourceType");
    // The wrapper's quality that gives the path's QP.
    for (int q = 0; q <= 100 && encoder->layerQp() != kQp; ++q)
        ZBenchRequire(encoder->setQuality(q / 100.0), "setQuality");
    std::vector<double> times;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t>& frame = ZBenchDesktopFrames()[static_cast<size_t>(i)];
        ZRef<ZMediaSample> sample =
            ZMediaSample::sampleWithBytes(type.get(), frame.data(), frame.size(), 0, i / 60.0, nullptr);
        const double start = now();
        ZBenchRequire(encoder->writeSample(sample.get(), 0), "writeSample");
        benchmark::DoNotOptimize(encoder->readSample().get());
        times.push_back(now() - start);
    }
    return times;
}

double mean(const std::vector<double>& times) {
    double total = 0;
    for (double t : times)
        total += t;
    return total / static_cast<double>(times.size());
}

void BM_MFH264FrameAgainstWrapper(benchmark::State& state) {
    const bool isAsync = state.range(0) != 0;
    (void)ZBenchDesktopFrames();
    std::vector<double> path, wrapper;
    for (auto _ : state) {
        path = runPath(isAsync);
        wrapper = runWrapper();
    }
    state.counters["path_ms"] = mean(path) * 1000;
    state.counters["path_p50_ms"] = ZBenchPercentile(path, 0.5) * 1000;
    state.counters["path_p95_ms"] = ZBenchPercentile(path, 0.95) * 1000;
    state.counters["wrapper_ms"] = mean(wrapper) * 1000;
    state.counters["wrapper_p50_ms"] = ZBenchPercentile(wrapper, 0.5) * 1000;
    state.counters["wrapper_p95_ms"] = ZBenchPercentile(wrapper, 0.95) * 1000;
    state.counters["ratio_to_wrapper"] = mean(path) / mean(wrapper);
}
BENCHMARK(BM_MFH264FrameAgainstWrapper)->ArgName("async")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10 s of a 48 kHz stereo chord in 10 ms writes, against ffmpeg on the same
// PCM (its process start included, measured once without input to subtract).
void BM_MFAACTenSecondsAgainstFFmpeg(benchmark::State& state) {
    constexpr int kRate = 48000, kSeconds = 10, kChunk = kRate / 100;
    std::vector<int16_t> pcm(size_t{kRate} * kSeconds * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const auto v = static_cast<int16_t>(6000 * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 1330 * t)));
        pcm[2 * i] = pcm[2 * i + 1] = v;
    }
    char path[] = "/tmp/aacbenchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        std::abort();
    FILE* file = fdopen(fd, "wb");
    if (!file || fwrite(pcm.data(), 2, pcm.size(), file) != pcm.size())
        std::abort();
    fclose(file);
    const std::string input = std::string("-f s16le -ar 48000 -ac 2 -i ") + path;
    auto ffmpeg = [&](const std::string& args) {
        const double start = now();
        if (system(("ffmpeg -nostdin -loglevel error -y " + args + " -f null - >/dev/null 2>&1").c_str()) != 0)
            std::abort();
        return now() - start;
    };
    double ours = 0, theirs = 0, startup = 0;
    for (auto _ : state) {
        ZRef<ZMFRuntime> runtime = ZMFRuntime::create();
        (void)ZMFAACTransformLibav::addTo(runtime.get());  // the record is not needed here
        ZRef<ZMFAACEncoder> encoder = ZMFAACEncoder::createWithLoader(ZMFApiLoader::createWithRuntime(runtime));
        ZRef<ZMediaType> type = ZMediaType::pcmType(2, kRate, 16);
        double start = now();
        ZBenchRequire(encoder->setSourceType(type.get()), "setSourceType");
        for (size_t at = 0; at < pcm.size(); at += size_t{kChunk} * 2) {
            ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBytes(
                type.get(), pcm.data() + at, size_t{kChunk} * 4, 0, static_cast<double>(at) / 2 / kRate, nullptr);
            ZBenchRequire(encoder->writeSample(sample.get(), 0), "writeSample");
            while (encoder->readSample())
                ;
        }
        ours += now() - start;
        theirs += ffmpeg(input + " -c:a aac -b:a 160k");
        startup += ffmpeg(input + " -t 0.01 -c:a aac -b:a 160k");
    }
    unlink(path);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1000;
    state.counters["ffmpeg_ms"] = (theirs - startup) / n * 1000;
    state.counters["ratio_to_ffmpeg"] = ours / (theirs - startup);
}
BENCHMARK(BM_MFAACTenSecondsAgainstFFmpeg)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
