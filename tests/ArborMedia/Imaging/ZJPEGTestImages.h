// JPEG test images: a generated picture written as PPM or PGM, compressed by
// libjpeg-turbo's cjpeg, and djpeg's decoding of the result as the peer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

struct ZTestImage {
    int width = 0;
    int height = 0;
    int channels = 0;              // 3 (RGB) or 1 (grey)
    std::vector<uint8_t> pixels;   // rows top first, channels interleaved

    uint8_t at(int x, int y, int channel) const { return pixels[(size_t(y) * width + x) * channels + channel]; }
};

// A smooth picture (JPEG keeps smooth content close), odd-sized so that the
// last row and column of blocks are partial.
inline ZTestImage ZMakeTestImage(int width, int height, int channels) {
    ZTestImage image{width, height, channels, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = 20 + x * 200 / (width - 1);
            const int g = 230 - y * 200 / (height - 1);
            const int b = 60 + (x + y) * 120 / (width + height - 2);
            if (channels == 1) {
                image.pixels.push_back(static_cast<uint8_t>((r + g + b) / 3));
            } else {
                image.pixels.push_back(static_cast<uint8_t>(r));
                image.pixels.push_back(static_cast<uint8_t>(g));
                image.pixels.push_back(static_cast<uint8_t>(b));
            }
        }
    }
    return image;
}

inline std::string ZNetpbmText(const ZTestImage& image) {
    std::string text = (image.channels == 1 ? "P5\n" : "P6\n") + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n255\n";
    text.append(image.pixels.begin(), image.pixels.end());
    return text;
}

// A binary PPM or PGM ("P6" / "P5", maxval 255); width 0 on a parse failure.
inline ZTestImage ZParseNetpbm(const std::string& text) {
    ZTestImage image;
    int maxval = 0, consumed = 0;
    char kind = 0;
    if (std::sscanf(text.c_str(), "P%c %d %d %d%n", &kind, &image.width, &image.height, &maxval, &consumed) != 4 ||
        (kind != '5' && kind != '6') || maxval != 255)
        return ZTestImage{};
    image.channels = kind == '6' ? 3 : 1;
    const size_t size = size_t(image.width) * image.height * image.channels;
    const size_t start = size_t(consumed) + 1;  // one whitespace byte after maxval
    if (text.size() < start + size)
        return ZTestImage{};
    image.pixels.assign(text.begin() + start, text.begin() + start + size);
    return image;
}

// The image compressed by cjpeg with the options; "" on failure.
inline std::string ZCompressWithCjpeg(const ZTemporaryDirectory& directory, const ZTestImage& image,
                                      const std::string& options) {
    const std::string input = directory / "input.pnm";
    const std::string output = directory / "output.jpg";
    if (!ZWriteFile(input, ZNetpbmText(image)))
        return "";
    if (!ZRunPeerCommand("cjpeg " + options + " -outfile '" + output + "' '" + input + "'").ok)
        return "";
    return ZReadFile(output);
}

// djpeg's decoding of JPEG bytes as PPM (or PGM for grey images).
inline ZTestImage ZDecodeWithDjpeg(const ZTemporaryDirectory& directory, const std::string& jpeg) {
    const std::string input = directory / "peer.jpg";
    if (!ZWriteFile(input, jpeg))
        return ZTestImage{};
    ZPeerOutput output = ZRunPeerCommand("djpeg -pnm '" + input + "'");
    return output.ok ? ZParseNetpbm(output.text) : ZTestImage{};
}
