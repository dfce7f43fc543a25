// The software H.264 encoder at 1920 x 1080 on moving screen-like NV12
// frames, against the same work done straight on the OpenH264 API (libyuv
// splits the chroma, the same encoder parameters) in the same run:
// ratio_to_raw is our time per frame over the raw API's, with p50 and p95
// per frame for both. Bytes per frame by quality, our chroma split against
// libyuv's SplitUVPlane, and x264 (ultrafast, zerolatency) on the same
// frames at the QP our quality gives, for reference.
#include <benchmark/benchmark.h>

#include <libyuv/planar_functions.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZOpenH264Encoder.h"
#include "ArborMedia/Media/ZRawVideoConverter.h"
#include "Support/ZBenchDesktopNV12.h"
#include "Support/ZBenchRequire.h"

namespace {

constexpr int kWidth = kZBenchWidth, kHeight = kZBenchHeight, kFrames = kZBenchFrames;
constexpr size_t kLuma = kZBenchLuma;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

size_t layerLength(const SLayerBSInfo& layer) {
    size_t length = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
        length += static_cast<size_t>(layer.pNalLengthInByte[n]);
    return length;
}

struct Run {
    std::vector<double> times;
    double bytes = 0;
};

Run runOurs(double quality) {
    ZRef<ZOpenH264Encoder> encoder = ZOpenH264Encoder::create();
    ZRef<ZMediaType> type = ZBenchNV12Type();
    ZBenchRequire(encoder->setSourceType(type.get()), "setSourceType");
    ZBenchRequire(encoder->setQuality(quality), "setQuality");
    Run run;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t>& frame = ZBenchDesktopFrames()[static_cast<size_t>(i)];
        ZRef<ZMediaSample> sample =
            ZMediaSample::sampleWithBytes(type.get(), frame.data(), frame.size(), 0, i / 60.0, nullptr);
        const double start = now();
        ZBenchRequire(encoder->writeSample(sample.get(), 0), "writeSample");
        ZRef<ZMediaSample> out = encoder->readSample();
        run.times.push_back(now() - start);
        run.bytes += static_cast<double>(out->buffer()->length());
    }
    return run;
}

// The same encoder set-up and per-frame work on the library's own API.
Run runRaw(double quality) {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0)
        std::abort();
    int trace = WELS_LOG_ERROR;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    SEncParamExt p;
    encoder->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = kWidth;
    p.iPicHeight = kHeight;
    p.iRCMode = RC_OFF_MODE;
    p.fMaxFrameRate = 60;
    p.iSpatialLayerNum = 1;
    p.iTargetBitrate = 5000000;
    p.sSpatialLayers[0].iVideoWidth = kWidth;
    p.sSpatialLayers[0].iVideoHeight = kHeight;
    p.sSpatialLayers[0].fFrameRate = 60;
    p.sSpatialLayers[0].iSpatialBitrate = 5000000;
    p.iComplexityMode = LOW_COMPLEXITY;
    p.uiIntraPeriod = 120;
    p.bEnableFrameSkip = false;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    if (encoder->InitializeExt(&p) != 0)
        std::abort();
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    p.sSpatialLayers[0].iDLayerQp = static_cast<int>(p.iMaxQp - (p.iMaxQp - p.iMinQp) * quality);
    encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p);
    std::vector<uint8_t> u(kLuma / 4), v(kLuma / 4);
    SFrameBSInfo info;
    memset(&info, 0, sizeof info);
    encoder->EncodeParameterSets(&info);
    Run run;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t>& frame = ZBenchDesktopFrames()[static_cast<size_t>(i)];
        const double start = now();
        libyuv::SplitUVPlane(frame.data() + kLuma, kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth / 2,
                             kHeight / 2);
        SSourcePicture picture;
        memset(&picture, 0, sizeof picture);
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = kWidth;
        picture.iPicHeight = kHeight;
        picture.uiTimeStamp = static_cast<long long>(i * 1000.0 / 60);
        picture.pData[0] = const_cast<uint8_t*>(frame.data());
        picture.pData[1] = u.data();
        picture.pData[2] = v.data();
        picture.iStride[0] = kWidth;
        picture.iStride[1] = picture.iStride[2] = kWidth / 2;
        memset(&info, 0, sizeof info);
        if (encoder->EncodeFrame(&picture, &info) != 0)
            std::abort();
        // The same copy into a sample of its own that the wrapper makes.
        size_t total = 0;
        for (int l = 0; l < info.iLayerNum; ++l)
            total += layerLength(info.sLayerInfo[l]);
        std::vector<uint8_t> out(total);
        uint8_t* at = out.data();
        for (int l = 0; l < info.iLayerNum; ++l) {
            const size_t length = layerLength(info.sLayerInfo[l]);
            memcpy(at, info.sLayerInfo[l].pBsBuf, length);
            at += length;
        }
        benchmark::DoNotOptimize(out.data());
        run.times.push_back(now() - start);
        run.bytes += static_cast<double>(total);
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    return run;
}

void report(benchmark::State& state, const Run& ours, const Run& raw) {
    double oursTotal = 0, rawTotal = 0;
    for (double t : ours.times)
        oursTotal += t;
    for (double t : raw.times)
        rawTotal += t;
    state.counters["ours_ms"] = oursTotal / kFrames * 1000;
    state.counters["raw_ms"] = rawTotal / kFrames * 1000;
    state.counters["ratio_to_raw"] = oursTotal / rawTotal;
    state.counters["ours_p50_ms"] = ZBenchPercentile(ours.times, 0.5) * 1000;
    state.counters["ours_p95_ms"] = ZBenchPercentile(ours.times, 0.95) * 1000;
    state.counters["raw_p50_ms"] = ZBenchPercentile(raw.times, 0.5) * 1000;
    state.counters["raw_p95_ms"] = ZBenchPercentile(raw.times, 0.95) * 1000;
    state.counters["bytes_per_frame"] = ours.bytes / kFrames;
    state.counters["raw_bytes_per_frame"] = raw.bytes / kFrames;
}

// Write and read per frame, ours and the raw API alternating so that both
// see the same machine load.
void BM_OpenH264FrameAgainstRawAPI(benchmark::State& state) {
    const double quality = static_cast<double>(state.range(0)) / 100.0;
    (void)ZBenchDesktopFrames();
    Run ours, raw;
    for (auto _ : state) {
        ours = runOurs(quality);
        raw = runRaw(quality);
    }
    report(state, ours, raw);
}
BENCHMARK(BM_OpenH264FrameAgainstRawAPI)->Arg(50)->Arg(60)->Arg(70)->Arg(80)->Arg(90)->Arg(100)->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The chroma split of one 1920 x 1080 frame: our plain loop against libyuv.
void BM_SplitUVPlane(benchmark::State& state) {
    const std::vector<uint8_t>& frame = ZBenchDesktopFrames()[0];
    std::vector<uint8_t> u(kLuma / 4), v(kLuma / 4);
    ZRef<ZRawVideoConverter> converter = ZRawVideoConverter::create();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double start = now();
        converter->splitUVPlane(frame.data() + kLuma, kWidth, kWidth, kHeight, u.data(), v.data(), kWidth / 2);
        benchmark::DoNotOptimize(u.data());
        ours += now() - start;
        start = now();
        libyuv::SplitUVPlane(frame.data() + kLuma, kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth / 2,
                             kHeight / 2);
        benchmark::DoNotOptimize(u.data());
        theirs += now() - start;
    }
    state.counters["ratio_to_libyuv"] = ours / theirs;
    state.counters["libyuv_us"] = theirs / static_cast<double>(state.iterations()) * 1e6;
    state.counters["ours_us"] = ours / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_SplitUVPlane);

// x264 on the same frames (written as I420) at the QP our quality 0.75
// gives, for reference: its time and bytes per frame, beside ours.
void BM_X264Reference(benchmark::State& state) {
    char folder[] = "/tmp/telvane-h264-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string yuv = std::string(folder) + "/in.yuv", out = std::string(folder) + "/out.264";
    FILE* file = fopen(yuv.c_str(), "wb");
    std::vector<uint8_t> u(kLuma / 4), v(kLuma / 4);
    for (const std::vector<uint8_t>& frame : ZBenchDesktopFrames()) {
        libyuv::SplitUVPlane(frame.data() + kLuma, kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth / 2,
                             kHeight / 2);
        fwrite(frame.data(), 1, kLuma, file);
        fwrite(u.data(), 1, u.size(), file);
        fwrite(v.data(), 1, v.size(), file);
    }
    fclose(file);
    const int qp = static_cast<int>(51 - 51 * 0.75);
    const std::string command = "x264 --quiet --preset ultrafast --tune zerolatency --threads 1 --qp " +
                                std::to_string(qp) + " --input-res 1920x1080 --fps 60 -o " + out + " " + yuv +
                                " 2>/dev/null";
    double seconds = 0, bytes = 0;
    for (auto _ : state) {
        const double start = now();
        if (system(command.c_str()) != 0) {
            state.SkipWithError("x264 failed");
            break;
        }
        seconds = now() - start;
        FILE* encoded = fopen(out.c_str(), "rb");
        if (encoded) {
            fseek(encoded, 0, SEEK_END);
            bytes = static_cast<double>(ftell(encoded));
            fclose(encoded);
        }
    }
    const Run ours = runOurs(0.75);
    double oursTotal = 0;
    for (double t : ours.times)
        oursTotal += t;
    state.counters["x264_ms"] = seconds / kFrames * 1000;
    state.counters["x264_bytes_per_frame"] = bytes / kFrames;
    state.counters["ours_ms"] = oursTotal / kFrames * 1000;
    state.counters["ours_bytes_per_frame"] = ours.bytes / kFrames;
    (void)unlink(yuv.c_str());
    (void)unlink(out.c_str());
    (void)rmdir(folder);
}
BENCHMARK(BM_X264Reference)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
