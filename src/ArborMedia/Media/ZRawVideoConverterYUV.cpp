#include "ArborMedia/Media/ZRawVideoConverterYUV.h"

#include <libyuv.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZRawVideoConverterYUV);

Z_REGISTER_IMPLEMENTATION(ZRawVideoConverterYUV, ZRawVideoConverter,
                          []() -> ZRef<ZObject> { return ZRawVideoConverterYUV::create(); }, 1);

namespace {

// libyuv answers 0 or -1.
ZResult fromLibyuv(int result) { return result == 0 ? ZResult(kZOK) : ZResult(kZErrFail); }

}  // namespace

ZRawVideoConverterYUV::ZRawVideoConverterYUV() = default;

ZRawVideoConverterYUV::~ZRawVideoConverterYUV() = default;

ZRef<ZRawVideoConverterYUV> ZRawVideoConverterYUV::create() {
    return ZRef<ZRawVideoConverterYUV>(new ZRawVideoConverterYUV());
}

ZResult ZRawVideoConverterYUV::argbToI420(const uint8_t* argb, int32_t argbPitch, uint8_t* y, int32_t yPitch,
                                          uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width,
                                          int32_t height) {
    return fromLibyuv(libyuv::ARGBToI420(argb, argbPitch, y, yPitch, u, uPitch, v, vPitch, width, height));
}

ZResult ZRawVideoConverterYUV::abgrToI420(const uint8_t* abgr, int32_t abgrPitch, uint8_t* y, int32_t yPitch,
                                          uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width,
                                          int32_t height) {
    return fromLibyuv(libyuv::ABGRToI420(abgr, abgrPitch, y, yPitch, u, uPitch, v, vPitch, width, height));
}

ZResult ZRawVideoConverterYUV::argbToNV12(const uint8_t* argb, int32_t argbPitch, uint8_t* y, int32_t yPitch,
                                          uint8_t* uv, int32_t uvPitch, int32_t width, int32_t height) {
    return fromLibyuv(libyuv::ARGBToNV12(argb, argbPitch, y, yPitch, uv, uvPitch, width, height));
}

ZResult ZRawVideoConverterYUV::i420ToNV12(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
                                          const uint8_t* v, int32_t vPitch, uint8_t* dstY, int32_t dstYPitch,
                                          uint8_t* dstUV, int32_t dstUVPitch, int32_t width, int32_t height) {
    return fromLibyuv(
        libyuv::I420ToNV12(y, yPitch, u, uPitch, v, vPitch, dstY, dstYPitch, dstUV, dstUVPitch, width, height));
}

ZResult ZRawVideoConverterYUV::rgb565ToI420(const uint8_t* rgb565, int32_t rgb565Pitch, uint8_t* y, int32_t yPitch,
                                            uint8_t* u, int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width,
                                            int32_t height) {
    return fromLibyuv(libyuv::RGB565ToI420(rgb565, rgb565Pitch, y, yPitch, u, uPitch, v, vPitch, width, height));
}

ZResult ZRawVideoConverterYUV::rgb565ToARGB(const uint8_t* rgb565, int32_t rgb565Pitch, uint8_t* argb,
                                            int32_t argbPitch, int32_t width, int32_t height) {
    return fromLibyuv(libyuv::RGB565ToARGB(rgb565, rgb565Pitch, argb, argbPitch, width, height));
}

ZResult ZRawVideoConverterYUV::scaleI420(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
                                         const uint8_t* v, int32_t vPitch, int32_t width, int32_t height,
                                         uint8_t* dstY, int32_t dstYPitch, uint8_t* dstU, int32_t dstUPitch,
                                         uint8_t* dstV, int32_t dstVPitch, int32_t dstWidth, int32_t dstHeight,
                                         int32_t filterMode) {
    // libyuv knows filter modes 0 to 3.
    if (filterMode < libyuv::kFilterNone || filterMode > libyuv::kFilterBox)
        return kZErrInvalidArguments;
    return fromLibyuv(libyuv::I420Scale(y, yPitch, u, uPitch, v, vPitch, width, height, dstY, dstYPitch, dstU,
                                        dstUPitch, dstV, dstVPitch, dstWidth, dstHeight,
                                        static_cast<libyuv::FilterMode>(filterMode)));
}

void* ZRawVideoConverterYUV::conformsTo(ZClassName name) {
    return ZConformsToChain<ZRawVideoConverterYUV, ZRawVideoConverter>(this, name);
}
