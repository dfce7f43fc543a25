// Bitmaps of every format filled from a colour function, and Pillow as the
// outside reader and writer of image files, for the image coder tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

struct ZRGBA {
    int r, g, b, a;
    friend bool operator==(const ZRGBA&, const ZRGBA&) = default;
};

// A colour for each image pixel, (0, 0) the top left.
using ZColorFunction = std::function<ZRGBA(int x, int y)>;

// Stores an 8-bit colour into one pixel of the format (16-bit formats keep
// the top bits of each channel).
inline void ZStorePixel(ZBitmapFormat format, uint8_t* p, ZRGBA c) {
    unsigned word;
    switch (format) {
    case kZBitmapFormatBGRA32:
        p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = uint8_t(c.a);
        return;
    case kZBitmapFormatRGB565:
        word = unsigned(c.r >> 3) << 11 | unsigned(c.g >> 2) << 5 | unsigned(c.b >> 3);
        break;
    case kZBitmapFormatRGB555:
        word = unsigned(c.r >> 3) << 10 | unsigned(c.g >> 3) << 5 | unsigned(c.b >> 3);
        break;
    default:
        p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a);
        return;
    }
    p[0] = uint8_t(word), p[1] = uint8_t(word >> 8);
}

// The pixel's colour as 8-bit channels: 5 and 6-bit channels widened by
// repeating their top bits, except RGB555 (low bits 0); alpha 255 for them.
inline ZRGBA ZLoadPixel(ZBitmapFormat format, const uint8_t* p) {
    const unsigned word = p[0] | p[1] << 8;
    switch (format) {
    case kZBitmapFormatBGRA32:
        return {p[2], p[1], p[0], p[3]};
    case kZBitmapFormatRGB565: {
        const int r = word >> 11, g = word >> 5 & 63, b = word & 31;
        return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2, 255};
    }
    case kZBitmapFormatRGB555:
        return {int(word >> 10 & 31) << 3, int(word >> 5 & 31) << 3, int(word & 31) << 3, 255};
    default:
        return {p[0], p[1], p[2], p[3]};
    }
}

// A new bitmap of the format holding the image; with isFlipped set, row 0
// in memory is the image's bottom row.
inline ZRef<ZBitmapGeneric> ZMakeBitmap(ZBitmapFormat format, int width, int height, bool isFlipped,
                                        const ZColorFunction& color) {
    ZRef<ZBitmapGeneric> bitmap = ZBitmapGeneric::bitmapWithFormat(format);
    bitmap->setSize(ZMakeIntSize(width, height));
    bitmap->setFlipped(isFlipped);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->rowAddress(isFlipped ? height - 1 - y : y);
        for (int x = 0; x < width; ++x)
            ZStorePixel(format, row + x * bitmap->bytesPerPixel(), color(x, y));
    }
    return bitmap;
}

// Image pixel (x, y) of a bitmap that is not flipped.
inline ZRGBA ZPixelAt(const ZBitmap& bitmap, int x, int y) {
    return ZLoadPixel(bitmap.format(), bitmap.rowAddress(y) + x * bitmap.bytesPerPixel());
}

// Debian's Python (the first python3 on PATH may lack Debian's modules)
// running a script with arguments; its standard output.
inline ZPeerOutput ZRunPython(const ZTemporaryDirectory& directory, const std::string& script,
                              const std::string& arguments) {
    const std::string path = directory / "peer.py";
    if (!ZWriteFile(path, script))
        return ZPeerOutput{};
    return ZRunPeerCommand("/usr/bin/python3 '" + path + "' " + arguments);
}

// Parses Pillow's answer "<mode> <width> <height> <hex bytes>" of an image
// converted to four channels; empty pixels on a parse failure.
struct ZPillowImage {
    std::string mode;
    int width = 0;
    int height = 0;
    std::vector<ZRGBA> pixels;  // rows top first

    ZRGBA at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

inline ZPillowImage ZParsePillowImage(const std::string& line) {
    ZPillowImage image;
    char mode[16] = {};
    char* hex = nullptr;
    if (std::sscanf(line.c_str(), "%15s %d %d %ms", mode, &image.width, &image.height, &hex) != 4)
        return ZPillowImage{};
    image.mode = mode;
    const std::string bytes = hex;
    free(hex);
    if (bytes.size() != size_t(image.width) * image.height * 8)
        return ZPillowImage{};
    auto byteAt = [&](size_t i) { return std::stoi(bytes.substr(2 * i, 2), nullptr, 16); };
    for (size_t i = 0; i < bytes.size() / 8; ++i)
        image.pixels.push_back({byteAt(4 * i), byteAt(4 * i + 1), byteAt(4 * i + 2), byteAt(4 * i + 3)});
    return image;
}

// A Python function printing an image the way ZParsePillowImage reads it:
// its mode, size and its pixels as R, G, B, A (or premultiplied as "RGBa").
inline const char* ZPillowPrintFunction() {
    return R"(
from PIL import Image
def show(image, premultiplied=False):
    four = image.convert("RGBA")
    if premultiplied:
        four = four.convert("RGBa")
    print(image.mode, image.width, image.height, four.tobytes().hex())
)";
}
