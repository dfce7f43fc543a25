#include "ArborMedia/Capture/ZDDCursorShape.h"

#include <algorithm>
#include <cstring>

#include "ArborMedia/Capture/ZDesktopDuplication.h"

namespace {

uint32_t load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;  // little-endian: 0xAARRGGBB from bytes B, G, R, A
}

// Writes a 0xAARRGGBB value as bytes R, G, B, A.
void storeRGBA(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 16);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// The shape buffer holds rows rows of pitch bytes, each row at least
// rowBytes long.
bool fits(const ZDDPointerInfo& pointer, int64_t rows, int64_t rowBytes) {
    if (pointer.pitch < rowBytes || pointer.pitch <= 0)
        return false;
    // rows and pitch come from 32-bit fields: the product fits in 64 bits.
    return static_cast<uint64_t>(rows) * static_cast<uint64_t>(pointer.pitch) <= pointer.shape.size();
}

}  // namespace

int64_t ZDDCursorShape::areaStart(int64_t position, int64_t size, int64_t desktopSize) {
    int64_t start = std::max<int64_t>(position, 0);
    if (start + size > desktopSize)
        start = desktopSize - size;
    return std::max<int64_t>(start, 0);
}

ZResult ZDDCursorShape::convert(const ZDDPointerInfo& pointer, const ZDDDesktopPixels& desktop, ZDDCursorImage& out) {
    if (pointer.type == kZDDPointerShapeNone)
        return kZErrNotReady;
    if (pointer.width < 0 || pointer.height < 0)
        return kZErrFail;
    const int64_t width = pointer.width;
    out = ZDDCursorImage{};
    out.hotspot = pointer.hotspot;

    if (pointer.type == kZDDPointerShapeColor) {
        const int64_t height = pointer.height;
        if (width == 0 || height == 0)
            return kZOK;
        if (!fits(pointer, height, width * 4))
            return kZErrFail;
        out.rgba.resize(static_cast<size_t>(width * height * 4));
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                storeRGBA(&out.rgba[static_cast<size_t>((y * width + x) * 4)],
                          load32(&pointer.shape[static_cast<size_t>(y * pointer.pitch + x * 4)]));
        out.width = static_cast<int32_t>(width);
        out.height = static_cast<int32_t>(height);
        return kZOK;
    }
    if (pointer.type != kZDDPointerShapeMonochrome && pointer.type != kZDDPointerShapeMaskedColor)
        return kZErrFail;

    const bool isMono = pointer.type == kZDDPointerShapeMonochrome;
    const int64_t height = isMono ? pointer.height / 2 : pointer.height;
    if (width == 0 || height == 0)
        return kZOK;
    if (!fits(pointer, isMono ? height * 2 : height, isMono ? (width + 7) / 8 : width * 4))
        return kZErrFail;
    // The desktop under the pointer; the area must lie inside the frame.
    if (!desktop.pixels || desktop.width < width || desktop.height < height || desktop.bytesPerRow < desktop.width * 4)
        return kZErrFail;
    const int64_t left = areaStart(pointer.x, width, desktop.width);
    const int64_t top = areaStart(pointer.y, height, desktop.height);
    auto desktopAt = [&](int64_t x, int64_t y) {
        return load32(desktop.pixels + (top + y) * desktop.bytesPerRow + (left + x) * 4);
    };

    out.rgba.resize(static_cast<size_t>(width * height * 4));
    if (!isMono) {
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                const uint32_t s = load32(&pointer.shape[static_cast<size_t>(y * pointer.pitch + x * 4)]);
                const uint32_t value = ((s >> 24) == 0 || s == 0xFF000000u) ? 0u : ((s ^ desktopAt(x, y)) | 0xFF000000u);
                storeRGBA(&out.rgba[static_cast<size_t>((y * width + x) * 4)], value);
            }
    } else {
        // An AND mask of all ones means the shape only inverts: it is drawn
        // where its XOR bits are set.
        bool isAndAllOnes = true;
        const int64_t maskBytes = (width + 7) / 8;
        for (int64_t y = 0; y < height && isAndAllOnes; ++y)
            for (int64_t i = 0; i < maskBytes; ++i)
                if (pointer.shape[static_cast<size_t>(y * pointer.pitch + i)] != 0xFF) {
                    isAndAllOnes = false;
                    break;
                }
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
                const bool a = (pointer.shape[static_cast<size_t>(y * pointer.pitch + x / 8)] & bit) != 0;
                const bool xr = (pointer.shape[static_cast<size_t>((y + height) * pointer.pitch + x / 8)] & bit) != 0;
                const bool isOpaque = isAndAllOnes ? xr : !a;
                const uint32_t value = (a != xr) ? (isOpaque ? 0xFFFFFFFFu : 0u) : (isOpaque ? 0xFF000000u : 0u);
                storeRGBA(&out.rgba[static_cast<size_t>((y * width + x) * 4)], value);
            }
    }
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    return kZOK;
}
