// The tile codec's encoder per 1920 x 1080 and 3840 x 2160 frame.
//
// BM_ZVSFullRefresh: a whole natural-image frame at level 9 (every tile in
// one pass) against TurboJPEG 4:4:4 at quality 75 on the same pixels. At the
// factor 8 the codec's divisors are half of Annex K's, which is what quality
// 75 uses, and the decoder test shows both within 0.5 dB of PSNR; counters
// time_ratio and bytes_ratio are ours over TurboJPEG's. The encoder shares a
// large change out among helper threads (one less than the processors the
// program may use), so time_ratio is of elapsed time; cpu_ratio is of
// processor time, the helpers' included.
// BM_ZVSScenario: text, scroll, a cursor-sized change and idle refinement at
// level 5, with bytes per frame and frames until nothing is pending.
// BM_ZVSLevels: bytes and frames until a natural picture is whole, per
// quality level and quantiser factor. BM_ZVSStages: a full refresh's time
// split into the DCT stage and the rest.
// BM_ZVSUnchangedScan: a frame reported changed but equal to the previous one
// against memcmp of the same two buffers, the two in turns first
// (ratio_to_memcmp, elapsed time; cpu_ratio_to_memcmp, processor time).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <time.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ZVS/TLPZVSEncoder.h"
#include "ArborMedia/ZVS/ZVSForwardDCT.h"
#include "ArborMedia/ZVS/ZVSTables.h"
#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "Support/ZBenchRequire.h"

namespace {

double clockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Elapsed time: the encoder's helpers work beside this thread. Measure on
// processors no other program uses.
double now() { return clockSeconds(CLOCK_MONOTONIC); }
// The program's processor time, the encoder's helpers included.
double cpuNow() { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

struct Frame {
    int32_t width, height;
    std::vector<uint8_t> bgrx;

    Frame(int32_t w, int32_t h) : width(w), height(h), bgrx(static_cast<size_t>(w) * h * 4, 255) {}

    void natural(double phase) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = &bgrx[(static_cast<size_t>(y) * width + x) * 4];
                const double u = x / 37.0 + phase, v = y / 29.0;
                const int32_t t = ((x * 7 + y * 13) % 11) * 2;
                p[2] = static_cast<uint8_t>(128 + 90 * std::sin(u) * std::cos(v * 0.7) + t);
                p[1] = static_cast<uint8_t>(120 + 80 * std::cos(u * 0.6 + v) + t);
                p[0] = static_cast<uint8_t>(110 + 70 * std::sin(v * 1.3 - u * 0.4) + t);
            }
    }
    // Black glyphs with grey edges on white, one line of text every 16 rows.
    void text(int32_t shift) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = &bgrx[(static_cast<size_t>(y) * width + x) * 4];
                const int32_t gx = x % 9, gy = (y + shift) % 16, glyph = (x / 9 + (y + shift) / 16) % 26;
                const bool isInk = gy > 2 && gy < 13 && (gx == glyph % 5 + 1 || (gy == 3 + glyph % 8 && gx < 7));
                const bool isEdge = gy > 2 && gy < 13 && gx == glyph % 5 + 2;
                const uint8_t level = isInk ? 0 : isEdge ? 150 : 255;
                p[0] = p[1] = p[2] = level;
            }
    }
    ZRef<ZMediaSample> sample(const std::vector<ZIntRect>& rects, double timestamp) const {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
        ZBenchRequire(type->setIntForKey(kZMediaTypeWidth, width), "width");
        ZBenchRequire(type->setIntForKey(kZMediaTypeHeight, height), "height");
        ZBenchRequire(type->setIntForKey(kZMediaTypePitch, width * 4), "pitch");
        ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(bgrx.data(), bgrx.size(), false);
        ZRef<ZMutableMediaSample> s = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, timestamp);
        if (!rects.empty()) {
            ZRef<ZSampleInfoRects> info = ZSampleInfoRects::init();
            info->rects() = rects;
            ZBenchRequire(s->setAttachment(kZMediaSampleAttachmentRects, info.get()), "rects");
        }
        return s;
    }
};

ZRef<TLPZVSEncoder> makeEncoder(double quality) {
    ZRef<TLPZVSEncoder> encoder = TLPZVSEncoder::create();
    encoder->setShouldUseOpenCL(false);
    ZBenchRequire(encoder->setQuality(quality), "quality");
    return encoder;
}

uint64_t encodeSample(TLPZVSEncoder& encoder, ZMediaSample* sample) {
    ZBenchRequire(encoder.writeSample(sample, 0), "frame");
    ZRef<ZMediaSample> out = encoder.readSample();
    return out && out->buffer() ? out->buffer()->length() : 0;
}

uint64_t encode(TLPZVSEncoder& encoder, const Frame& frame, const std::vector<ZIntRect>& rects, double t) {
    return encodeSample(encoder, frame.sample(rects, t).get());
}

void BM_ZVSFullRefresh(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
    Frame a(width, height), b(width, height);
    a.natural(0.0);
    b.natural(0.5);
    ZRef<TLPZVSEncoder> encoder = makeEncoder(1.0);  // level 9
    const std::vector<ZIntRect> all = {{0, 0, width, height}};
    // Steady state: enough frames that the tile cache has wrapped, so its
    // slots' pages were touched once before the timing starts.
    for (int32_t i = 0; i < 3; ++i)
        (void)encode(*encoder, i % 2 ? a : b, all, 0);
    tjhandle jpeg = tjInitCompress();
    double ours = 0, theirs = 0, ourCPU = 0, theirCPU = 0;
    uint64_t ourBytes = 0, theirBytes = 0;
    bool isA = true;
    // The capture hands over samples; making them (a copy of the frame) is
    // not the encoder's work.
    const ZRef<ZMediaSample> samples[2] = {a.sample(all, 0), b.sample(all, 0)};
    for (auto _ : state) {
        const Frame& f = isA ? a : b;
        ZMediaSample* sample = samples[isA ? 0 : 1].get();
        isA = !isA;
        double t0 = now(), c0 = cpuNow();
        ourBytes += encodeSample(*encoder, sample);
        ours += now() - t0;
        ourCPU += cpuNow() - c0;
        unsigned char* out = nullptr;
        unsigned long size = 0;
        t0 = now();
        c0 = cpuNow();
        if (tjCompress2(jpeg, f.bgrx.data(), width, width * 4, height, TJPF_BGRX, &out, &size, TJSAMP_444, 75, 0) != 0)
            ZBenchRequire(kZErrFail, "tjCompress2");
        theirs += now() - t0;
        theirCPU += cpuNow() - c0;
        theirBytes += size;
        tjFree(out);
    }
    tjDestroy(jpeg);
    state.counters["time_ratio"] = ours / theirs;
    state.counters["cpu_ratio"] = ourCPU / theirCPU;
    state.counters["bytes_ratio"] = static_cast<double>(ourBytes) / static_cast<double>(theirBytes);
    state.counters["ms_ours"] = 1000 * ours / static_cast<double>(state.iterations());
    state.counters["ms_turbojpeg"] = 1000 * theirs / static_cast<double>(state.iterations());
}

// state.range(2): 0 text, 1 scroll, 2 cursor-sized change, 3 idle refinement
// of a natural image. One iteration: the change, then idle frames until
// nothing is pending. Only the encoder's calls are timed; drawing the change
// and making the samples are not.
void BM_ZVSScenario(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
    const int64_t kind = state.range(2);
    Frame frame(width, height);
    if (kind == 3)
        frame.natural(0);
    else
        frame.text(0);
    ZRef<TLPZVSEncoder> encoder = makeEncoder(0.75);  // level 5
    const std::vector<ZIntRect> all = {{0, 0, width, height}};
    (void)encode(*encoder, frame, all, 0);
    while (encoder->hasPendingTiles())
        (void)encode(*encoder, frame, {}, 0);
    uint64_t bytes = 0, frames = 0, hits = 0, lookups = 0;
    int32_t step = 0;
    // The encoder keeps the previous sample; freeing a frame-sized buffer is
    // the capture's pool's business, so the bench holds the samples until
    // the timing is done.
    ZRef<ZMediaSample> held[2];
    for (auto _ : state) {
        ++step;
        std::vector<ZIntRect> rects = all;
        if (kind == 0 || kind == 1) {
            frame.text(kind == 0 ? step * 16 : step * 8);  // new lines, or a scroll by 8 rows
        } else if (kind == 2) {
            const int32_t x = (step * 97) % (width - 32), y = (step * 61) % (height - 32);
            for (int32_t r = y; r < y + 32; ++r)
                for (int32_t c = x; c < x + 32; ++c)
                    frame.bgrx[(static_cast<size_t>(r) * width + c) * 4] ^= 0x5A;
            rects = {{x, y, 32, 32}};
        } else {
            frame.natural(step * 0.1);
        }
        const ZRef<ZMediaSample> changed = frame.sample(rects, 0);
        const ZRef<ZMediaSample> idle = frame.sample({}, 0);
        double elapsed = 0;
        double t0 = now();
        bytes += encodeSample(*encoder, changed.get());
        elapsed += now() - t0;
        ++frames;
        hits += encoder->cache()->hits();
        lookups += encoder->cache()->hits() + encoder->cache()->misses();
        while (encoder->hasPendingTiles()) {
            t0 = now();
            bytes += encodeSample(*encoder, idle.get());
            elapsed += now() - t0;
            ++frames;
        }
        state.SetIterationTime(elapsed);
        held[0] = changed;
        held[1] = idle;
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
    state.counters["frames_until_done"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["cache_hit_ratio"] = lookups ? static_cast<double>(hits) / static_cast<double>(lookups) : 0.0;
}

// Bytes of a natural 1920 x 1080 picture sent whole, from the first frame
// until nothing is pending, per quality level (state.range(0)) and quantiser
// factor (state.range(1)), beside the time those frames took.
void BM_ZVSLevels(benchmark::State& state) {
    const int32_t width = 1920, height = 1080;
    const auto level = static_cast<int32_t>(state.range(0));
    const auto factor = static_cast<int32_t>(state.range(1));
    Frame frame(width, height);
    frame.natural(0);
    const ZRef<ZMediaSample> changed = frame.sample({{0, 0, width, height}}, 0);
    const ZRef<ZMediaSample> idle = frame.sample({}, 0);
    uint64_t bytes = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Level L from the quality 0.5 + L / 20, then the factor.
        ZRef<TLPZVSEncoder> encoder = makeEncoder(0.5 + level / 20.0 + 0.01);
        ZBenchRequire(encoder->writeSample(frame.sample({{0, 0, 8, 8}}, 0).get(), 0), "first frame");
        (void)encoder->readSample();
        ZBenchRequire(encoder->setQuantFactor(factor, /*isForced=*/false), "factor");
        state.ResumeTiming();
        bytes += encodeSample(*encoder, changed.get());
        ++frames;
        while (encoder->hasPendingTiles()) {
            bytes += encodeSample(*encoder, idle.get());
            ++frames;
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["bytes_until_done"] = static_cast<double>(bytes) / iterations;
    state.counters["frames_until_done"] = static_cast<double>(frames) / iterations;
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}

// Where the time of a full natural 1920 x 1080 refresh at level 9 goes: the
// DCT stage (colour conversion, transform, quantisation) of every tile, and
// the rest of the frame (reading and classifying the pixels, the cache, the
// entropy coding), as milliseconds per frame.
void BM_ZVSStages(benchmark::State& state) {
    const int32_t width = 1920, height = 1080;
    Frame a(width, height), b(width, height);
    a.natural(0.0);
    b.natural(0.5);
    ZRef<TLPZVSEncoder> encoder = makeEncoder(1.0);
    const std::vector<ZIntRect> all = {{0, 0, width, height}};
    const ZRef<ZMediaSample> samples[2] = {a.sample(all, 0), b.sample(all, 0)};
    // Steady state, as in BM_ZVSFullRefresh: the cache has wrapped once.
    for (int32_t i = 0; i < 3; ++i)
        (void)encodeSample(*encoder, samples[(i + 1) % 2].get());
    uint16_t luminance[64], chrominance[64];
    ZVSBuildDivisors(8, luminance, chrominance);
    ZVSForwardDCT dct;
    dct.setDivisors(luminance, chrominance);
    std::vector<int16_t> coefficients(192);
    double whole = 0, transform = 0;
    bool isA = true;
    for (auto _ : state) {
        const Frame& f = isA ? a : b;
        ZMediaSample* sample = samples[isA ? 0 : 1].get();
        isA = !isA;
        double t0 = now();
        (void)encodeSample(*encoder, sample);
        whole += now() - t0;
        t0 = now();
        uint32_t pixels[64];
        for (int32_t ty = 0; ty + 8 <= height; ty += 8) {
            for (int32_t tx = 0; tx < width; tx += 8) {
                for (int32_t y = 0; y < 8; ++y)
                    std::memcpy(pixels + 8 * y, &f.bgrx[(static_cast<size_t>(ty + y) * width + tx) * 4], 32);
                for (uint32_t& p : pixels)
                    p &= 0xFFFFFF;
                dct.transform(pixels, coefficients.data());
                benchmark::DoNotOptimize(coefficients.data());
            }
        }
        transform += now() - t0;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ms_frame"] = 1000 * whole / iterations;
    state.counters["ms_dct"] = 1000 * transform / iterations;
    state.counters["ms_rest"] = 1000 * (whole - transform) / iterations;
}

void BM_ZVSUnchangedScan(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
    Frame a(width, height), b(width, height);
    a.natural(0);
    b.natural(0);
    ZRef<TLPZVSEncoder> encoder = makeEncoder(1.0);
    const std::vector<ZIntRect> all = {{0, 0, width, height}};
    const ZRef<ZMediaSample> samples[2] = {a.sample(all, 0), b.sample(all, 0)};
    (void)encodeSample(*encoder, samples[1].get());
    (void)encodeSample(*encoder, samples[1].get());  // now every tile is comparable
    double ours = 0, theirs = 0, ourCPU = 0, theirCPU = 0;
    bool isA = true;
    bool isOursFirst = true;
    for (auto _ : state) {
        // memcmp reads the very buffers the encoder compares, the sample and
        // the one before it; the two take turns going first, so that each
        // finds what the other left in the caches as often.
        ZMediaSample* sample = samples[isA ? 0 : 1].get();
        const uint8_t* next = sample->buffer()->bytes();
        const uint8_t* previous = samples[isA ? 1 : 0]->buffer()->bytes();
        isA = !isA;
        const auto scanOurs = [&] {
            const double t0 = now(), c0 = cpuNow();
            (void)encodeSample(*encoder, sample);
            ours += now() - t0;
            ourCPU += cpuNow() - c0;
        };
        const auto scanMemcmp = [&] {
            const double t0 = now(), c0 = cpuNow();
            benchmark::DoNotOptimize(std::memcmp(next, previous, a.bgrx.size()));
            theirs += now() - t0;
            theirCPU += cpuNow() - c0;
        };
        if (isOursFirst) {
            scanOurs();
            scanMemcmp();
        } else {
            scanMemcmp();
            scanOurs();
        }
        isOursFirst = isA ? !isOursFirst : isOursFirst;  // each order with each sample
    }
    state.counters["ratio_to_memcmp"] = ours / theirs;
    state.counters["cpu_ratio_to_memcmp"] = ourCPU / theirCPU;
    state.counters["ms_ours"] = 1000 * ours / static_cast<double>(state.iterations());
    state.counters["ms_memcmp"] = 1000 * theirs / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_ZVSFullRefresh)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed count: an iteration's untimed drawing and sample copies can take
// far longer than its timed part.
BENCHMARK(BM_ZVSScenario)
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3}})
    ->Args({3840, 2160, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK(BM_ZVSLevels)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 8}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZVSStages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZVSUnchangedScan)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
