#include "ArborMedia/Capture/ZImageHelper.h"

#include <pixman.h>

#include <cstring>
#include <limits>

#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"

namespace ZImageHelper {

namespace {

// pixman's images are sized in int and addressed in 16.16 fixed point.
constexpr int64_t kLargestSide = 32767;

bool isUsableSize(ZIntSize size) {
    return size.width > 0 && size.height > 0 && size.width <= kLargestSide && size.height <= kLargestSide;
}

// outSide / srcSide in 16.16 fixed point, truncated; 0 when it does not fit.
pixman_fixed_t fixedRatio(int64_t outSide, int64_t srcSide) {
    const double ratio = static_cast<double>(outSide) / static_cast<double>(srcSide) * 65536.0;
    if (!(ratio >= 1.0) || ratio > static_cast<double>(std::numeric_limits<pixman_fixed_t>::max()))
        return 0;
    return static_cast<pixman_fixed_t>(ratio);
}

}  // namespace

ZRef<ZMediaSampleBuffer> scaleFrame(ZMediaSampleBufferPool* pool, const uint8_t* srcPixels, ZIntSize srcFullSize,
                                    ZIntRect srcRect, ZIntSize outSize, int64_t srcBytesPerRow) {
    if (!pool || !srcPixels || !isUsableSize(srcFullSize) || !isUsableSize(outSize) ||
        !isUsableSize(ZMakeIntSize(srcRect.width, srcRect.height)))
        return {};
    // The offsets go into 16.16 fixed point too.
    if (srcRect.x < -kLargestSide || srcRect.x > kLargestSide || srcRect.y < -kLargestSide ||
        srcRect.y > kLargestSide)
        return {};
    if (srcBytesPerRow == 0)
        srcBytesPerRow = srcFullSize.width * 4;
    // pixman wants whole 32-bit words per row and at least a row of pixels.
    if (srcBytesPerRow < srcFullSize.width * 4 || srcBytesPerRow % 4 != 0 ||
        srcBytesPerRow > std::numeric_limits<int>::max())
        return {};
    const pixman_fixed_t fx = fixedRatio(outSize.width, srcRect.width);
    const pixman_fixed_t fy = fixedRatio(outSize.height, srcRect.height);
    if (fx == 0 || fy == 0)
        return {};

    ZRef<ZMediaSampleBuffer> output = pool->dequeueBuffer();
    if (!output)
        return {};
    const uint64_t outBytesPerRow = static_cast<uint64_t>(outSize.width) * 4;
    if (output->setLength(outBytesPerRow * static_cast<uint64_t>(outSize.height)).failed())
        return {};

    // pixman only reads the source; its interface takes a writable pointer.
    pixman_image_t* source = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, static_cast<int>(srcFullSize.width), static_cast<int>(srcFullSize.height),
        reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(srcPixels)), static_cast<int>(srcBytesPerRow));
    pixman_image_t* destination =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(outSize.width), static_cast<int>(outSize.height),
                                 reinterpret_cast<uint32_t*>(output->mutableBytes()), static_cast<int>(outBytesPerRow));
    bool isDone = false;
    if (source && destination) {
        // Output pixels to source pixels: scale by 1 / f, then move by the
        // rectangle's origin.
        pixman_transform_t transform;
        pixman_transform_init_identity(&transform);
        if (pixman_transform_translate(nullptr, &transform, pixman_int_to_fixed(-srcRect.x),
                                       pixman_int_to_fixed(-srcRect.y)) &&
            pixman_transform_scale(nullptr, &transform, fx, fy) && pixman_image_set_transform(source, &transform) &&
            pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0)) {
            pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, destination, 0, 0, 0, 0, 0, 0,
                                     static_cast<int>(outSize.width), static_cast<int>(outSize.height));
            isDone = true;
        }
    }
    if (source)
        pixman_image_unref(source);
    if (destination)
        pixman_image_unref(destination);
    if (!isDone)
        return {};
    return output;
}

void copyRect(const uint8_t* src, uint8_t* dst, int64_t srcBytesPerRow, int64_t dstBytesPerRow, ZIntRect rect,
              ZIntPoint dstOrigin) {
    if (rect.width <= 0 || rect.height <= 0)
        return;
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    const uint8_t* from = src + rect.y * srcBytesPerRow + rect.x * 4;
    uint8_t* to = dst + dstOrigin.y * dstBytesPerRow + dstOrigin.x * 4;
    for (int64_t row = 0; row < rect.height; ++row) {
        std::memcpy(to, from, rowBytes);
        from += srcBytesPerRow;
        to += dstBytesPerRow;
    }
}

ZIntRect scaleRect(ZIntRect rect, ZIntSize outSize, ZIntSize srcSize) {
    if (srcSize.width == 0 || srcSize.height == 0)
        return ZIntRect{};
    return ZMakeIntRect(rect.x * outSize.width / srcSize.width, rect.y * outSize.height / srcSize.height,
                        rect.width * outSize.width / srcSize.width, rect.height * outSize.height / srcSize.height);
}

}  // namespace ZImageHelper
