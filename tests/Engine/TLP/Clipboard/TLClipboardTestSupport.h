// Helpers of the clipboard tests: byte strings, packed DIBs built field by
// field, and the Python peer of the conversions.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Support/ZPeerCommand.h"

namespace TLClipboardTest {

using Bytes = std::vector<uint8_t>;

inline ZRef<ZString> str(const char* text) { return ZString::constant(text); }
inline ZRef<ZData> dataOf(const Bytes& bytes) { return ZData::dataWithBytes(bytes.data(), bytes.size()); }
inline ZRef<ZData> dataOf(const std::string& text) { return ZData::dataWithBytes(text.data(), text.size()); }
inline Bytes bytesOf(const ZData* data) {
    if (!data || data->length() == 0)
        return {};
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}
inline std::string textOf(const ZString* string) { return ZStringToUTF8(string, "(null)"); }

inline void putLE(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

// A packed DIB: the 40-byte header, the masks when given, then the rows.
// Pixel (x, y) of the image (y = 0 at the top) is B = x * 40, G = y * 50,
// R = 200 - x, A = 255; rows are stored bottom-up and padded to 4 bytes.
inline Bytes makeDIB(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                     std::vector<uint32_t> masks = {}, bool withPixels = true) {
    Bytes out;
    putLE(out, 40, 4);
    putLE(out, static_cast<uint32_t>(width), 4);
    putLE(out, static_cast<uint32_t>(height), 4);
    putLE(out, 1, 2);
    putLE(out, bitCount, 2);
    putLE(out, compression, 4);
    putLE(out, 0, 4 * 5);
    for (uint32_t mask : masks)
        putLE(out, mask, 4);
    const int64_t rows = height < 0 ? -int64_t{height} : height;
    const int64_t stride = (int64_t{bitCount} * width + 31) / 32 * 4;
    for (int64_t row = 0; withPixels && row < rows && width > 0; ++row) {
        const int64_t y = rows - 1 - row;
        Bytes line;
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t b = static_cast<uint8_t>(x * 40), g = static_cast<uint8_t>(y * 50),
                          r = static_cast<uint8_t>(200 - x);
            if (bitCount == 24) {
                line.insert(line.end(), {b, g, r});
            } else if (bitCount == 32 && masks.size() == 3) {
                auto place = [](uint32_t mask, uint8_t v) {
                    if (mask == 0)
                        return uint32_t{0};
                    int shift = 0;
                    while (!((mask >> shift) & 1u))
                        ++shift;
                    return uint32_t{v} << shift;
                };
                putLE(line, place(masks[0], r) | place(masks[1], g) | place(masks[2], b), 4);
            } else if (bitCount == 32) {
                line.insert(line.end(), {b, g, r, 255});
            } else {
                putLE(line, 0, bitCount / 8);
            }
        }
        line.resize(static_cast<size_t>(stride), 0);
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

inline std::string peer(const std::string& arguments) {
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + TLPTest::sourceDir() +
                                         "/tests/Engine/TLP/Clipboard/tl_clipboard_peer.py " + arguments);
    std::string text = output.text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return output.ok ? text : "peer failed: " + text;
}

// Writes the bytes to a temporary file that is removed with the guard.
struct TemporaryFile {
    std::string path;
    explicit TemporaryFile(const Bytes& bytes)
        : path(ZWriteTemporaryFile(std::string(bytes.begin(), bytes.end()))) {}
    ~TemporaryFile() {
        if (!path.empty())
            unlink(path.c_str());
    }
};

}  // namespace TLClipboardTest
