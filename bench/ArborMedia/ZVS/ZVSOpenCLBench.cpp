// The tile codec on the OpenCL device (PoCL, on the same processor cores)
// against its CPU path, per 1920 x 1080 frame, wall-clock time (PoCL works
// on threads of its own).
//
// BM_ZVSOpenCLFrame: every tile of a text-and-picture frame changed; the
// encoder's whole frame on each path (classification, DCT, then the same
// writing), counters ms_cpu, ms_opencl and opencl_over_cpu, and ms_kernel:
// the launch and read-back alone.
// BM_ZVSOpenCLCursor: a cursor-sized change (32 x 32 pixels) moving over the
// frame: the device's launch and read-back overhead against the CPU's
// classification of the same few tiles.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferD3D11.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ZVS/TLPZVSEncoder.h"
#include "ArborMedia/ZVS/ZVSOpenCL.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "ArborMedia/GPUBuffers/ZGPUTexture.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// PoCL keeps its compiled kernels in a folder of this run, removed at exit.
// Its device is a CPU's, which the product does not offload to: the
// benchmark takes it to time the kernel itself.
struct KernelCache {
    KernelCache() {
        ZVSOpenCL::setAcceptsCPUDeviceForTesting(/*accepts=*/true);
        std::string pattern = (std::filesystem::temp_directory_path() / "telvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            path = pattern;
            setenv("POCL_CACHE_DIR", path.c_str(), 1);
        }
    }
    ~KernelCache() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

void useKernelCache() { static KernelCache cache; }

// One frame as a capture hands it over: a memory sample for the CPU path
// and a shared texture for the device, with the same pixels.
struct Frame {
    int32_t width, height;
    ZRef<ZGPUTexture> texture;

    Frame(int32_t w, int32_t h) : width(w), height(h) {
        ZGPUTextureDesc desc;
        desc.width = w;
        desc.height = h;
        desc.format = kZGPUFormatB8G8R8A8UNorm;
        desc.miscFlags = kZGPUMiscShared;
        ZBenchRequire(ZGPUTexture::create(desc, texture), "texture");
    }
    uint8_t* pixel(int32_t x, int32_t y) { return texture->bytes() + static_cast<size_t>(y) * texture->pitch() + 4 * x; }
    // Text lines over a smooth picture.
    void draw(double phase) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = pixel(x, y);
                const bool isText = (y / 16) % 3 == 0;
                if (isText) {
                    const int32_t gx = x % 9, gy = y % 16, glyph = (x / 9 + static_cast<int32_t>(phase * 7)) % 26;
                    const bool isInk = gy > 2 && gy < 13 && (gx == glyph % 5 + 1 || (gy == 3 + glyph % 8 && gx < 7));
                    p[0] = p[1] = p[2] = isInk ? 0 : 255;
                } else {
                    const double u = x / 37.0 + phase, v = y / 29.0;
                    p[2] = static_cast<uint8_t>(128 + 90 * std::sin(u) * std::cos(v * 0.7));
                    p[1] = static_cast<uint8_t>(120 + 80 * std::cos(u * 0.6 + v));
                    p[0] = static_cast<uint8_t>(110 + 70 * std::sin(v * 1.3 - u * 0.4));
                }
                p[3] = 255;
            }
    }
    ZRef<ZMediaSample> sample(bool isTexture, const std::vector<ZIntRect>& rects) const {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
        ZBenchRequire(type->setIntForKey(kZMediaTypeWidth, width), "width");
        ZBenchRequire(type->setIntForKey(kZMediaTypeHeight, height), "height");
        ZRef<ZMediaSampleBuffer> buffer;
        if (isTexture) {
            // A texture of its own, as a capture's pool gives each frame, so
            // the previous frame keeps its pixels.
            ZRef<ZGPUTexture> copy;
            ZBenchRequire(ZGPUTexture::create(texture->desc(), copy), "texture");
            std::memcpy(copy->bytes(), texture->bytes(), texture->byteCount());
            buffer = ZMediaSampleBufferD3D11::initWithTexture(copy.get());
        } else {
            ZBenchRequire(type->setInt64ForKey(kZMediaTypePitch, texture->pitch()), "pitch");
            buffer = ZMediaSampleBuffer::initWithBytes(texture->bytes(), texture->byteCount(), false);
        }
        ZRef<ZMutableMediaSample> s = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, 0);
        ZRef<ZSampleInfoRects> info = ZSampleInfoRects::init();
        info->rects() = rects;
        ZBenchRequire(s->setAttachment(kZMediaSampleAttachmentRects, info.get()), "rects");
        return s;
    }
};

ZRef<TLPZVSEncoder> makeEncoder(bool isOpenCL) {
    useKernelCache();
    ZRef<TLPZVSEncoder> encoder = TLPZVSEncoder::create();
    // The device is looked for only on behalf of a described adapter.
    encoder->setAdapterInfo(ZString::constant("the capture source's adapter").get());
    encoder->setShouldUseOpenCL(isOpenCL && encoder->isOpenCLAvailable());
    if (isOpenCL && !encoder->shouldUseOpenCL())
        ZBenchRequire(kZErrFail, "no OpenCL device (scripts/deps installs PoCL)");
    ZBenchRequire(encoder->setQuality(1.0), "quality");  // level 9: every tile in one pass
    return encoder;
}

double encodeTimed(TLPZVSEncoder& encoder, ZMediaSample* sample) {
    const double t0 = now();
    ZBenchRequire(encoder.writeSample(sample, 0), "frame");
    const double elapsed = now() - t0;
    (void)encoder.readSample();
    return elapsed;
}

// Both paths' time on the same frames; the device's is the iteration's.
struct PathTimes {
    double cpu = 0, device = 0;

    void add(benchmark::State& state, double cpuFrame, double deviceFrame) {
        cpu += cpuFrame;
        device += deviceFrame;
        state.SetIterationTime(deviceFrame);
    }
    // Per-frame counters in the unit (scale per second), and the ratio.
    void report(benchmark::State& state, double scale, const std::string& unit) const {
        const double n = static_cast<double>(state.iterations());
        state.counters[unit + "_cpu"] = scale * cpu / n;
        state.counters[unit + "_opencl"] = scale * device / n;
        state.counters["opencl_over_cpu"] = device / cpu;
    }
};

void BM_ZVSOpenCLFrame(benchmark::State& state) {
    const int32_t width = 1920, height = 1080;
    Frame a(width, height), b(width, height);
    a.draw(0.0);
    b.draw(0.5);
    const std::vector<ZIntRect> all = {{0, 0, width, height}};
    ZRef<TLPZVSEncoder> cpu = makeEncoder(false), device = makeEncoder(true);
    const ZRef<ZMediaSample> memory[2] = {a.sample(false, all), b.sample(false, all)};
    const ZRef<ZMediaSample> textures[2] = {a.sample(true, all), b.sample(true, all)};
    for (int32_t i = 0; i < 2; ++i) {  // initialisation and the program's build stay out of the timing
        (void)encodeTimed(*cpu, memory[i].get());
        (void)encodeTimed(*device, textures[i].get());
    }
    // The launch and read-back alone, on a second device object.
    ZVSOpenCL openCL(nullptr);
    ZBenchRequire(openCL.init((width + 7) / 8, (height + 7) / 8), "init");
    uint16_t divisors[64];
    for (uint16_t& d : divisors)
        d = 16;
    ZBenchRequire(openCL.uploadDivisors(divisors, divisors), "divisors");
    std::vector<ZVSTileRecord> tiles(static_cast<size_t>((width + 7) / 8) * ((height + 7) / 8));
    std::vector<int16_t> coefficients(tiles.size() * 192);
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i].coefficients = &coefficients[192 * i];

    PathTimes times;
    double kernelTime = 0;
    int32_t i = 0;
    for (auto _ : state) {
        const int32_t k = i++ % 2;
        const double c = encodeTimed(*cpu, memory[k].get());
        const double d = encodeTimed(*device, textures[k].get());
        const double t0 = now();
        ZBenchRequire(openCL.runKernel(textures[k].get(), nullptr, false, 0, 0, width, height, width, height,
                                       tiles.data(), (width + 7) / 8),
                      "kernel");
        kernelTime += now() - t0;
        times.add(state, c, d);
    }
    times.report(state, 1000, "ms");
    state.counters["ms_kernel"] = 1000 * kernelTime / static_cast<double>(state.iterations());
}

void BM_ZVSOpenCLCursor(benchmark::State& state) {
    const int32_t width = 1920, height = 1080;
    Frame frame(width, height);
    frame.draw(0.0);
    const std::vector<ZIntRect> all = {{0, 0, width, height}};
    ZRef<TLPZVSEncoder> cpu = makeEncoder(false), device = makeEncoder(true);
    (void)encodeTimed(*cpu, frame.sample(false, all).get());
    (void)encodeTimed(*device, frame.sample(true, all).get());
    PathTimes times;
    int32_t step = 0;
    for (auto _ : state) {
        ++step;
        const int32_t x = (step * 97) % (width - 32), y = (step * 61) % (height - 32);
        for (int32_t r = y; r < y + 32; ++r)
            for (int32_t c = x; c < x + 32; ++c)
                frame.pixel(c, r)[0] ^= 0x5A;
        const std::vector<ZIntRect> cursor = {{x, y, 32, 32}};
        const ZRef<ZMediaSample> memory = frame.sample(false, cursor), texture = frame.sample(true, cursor);
        const double c = encodeTimed(*cpu, memory.get());
        times.add(state, c, encodeTimed(*device, texture.get()));
    }
    times.report(state, 1e6, "us");
}

}  // namespace

BENCHMARK(BM_ZVSOpenCLFrame)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ZVSOpenCLCursor)->Unit(benchmark::kMicrosecond)->UseManualTime();
