// ZRawVideoConverter: converts one raw picture layout into another (packed
// 4:2:2, planar 4:2:0, NV12, 16- and 32-bit RGB) and scales planar 4:2:0.
// The base class holds plain loops for operations 1 to 6; the registered
// implementation (ZRawVideoConverterYUV) adds the libyuv conversions and the
// scaler, which the base answers with kZErrNotImplemented.
//
// Conventions: pitches in bytes, sizes in pixels; 4:2:0 chroma planes have
// width / 2 columns and height / 2 rows, a chroma row serving two luma rows.
// Operations write into memory the caller provides and trust its geometry.
//
// Threads: no state between conversions; one caller at a time per object.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMediaType;

// (value + alignment - 1) rounded down to a multiple of alignment (> 0).
int32_t ZAlignUp(int32_t value, int32_t alignment);

class ZRawVideoConverter : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new converter of the first implementation registered under
    // "ZRawVideoConverter", or of the base class when there is none.
    static ZRef<ZRawVideoConverter> create();

    // 1. Packed 4:2:2 (32-bit words of bytes U, Y0, V, Y1) to planes at
    // offsets from destination.
    virtual void convert2VUYToPlanar(const uint32_t* source, int32_t sourcePitch, int32_t width, int32_t height,
                                     int64_t yOffset, int32_t yPitch, int64_t uOffset, int64_t vOffset,
                                     int32_t chromaPitch, uint8_t* destination);
    // 2. Planar 4:2:0 to packed 4:2:2.
    virtual void convertPlanarTo2VUY(int32_t width, int32_t height, const uint8_t* yPlane, int32_t yPitch,
                                     const uint8_t* uPlane, const uint8_t* vPlane, int32_t chromaPitch,
                                     uint8_t* destination, int32_t destinationPitch);
    // 3. The interleaved UV plane of NV12 into separate U and V planes.
    virtual void splitUVPlane(const uint8_t* uvPlane, int32_t pitch, int32_t width, int32_t height, uint8_t* uPlane,
                              uint8_t* vPlane, int32_t destinationPitch);
    // 4-6. Planar 4:2:0 at offsets from base to packed RGB rows without
    // padding: 16-bit 5-6-5, bytes B G R 0, bytes R G B 0.
    virtual void convertYUVToRGB565(const uint8_t* base, int32_t width, int32_t height, int64_t yOffset,
                                    int32_t yPitch, int64_t uOffset, int64_t vOffset, int32_t chromaPitch,
                                    uint8_t* destination);
    virtual void convertYUVToBGRX(const uint8_t* base, int32_t width, int32_t height, int64_t yOffset,
                                  int32_t yPitch, int64_t uOffset, int64_t vOffset, int32_t chromaPitch,
                                  uint8_t* destination);
    virtual void convertYUVToRGBX(const uint8_t* base, int32_t width, int32_t height, int64_t yOffset,
                                  int32_t yPitch, int64_t uOffset, int64_t vOffset, int32_t chromaPitch,
                                  uint8_t* destination);
    // 7-13. The libyuv functions of the same names and arguments (ARGB means
    // bytes B G R A in memory, ABGR bytes R G B A). kZOK, kZErrFail for what
    // libyuv refuses (null planes, a width of 0 or less, a height of 0), and
    // kZErrNotImplemented in the base class.
    virtual ZResult argbToI420(const uint8_t* argb, int32_t argbPitch, uint8_t* y, int32_t yPitch, uint8_t* u,
                               int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width, int32_t height);
    virtual ZResult abgrToI420(const uint8_t* abgr, int32_t abgrPitch, uint8_t* y, int32_t yPitch, uint8_t* u,
                               int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width, int32_t height);
    virtual ZResult argbToNV12(const uint8_t* argb, int32_t argbPitch, uint8_t* y, int32_t yPitch, uint8_t* uv,
                               int32_t uvPitch, int32_t width, int32_t height);
    virtual ZResult i420ToNV12(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch, const uint8_t* v,
                               int32_t vPitch, uint8_t* dstY, int32_t dstYPitch, uint8_t* dstUV, int32_t dstUVPitch,
                               int32_t width, int32_t height);
    virtual ZResult rgb565ToI420(const uint8_t* rgb565, int32_t rgb565Pitch, uint8_t* y, int32_t yPitch, uint8_t* u,
                                 int32_t uPitch, uint8_t* v, int32_t vPitch, int32_t width, int32_t height);
    virtual ZResult rgb565ToARGB(const uint8_t* rgb565, int32_t rgb565Pitch, uint8_t* argb, int32_t argbPitch,
                                 int32_t width, int32_t height);
    // filterMode: libyuv's (0 none, 1 linear, 2 bilinear, 3 box).
    virtual ZResult scaleI420(const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch, const uint8_t* v,
                              int32_t vPitch, int32_t width, int32_t height, uint8_t* dstY, int32_t dstYPitch,
                              uint8_t* dstU, int32_t dstUPitch, uint8_t* dstV, int32_t dstVPitch,
                              int32_t dstWidth, int32_t dstHeight, int32_t filterMode);
    // 14. For a 2VUY source a new YV12 type, for a YV12 source a new 2VUY
    // type (both kept as the pair); null for anything else.
    virtual ZRef<ZMediaType> pairedType(ZMediaType* source);

    void* conformsTo(ZClassName name) override;

protected:
    ZRawVideoConverter();
    ~ZRawVideoConverter() override;

private:
    ZRef<ZMediaType> m_sourceType;       // set by pairedType
    ZRef<ZMediaType> m_destinationType;  // set by pairedType
};
