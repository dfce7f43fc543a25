// The progressive and run-length screen encoders per 1920 x 1080 frame, on a
// text desktop, a natural image and a cursor-sized change, each frame
// differing from the one before. Every iteration codes the same frame with
// each encoder and its peers:
// - the progressive encoder with an unbounded budget (base and refinement
//   layers of every changed block) against zlib level 1 over the same raw
//   pixels of the changed area (zlib_time_ratio, zlib_bytes_ratio: ours over
//   zlib's);
// - both encoders against the tile codec at level 9 on the same frames and
//   changes (prog_zvs_*, rle_zvs_*: ours over the tile codec's).
// Counters *_ms and *_bytes are per frame.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ScreenEncoder/ProgressiveEncoder.h"
#include "ArborMedia/ScreenEncoder/TLPRLEEncoder.h"
#include "ArborMedia/ZVS/TLPZVSEncoder.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Frame {
    std::vector<uint8_t> bgrx = std::vector<uint8_t>(size_t{kWidth} * kHeight * 4, 255);

    uint8_t* at(int32_t x, int32_t y) { return &bgrx[(static_cast<size_t>(y) * kWidth + x) * 4]; }
    void natural(double phase) {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = at(x, y);
                const double u = x / 37.0 + phase, v = y / 29.0;
                const int32_t t = ((x * 7 + y * 13) % 11) * 2;
                p[2] = static_cast<uint8_t>(128 + 90 * std::sin(u) * std::cos(v * 0.7) + t);
                p[1] = static_cast<uint8_t>(120 + 80 * std::cos(u * 0.6 + v) + t);
                p[0] = static_cast<uint8_t>(110 + 70 * std::sin(v * 1.3 - u * 0.4) + t);
            }
    }
    // Black glyphs with grey edges on white, one line every 16 rows.
    void text(int32_t shift) {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = at(x, y);
                const int32_t gx = x % 9, gy = (y + shift) % 16, glyph = (x / 9 + (y + shift) / 16) % 26;
                const bool isInk = gy > 2 && gy < 13 && (gx == glyph % 5 + 1 || (gy == 3 + glyph % 8 && gx < 7));
                const bool isEdge = gy > 2 && gy < 13 && gx == glyph % 5 + 2;
                p[0] = p[1] = p[2] = isInk ? 0 : isEdge ? 150 : 255;
            }
    }
    ZRef<ZMediaSample> sample(const ZIntRect& rect, double timestamp) const {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
        ZBenchRequire(type->setIntForKey(kZMediaTypeWidth, kWidth), "width");
        ZBenchRequire(type->setIntForKey(kZMediaTypeHeight, kHeight), "height");
        ZBenchRequire(type->setInt64ForKey(kZMediaTypePitch, kWidth * 4), "pitch");
        ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(bgrx.data(), bgrx.size(), false);
        ZRef<ZMutableMediaSample> s = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, timestamp);
        ZRef<ZSampleInfoRects> info = ZSampleInfoRects::init();
        info->rects() = {rect};
        ZBenchRequire(s->setAttachment(kZMediaSampleAttachmentRects, info.get()), "rects");
        return s;
    }
};

// One encoder's totals over the run.
struct Tally {
    double seconds = 0;
    double bytes = 0;
};

template <class Encoder>
void encodeTimed(Encoder& encoder, ZMediaSample* sample, Tally& tally) {
    const double start = now();
    ZBenchRequire(encoder.writeSample(sample, 0), "encode");
    ZRef<ZMediaSample> out = encoder.readSample();
    tally.seconds += now() - start;
    tally.bytes += out && out->buffer() ? static_cast<double>(out->buffer()->length()) : 0;
}

void zlibTimed(const Frame& frame, const ZIntRect& rect, std::vector<uint8_t>& raw, std::vector<uint8_t>& packed,
               Tally& tally) {
    const double start = now();
    raw.clear();
    for (int64_t y = rect.y; y < rect.y + rect.height; ++y) {
        const uint8_t* row = &frame.bgrx[(static_cast<size_t>(y) * kWidth + rect.x) * 4];
        raw.insert(raw.end(), row, row + rect.width * 4);
    }
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    packed.resize(length);
    if (compress2(packed.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK)
        ZBenchRequire(kZErrZlib, "zlib");
    tally.seconds += now() - start;
    tally.bytes += static_cast<double>(length);
}

enum Scene { kText, kNatural, kCursor };

void BM_ScreenEncoders(benchmark::State& state) {
    const Scene scene = static_cast<Scene>(state.range(0));
    Frame frames[2];
    const ZIntRect whole{0, 0, kWidth, kHeight};
    ZIntRect change = whole;
    if (scene == kText) {
        frames[0].text(0);
        frames[1].text(1);
    } else {
        frames[0].natural(0.0);
        frames[1].natural(scene == kNatural ? 0.5 : 0.0);
    }
    if (scene == kCursor) {
        // A 32 x 32 cursor drawn at two places inside one changed area.
        change = {960, 540, 40, 40};
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x)
                if (x <= y) {
                    uint8_t* p = frames[1].at(change.x + 4 + x, change.y + 4 + y);
                    p[0] = p[1] = p[2] = x == y ? 0 : 255;
                }
    }
    ZRef<ProgressiveEncoder> progressive = ProgressiveEncoder::create();
    ZBenchRequire(progressive->setBitrate(int64_t{60} << 40), "rate");
    ZRef<TLPRLEEncoder> runLength = TLPRLEEncoder::create();
    ZRef<TLPZVSEncoder> zvs = TLPZVSEncoder::create();
    zvs->setShouldUseOpenCL(false);
    ZBenchRequire(zvs->setQuality(1.0), "quality");  // level 9: every tile in one pass
    // The first frame of each is whole; the measured ones carry the change.
    Tally ignored;
    encodeTimed(*progressive, frames[1].sample(whole, 0).get(), ignored);
    encodeTimed(*runLength, frames[1].sample(whole, 0).get(), ignored);
    encodeTimed(*zvs, frames[1].sample(whole, 0).get(), ignored);

    Tally prog, rle, zvsTally, zlib;
    std::vector<uint8_t> raw, packed;
    int64_t n = 0;
    for (auto _ : state) {
        const Frame& frame = frames[n % 2];
        ZRef<ZMediaSample> sample = frame.sample(change, static_cast<double>(++n));
        encodeTimed(*progressive, sample.get(), prog);
        encodeTimed(*runLength, sample.get(), rle);
        encodeTimed(*zvs, sample.get(), zvsTally);
        zlibTimed(frame, change, raw, packed, zlib);
    }
    const double frames_ = static_cast<double>(n);
    state.counters["prog_ms"] = prog.seconds * 1e3 / frames_;
    state.counters["prog_bytes"] = prog.bytes / frames_;
    state.counters["rle_ms"] = rle.seconds * 1e3 / frames_;
    state.counters["rle_bytes"] = rle.bytes / frames_;
    state.counters["zvs_ms"] = zvsTally.seconds * 1e3 / frames_;
    state.counters["zvs_bytes"] = zvsTally.bytes / frames_;
    state.counters["zlib_ms"] = zlib.seconds * 1e3 / frames_;
    state.counters["zlib_bytes"] = zlib.bytes / frames_;
    state.counters["zlib_time_ratio"] = prog.seconds / zlib.seconds;
    state.counters["zlib_bytes_ratio"] = prog.bytes / zlib.bytes;
    state.counters["prog_zvs_time_ratio"] = prog.seconds / zvsTally.seconds;
    state.counters["prog_zvs_bytes_ratio"] = prog.bytes / zvsTally.bytes;
    state.counters["rle_zvs_time_ratio"] = rle.seconds / zvsTally.seconds;
    state.counters["rle_zvs_bytes_ratio"] = rle.bytes / zvsTally.bytes;
}

}  // namespace

BENCHMARK(BM_ScreenEncoders)->ArgName("scene")->Arg(kText)->Arg(kNatural)->Arg(kCursor)->Unit(benchmark::kMillisecond);
