// 1920 x 1080 NV12 frames of a desktop for the H.264 benchmarks: a flat
// background, text-like stripes and a window that moves 8 pixels a frame;
// their media type; and the percentile of a list of times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZBenchRequire.h"

inline constexpr int kZBenchWidth = 1920, kZBenchHeight = 1080, kZBenchFrames = 60;
inline constexpr size_t kZBenchLuma = size_t{kZBenchWidth} * kZBenchHeight;

inline const std::vector<std::vector<uint8_t>>& ZBenchDesktopFrames() {
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> made;
        for (int f = 0; f < kZBenchFrames; ++f) {
            std::vector<uint8_t> frame(kZBenchLuma * 3 / 2);
            for (int y = 0; y < kZBenchHeight; ++y)
                for (int x = 0; x < kZBenchWidth; ++x) {
                    uint8_t v = 200;
                    if (y % 24 < 12 && x % 9 < 5 && x < 900)
                        v = 30;  // text
                    const int left = 300 + f * 8, top = 200;
                    if (x >= left && x < left + 640 && y >= top && y < top + 480)
                        v = static_cast<uint8_t>(60 + (x - left + y) % 150);
                    frame[static_cast<size_t>(y) * kZBenchWidth + x] = v;
                }
            for (size_t i = kZBenchLuma; i < frame.size(); ++i)
                frame[i] = static_cast<uint8_t>(118 + (i / 7) % 20);
            made.push_back(std::move(frame));
        }
        return made;
    }();
    return all;
}

inline ZRef<ZMediaType> ZBenchNV12Type() {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeNV12);
    ZBenchRequire(type->setIntForKey(kZMediaTypeWidth, kZBenchWidth), "width");
    ZBenchRequire(type->setIntForKey(kZMediaTypeHeight, kZBenchHeight), "height");
    ZBenchRequire(type->setIntForKey(kZMediaTypeYPitch, kZBenchWidth), "pitch");
    ZBenchRequire(type->setInt64ForKey(kZMediaTypeUVOffset, static_cast<int64_t>(kZBenchLuma)), "uv offset");
    ZBenchRequire(type->setIntForKey(kZMediaTypeUVPitch, kZBenchWidth), "uv pitch");
    return ZRef<ZMediaType>(type.get());
}

inline double ZBenchPercentile(std::vector<double> times, double p) {
    std::sort(times.begin(), times.end());
    return times[static_cast<size_t>(p * static_cast<double>(times.size() - 1))];
}
