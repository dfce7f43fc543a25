// A 1920 x 1080 32-bit screenshot as a packed DIB turned into PNG: ours
// (TLClipboard::dibAsPNG) against Pillow reading the same DIB behind a BMP
// file header and writing PNG at the same zlib level (9) in the same run.
// Counters: our and Pillow's milliseconds per picture (medians) and the
// ratio ours / Pillow.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Support/ZPeerCommand.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRuns = 5;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Screen-like content (gradients under flat panels with text-like detail),
// bottom-up B, G, R, A rows behind a 40-byte header.
std::vector<uint8_t> screenshotDIB() {
    std::vector<uint8_t> dib;
    put32(dib, 40);
    put32(dib, kWidth);
    put32(dib, kHeight);
    dib.insert(dib.end(), {1, 0, 32, 0});
    for (int i = 0; i < 6; ++i)
        put32(dib, 0);
    for (int row = 0; row < kHeight; ++row) {
        const int y = kHeight - 1 - row;
        for (int x = 0; x < kWidth; ++x) {
            const bool isPanel = (x / 240 + y / 180) % 3 == 0;
            const bool isGlyph = isPanel && (y % 18) < 12 && ((x * 7 + y * 3) % 11) < 4;
            dib.push_back(isPanel ? (isGlyph ? 30 : 245) : static_cast<uint8_t>(x * 255 / kWidth));
            dib.push_back(isPanel ? (isGlyph ? 30 : 245) : static_cast<uint8_t>(y * 255 / kHeight));
            dib.push_back(isPanel ? (isGlyph ? 40 : 240) : static_cast<uint8_t>((x + y) * 255 / (kWidth + kHeight)));
            dib.push_back(255);
        }
    }
    return dib;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Pillow's median seconds per picture, timed inside Python.
double pillowSeconds(const std::vector<uint8_t>& dib) {
    const std::string path = ZWriteTemporaryFile(std::string(dib.begin(), dib.end()));
    const std::string script =
        "import io, struct, sys, time\n"
        "from PIL import Image\n"
        "dib = open(sys.argv[1], 'rb').read()\n"
        "bmp = b'BM' + struct.pack('<IHHI', 14 + len(dib), 0, 0, 54) + dib\n"
        "runs = []\n"
        "for _ in range(" + std::to_string(kRuns) + "):\n"
        "    start = time.perf_counter()\n"
        "    out = io.BytesIO()\n"
        "    Image.open(io.BytesIO(bmp)).save(out, 'PNG', compress_level=9)\n"
        "    runs.append(time.perf_counter() - start)\n"
        "print(sorted(runs)[len(runs) // 2])\n";
    const std::string scriptPath = ZWriteTemporaryFile(script);
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + scriptPath + " " + path);
    unlink(path.c_str());
    unlink(scriptPath.c_str());
    return output.ok ? std::stod(output.text) : 0;
}

void BM_DIBToPNGVersusPillow(benchmark::State& state) {
    const std::vector<uint8_t> dib = screenshotDIB();
    ZRef<ZData> data = ZData::dataWithBytes(dib.data(), dib.size());
    std::vector<double> ours;
    double pillow = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const double start = now();
            ZRef<ZData> png;
            if (TLClipboard::dibAsPNG(data.get(), png).failed()) {
                state.SkipWithError("the DIB did not convert");
                return;
            }
            ours.push_back(now() - start);
        }
        pillow = pillowSeconds(dib);
    }
    const double ourSeconds = median(ours);
    state.counters["ours_ms"] = ourSeconds * 1e3;
    state.counters["pillow_ms"] = pillow * 1e3;
    state.counters["ours_to_pillow"] = pillow > 0 ? ourSeconds / pillow : 0;
}
BENCHMARK(BM_DIBToPNGVersusPillow)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
