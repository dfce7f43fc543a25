// ZImageHelper: the frame operations both capture threads share: resampling
// a part of a 32-bit frame into a pooled buffer of the output size (pixman,
// bilinear), copying a rectangle of pixels, and scaling a rectangle between
// two frame sizes.
//
// Frames are top-down rows of 32-bit pixels (bytes B, G, R, X). No state;
// any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZMediaSampleBuffer;
class ZMediaSampleBufferPool;

namespace ZImageHelper {

// The part srcRect of the image srcPixels (srcFullSize, srcBytesPerRow bytes
// per row; 0 means width x 4) resampled to outSize in a buffer of the pool
// (outSize.width x 4 bytes per row). An output pixel (u, v) samples the
// source at (srcRect.x + u / fx, srcRect.y + v / fy), fx and fy being the
// size ratios truncated to 16.16 fixed point; pixels outside the image read
// as zero. Null for an empty or oversized rectangle or size, a ratio fixed
// point cannot hold, or when pixman or the pool refuse.
ZRef<ZMediaSampleBuffer> scaleFrame(ZMediaSampleBufferPool* pool, const uint8_t* srcPixels, ZIntSize srcFullSize,
                                    ZIntRect srcRect, ZIntSize outSize, int64_t srcBytesPerRow = 0);

// Copies rect.height rows of rect.width x 4 bytes from src at (rect.x,
// rect.y) to dst at dstOrigin. The caller keeps both inside their images.
void copyRect(const uint8_t* src, uint8_t* dst, int64_t srcBytesPerRow, int64_t dstBytesPerRow, ZIntRect rect,
              ZIntPoint dstOrigin);

// rect scaled by outSize / srcSize per axis, each product divided with
// truncation toward zero; {0, 0, 0, 0} when srcSize has a zero side.
ZIntRect scaleRect(ZIntRect rect, ZIntSize outSize, ZIntSize srcSize);

}  // namespace ZImageHelper
