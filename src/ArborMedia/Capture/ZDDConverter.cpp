#include "ArborMedia/Capture/ZDDConverter.h"

#include <libyuv.h>

#include <cstring>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Imaging/ZPixelConversion.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"

namespace {

constexpr const char* kLogTag = "VideoInDD";

// floor(v * max / 255 + 0.5) without a division (exact while v * max stays
// below 255 * 255), so that the row loop vectorises.
// Byte buffers read as 32-bit pixels and written as 16-bit words.
typedef uint32_t __attribute__((may_alias, aligned(1))) PixelWord;
typedef uint16_t __attribute__((may_alias, aligned(1))) OutputWord;

inline uint32_t roundChannel(uint32_t v, uint32_t max) {
    const uint32_t x = v * max + 128u;
    return (x + (x >> 8)) >> 8;
}

// One row of BGRX pixels to RGB565 words, each channel rounded to nearest.
// Whole pixels in, whole words out, source and output apart: the loop
// vectorises (with AVX2 where the processor has it). Pixels and words are
// little-endian.
Z_PIXEL_LOOP_CLONES void rowToRGB565(const PixelWord* __restrict row, OutputWord* __restrict out, int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        const uint32_t pixel = row[x];
        out[x] = static_cast<uint16_t>((roundChannel((pixel >> 16) & 0xFF, 31) << 11) |
                                       (roundChannel((pixel >> 8) & 0xFF, 63) << 5) | roundChannel(pixel & 0xFF, 31));
    }
}

}  // namespace

bool ZDDConverter::isSupportedSubtype(int32_t subtype) {
    return subtype == kZMediaTypeRGB565LE || subtype == kZMediaTypeRGBA || subtype == kZMediaTypeRGBX ||
           subtype == kZMediaTypeYV12 || subtype == kZMediaTypeNV12;
}

ZResult ZDDConverter::convert(int32_t subtype, const uint8_t* src, int64_t srcPitch, int32_t sw, int32_t sh,
                              int32_t dw, int32_t dh, ZMediaSampleBuffer& out, ZMutableMediaType& type) {
    if (!isSupportedSubtype(subtype) || !src || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 ||
        srcPitch < int64_t{sw} * 4 || dw > 32768 || dh > 32768)
        return kZErrFail;
    const bool isYUV = subtype == kZMediaTypeYV12 || subtype == kZMediaTypeNV12;
    if (isYUV && (dh & 1)) {
        ZLog(kLogTag, nullptr, kZLogWarn, "cannot reinit result texture: yuv [%d], height [%d].", 1, dh);
        return kZErrFail;
    }
    if (sw != dw || sh != dh) {
        m_scaled.resize(static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4);
        if (libyuv::ARGBScale(src, static_cast<int>(srcPitch), sw, sh, m_scaled.data(), dw * 4, dw, dh,
                              libyuv::kFilterBilinear) != 0)
            return kZErrFail;
        src = m_scaled.data();
        srcPitch = int64_t{dw} * 4;
    }
    const int pitchIn = static_cast<int>(srcPitch);
    const int64_t w = dw, h = dh;
    // Sizes are at most 32768 x 32768: every product below fits in 64 bits.
    int64_t pitch = 0, length = 0;
    switch (subtype) {
        case kZMediaTypeRGB565LE:
            pitch = w * 2;
            length = pitch * h;
            break;
        case kZMediaTypeRGBA:
        case kZMediaTypeRGBX:
            pitch = w * 4;
            length = pitch * h;
            break;
        case kZMediaTypeYV12:
            pitch = (w + 1) / 2 * 2;
            length = pitch * h * 2;
            break;
        default:  // NV12
            pitch = (w + 1) / 2 * 2;
            length = pitch * h * 3 / 2;
            break;
    }
    Z_RETURN_IF_FAILED(out.setLength(static_cast<uint64_t>(length)));
    uint8_t* dst = out.mutableBytes();
    if (!dst)
        return kZErrFail;
    const int p = static_cast<int>(pitch);
    int rc = 0;
    switch (subtype) {
        case kZMediaTypeRGBA:
            rc = libyuv::ARGBCopy(src, pitchIn, dst, p, dw, dh);
            break;
        case kZMediaTypeRGBX:
            rc = libyuv::ARGBToABGR(src, pitchIn, dst, p, dw, dh);
            break;
        case kZMediaTypeRGB565LE:
            for (int64_t y = 0; y < h; ++y)
                rowToRGB565(reinterpret_cast<const PixelWord*>(src + y * srcPitch),
                            reinterpret_cast<OutputWord*>(dst + y * pitch), w);
            break;
        case kZMediaTypeYV12: {
            // The right part of each chroma row is not written by the
            // conversion: it is zero.
            const int64_t chromaWidth = (w + 1) / 2;
            for (int64_t row = 0; row < h; ++row)
                std::memset(dst + pitch * (h + row) + chromaWidth, 0, static_cast<size_t>(pitch - chromaWidth));
            uint8_t* u = dst + pitch * h;
            uint8_t* v = u + pitch * h / 2;
            rc = libyuv::ARGBToI420(src, pitchIn, dst, p, u, p, v, p, dw, dh);
            break;
        }
        default:
            rc = libyuv::ARGBToNV12(src, pitchIn, dst, p, dst + pitch * h, p, dw, dh);
            break;
    }
    if (rc != 0)
        return kZErrFail;

    Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypeWidth, dw));
    Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypeHeight, dh));
    switch (subtype) {
        case kZMediaTypeYV12:
            Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypeYOffset, 0));
            Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypeYPitch, p));
            Z_RETURN_IF_FAILED(type.setInt64ForKey(kZMediaTypeUOffset, pitch * h));
            Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypeUPitch, p));
            Z_RETURN_IF_FAILED(type.setInt64ForKey(kZMediaTypeVOffset, pitch * h + pitch * h / 2));
            Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypeVPitch, p));
            break;
        case kZMediaTypeNV12:
            Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypeYPitch, p));
            Z_RETURN_IF_FAILED(type.setInt64ForKey(kZMediaTypeUVOffset, pitch * h));
            Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypeUVPitch, p));
            break;
        default:
            Z_RETURN_IF_FAILED(type.setIntForKey(kZMediaTypePitch, p));
            break;
    }
    return kZOK;
}
