// ZDDCursorShape: turns the duplication's pointer shape into an RGBA image
// (bytes red, green, blue, alpha) with its hotspot. Colour shapes are
// reordered; monochrome and masked-colour shapes depend on the desktop
// under the pointer, so those read the pointer's area of the desktop frame.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

struct ZDDPointerInfo;

struct ZDDCursorImage {
    std::vector<uint8_t> rgba;  // empty: no cursor bitmap
    int32_t width = 0;
    int32_t height = 0;
    ZIntPoint hotspot{};
};

// A desktop frame of 32-bit BGRX pixels (may be null for colour shapes).
struct ZDDDesktopPixels {
    const uint8_t* pixels = nullptr;
    int64_t bytesPerRow = 0;
    int32_t width = 0;
    int32_t height = 0;
};

namespace ZDDCursorShape {

// kZOK with out filled (an empty image for a shape of no pixels);
// kZErrNotReady when no shape was received yet; kZErrFail for an unknown
// type, a missing desktop where one is needed, or a width, height or pitch
// the shape buffer cannot hold.
ZResult convert(const ZDDPointerInfo& pointer, const ZDDDesktopPixels& desktop, ZDDCursorImage& out);

// The desktop column (or row) the pointer's area starts at: the position,
// not below 0, moved back so the area ends inside the desktop.
int64_t areaStart(int64_t position, int64_t size, int64_t desktopSize);

}  // namespace ZDDCursorShape
