// ZDDConverter: turns a captured BGRX frame into the output type of a
// desktop-duplication video input, on the CPU with libyuv: bilinear
// scaling to the output size, then BGRA (201, unchanged at the captured
// size), RGBA (203), RGB565 (101; each channel rounded to nearest), YV12
// (300: luma rows, then U rows, then V rows, all at the luma pitch) or NV12
// (304: luma rows, then interleaved U, V rows at the luma pitch). Colours
// are BT.601 with limited-range luma. The pitch of YUV outputs is the width
// rounded up to even, so the last chroma pair of an odd width fits.
//
// Threads: a converter is used by one video input under its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMediaSampleBuffer;
class ZMutableMediaType;

class ZDDConverter {
public:
    // True for 101, 201, 203, 300 and 304.
    static bool isSupportedSubtype(int32_t subtype);

    // Converts the source (sw x sh, srcPitch bytes per row) to dw x dh of
    // the subtype into out and sets the layout attributes of type (Width,
    // Height and the pitches and offsets of the subtype). kZErrFail for an
    // unsupported subtype, an empty size, or a YUV output of odd height.
    ZResult convert(int32_t subtype, const uint8_t* src, int64_t srcPitch, int32_t sw, int32_t sh, int32_t dw,
                    int32_t dh, ZMediaSampleBuffer& out, ZMutableMediaType& type);

private:
    std::vector<uint8_t> m_scaled;  // the scaled source, kept between frames
};
