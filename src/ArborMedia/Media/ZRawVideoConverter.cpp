#include "ArborMedia/Media/ZRawVideoConverter.h"

#include <algorithm>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(ZRawVideoConverter);

int32_t ZAlignUp(int32_t value, int32_t alignment) {
    const int32_t sum = value + alignment - 1;
    return sum - sum % alignment;
}

namespace {

// The fixed-point conversion of one pixel to R, G, B before scaling: 8.8
// values, negatives already 0.
struct RGBFixed {
    int32_t r, g, b;
};

RGBFixed yuvToFixed(int32_t y, int32_t u, int32_t v) {
    const int32_t l = (y - 16) * 256;
    return {std::max(0, l + 292 * v - 37376), std::max(0, l - 100 * u - 148 * v + 31744),
            std::max(0, l + 519 * u - 66432)};
}

uint8_t to8(int32_t fixed) { return static_cast<uint8_t>(std::min(fixed >> 8, 255)); }

// Walks the pixels of a planar 4:2:0 picture, chroma rows advancing after
// every odd luma row, and hands each pixel's fixed-point RGB to put.
template <typename Put>
void forEachYUVPixel(const uint8_t* base, int32_t width, int32_t height, int64_t yOffset, int32_t yPitch,
                     int64_t uOffset, int64_t vOffset, int32_t chromaPitch, Put put) {
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* y = base + yOffset + static_cast<int64_t>(row) * yPitch;
        const uint8_t* u = base + uOffset + static_cast<int64_t>(row / 2) * chromaPitch;
        const uint8_t* v = base + vOffset + static_cast<int64_t>(row / 2) * chromaPitch;
        for (int32_t x = 0; x < width; ++x)
            put(static_cast<int64_t>(row) * width + x, yuvToFixed(y[x], u[x / 2], v[x / 2]));
    }
}

}  // namespace

ZRawVideoConverter::ZRawVideoConverter() = default;

ZRawVideoConverter::~ZRawVideoConverter() = default;

ZRef<ZRawVideoConverter> ZRawVideoConverter::create() {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, kClassName, 0);
    if (ZRawVideoConverter* converter = ZConformsTo<ZRawVideoConverter>(object))
        return ZRef<ZRawVideoConverter>(converter);
    return ZRef<ZRawVideoConverter>(new ZRawVideoConverter());
}

void ZRawVideoConverter::convert2VUYToPlanar(const uint32_t* source, int32_t sourcePitch, int32_t width,
                                             int32_t height, int64_t yOffset, int32_t yPitch, int64_t uOffset,
                                             int64_t vOffset, int32_t chromaPitch, uint8_t* destination) {
    const auto* rows = reinterpret_cast<const uint8_t*>(source);
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* in = rows + static_cast<int64_t>(row) * sourcePitch;
        uint8_t* y = destination + yOffset + static_cast<int64_t>(row) * yPitch;
        uint8_t* u = destination + uOffset + static_cast<int64_t>(row / 2) * chromaPitch;
        uint8_t* v = destination + vOffset + static_cast<int64_t>(row / 2) * chromaPitch;
        for (int32_t pair = 0; pair < width / 2; ++pair, in += 4) {
            u[pair] = in[0];
            y[2 * pair] = in[1];
            v[pair] = in[2];
            y[2 * pair + 1] = in[3];
        }
    }
}

void ZRawVideoConverter::convertPlanarTo2VUY(int32_t width, int32_t height, const uint8_t* yPlane, int32_t yPitch,
                                             const uint8_t* uPlane, const uint8_t* vPlane, int32_t chromaPitch,
                                             uint8_t* destination, int32_t destinationPitch) {
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* y = yPlane + static_cast<int64_t>(row) * yPitch;
        const uint8_t* u = uPlane + static_cast<int64_t>(row / 2) * chromaPitch;
        const uint8_t* v = vPlane + static_cast<int64_t>(row / 2) * chromaPitch;
        uint8_t* out = destination + static_cast<int64_t>(row) * destinationPitch;
        for (int32_t pair = 0; pair < width / 2; ++pair, out += 4) {
            out[0] = u[pair];
            out[1] = y[2 * pair];
            out[2] = v[pair];
            out[3] = y[2 * pair + 1];
        }
    }
}

void ZRawVideoConverter::splitUVPlane(const uint8_t* uvPlane, int32_t pitch, int32_t width, int32_t height,
                                      uint8_t* uPlane, uint8_t* vPlane, int32_t destinationPitch) {
    const int32_t rows = height / 2;
    const int32_t pairs = width / 2;
    const int32_t step = pitch / 2 * 2;  // the pitch rounded down to even
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t j = 0; j < pairs; ++j) {
            uPlane[j] = uvPlane[2 * j];
            vPlane[j] = uvPlane[2 * j + 1];
        }
        uvPlane += step;
        uPlane += destinationPitch;
        vPlane += destinationPitch;
    }
}

void ZRawVideoConverter::convertYUVToRGB565(const uint8_t* base, int32_t width, int32_t height, int64_t yOffset,
                                            int32_t yPitch, int64_t uOffset, int64_t vOffset, int32_t chromaPitch,
                                            uint8_t* destination) {
    auto* out = reinterpret_cast<uint16_t*>(destination);
    forEachYUVPixel(base, width, height, yOffset, yPitch, uOffset, vOffset, chromaPitch,
                    [out](int64_t i, RGBFixed p) {
                        const uint16_t r = static_cast<uint16_t>(std::min(p.r >> 11, 31));
                        const uint16_t g = static_cast<uint16_t>(std::min(p.g >> 10, 63));
                        const uint16_t b = static_cast<uint16_t>(std::min(p.b >> 11, 31));
                        out[i] = static_cast<uint16_t>(r << 11 | g << 5 | b);
                    });
}

void ZRawVideoConverter::convertYUVToBGRX(const uint8_t* base, int32_t width, int32_t height, int64_t yOffset,
                                          int32_t yPitch, int64_t uOffset, int64_t vOffset, int32_t chromaPitch,
                                          uint8_t* destination) {
    forEachYUVPixel(base, width, height, yOffset, yPitch, uOffset, vOffset, chromaPitch,
                    [destination](int64_t i, RGBFixed p) {
                        uint8_t* out = destination + 4 * i;
                        out[0] = to8(p.b);
                        out[1] = to8(p.g);
                        out[2] = to8(p.r);
                        out[3] = 0;
                    });
}

void ZRawVideoConverter::convertYUVToRGBX(const uint8_t* base, int32_t width, int32_t height, int64_t yOffset,
                                          int32_t yPitch, int64_t uOffset, int64_t vOffset, int32_t chromaPitch,
                                          uint8_t* destination) {
    forEachYUVPixel(base, width, height, yOffset, yPitch, uOffset, vOffset, chromaPitch,
                    [destination](int64_t i, RGBFixed p) {
                        uint8_t* out = destination + 4 * i;
                        out[0] = to8(p.r);
                        out[1] = to8(p.g);
                        out[2] = to8(p.b);
                        out[3] = 0;
                    });
}

ZResult ZRawVideoConverter::argbToI420(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*,
                                       int32_t, int32_t, int32_t) {
    return kZErrNotImplemented;
}

ZResult ZRawVideoConverter::abgrToI420(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*,
                                       int32_t, int32_t, int32_t) {
    return kZErrNotImplemented;
}

ZResult ZRawVideoConverter::argbToNV12(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t,
                                       int32_t) {
    return kZErrNotImplemented;
}

ZResult ZRawVideoConverter::i420ToNV12(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t,
                                       uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) {
    return kZErrNotImplemented;
}

ZResult ZRawVideoConverter::rgb565ToI420(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*,
                                         int32_t, int32_t, int32_t) {
    return kZErrNotImplemented;
}

ZResult ZRawVideoConverter::rgb565ToARGB(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) {
    return kZErrNotImplemented;
}

ZResult ZRawVideoConverter::scaleI420(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t,
                                      int32_t, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t,
                                      int32_t, int32_t, int32_t) {
    return kZErrNotImplemented;
}

ZRef<ZMediaType> ZRawVideoConverter::pairedType(ZMediaType* source) {
    if (!source)
        return nullptr;
    int32_t paired;
    if (source->subtype() == kZMediaType2VUY)
        paired = kZMediaTypeYV12;
    else if (source->subtype() == kZMediaTypeYV12)
        paired = kZMediaType2VUY;
    else
        return nullptr;
    ZRef<ZMediaType> destination = ZMediaType::videoTypeWithSubtype(paired);
    m_sourceType.reset(source);
    m_destinationType = destination;
    return destination;
}

void* ZRawVideoConverter::conformsTo(ZClassName name) {
    return ZConformsToChain<ZRawVideoConverter, ZObject>(this, name);
}
