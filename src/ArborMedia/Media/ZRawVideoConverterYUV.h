// ZRawVideoConverterYUV: the registered raw video converter, which hands the
// RGB-to-YUV, NV12 and scaling work to libyuv (SIMD row functions chosen by
// the processor) and keeps the base class's plain loops for the rest.
#pragma once

#include "ArborMedia/Media/ZRawVideoConverter.h"

class ZRawVideoConverterYUV : public ZRawVideoConverter {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZRawVideoConverterYUV> create();

    ZResult argbToI420(const uint8_t* argb, int32_t argbPitch, uint8_t* y, int32_t yPitch, uint8_t* u,
                       int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width, int32_t height) override;
    ZResult abgrToI420(const uint8_t* abgr, int32_t abgrPitch, uint8_t* y, int32_t yPitch, uint8_t* u,
                       int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width, int32_t height) override;
    ZResult argbToNV12(const uint8_t* argb, int32_t argbPitch, uint8_t* y, int32_t yPitch, uint8_t* uv,
                       int32_t uvPitch, int32_t width, int32_t height) override;
    ZResult i420ToNV12(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch, const uint8_t* v,
                       int32_t vPitch, uint8_t* dstY, int32_t dstYPitch, uint8_t* dstUV, int32_t dstUVPitch,
                       int32_t width, int32_t height) override;
    ZResult rgb565ToI420(const uint8_t* rgb565, int32_t rgb565Pitch, uint8_t* y, int32_t yPitch, uint8_t* u,
                         int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width, int32_t height) override;
    ZResult rgb565ToARGB(const uint8_t* rgb565, int32_t rgb565Pitch, uint8_t* argb, int32_t argbPitch,
                         int32_t width, int32_t height) override;
    ZResult scaleI420(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch, const uint8_t* v,
                      int32_t vPitch, int32_t width, int32_t height, uint8_t* dstY, int32_t dstYPitch,
                      uint8_t* dstU, int32_t dstUPitch, uint8_t* dstV, int32_t dstVPitch, int32_t dstWidth,
                      int32_t dstHeight, int32_t filterMode) override;

    void* conformsTo(ZClassName name) override;

protected:
    ZRawVideoConverterYUV();
    ~ZRawVideoConverterYUV() override;
};
