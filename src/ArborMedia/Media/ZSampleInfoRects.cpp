#include "ArborMedia/Media/ZSampleInfoRects.h"

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"

Z_DEFINE_CLASS_NAME(ZSampleInfoRects);

namespace {

// Bytes of one coded rectangle: four 64-bit integers.
constexpr uint64_t kRectBytes = 32;

void putInt64(uint8_t* out, int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int64_t getInt64(const uint8_t* in) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    return static_cast<int64_t>(bits);
}

}  // namespace

ZSampleInfoRects::ZSampleInfoRects() = default;

ZSampleInfoRects::~ZSampleInfoRects() = default;

ZRef<ZSampleInfoRects> ZSampleInfoRects::init() { return ZRef<ZSampleInfoRects>(new ZSampleInfoRects()); }

ZRef<ZSampleInfoRects> ZSampleInfoRects::initWithRegion(const ZRegion* region) {
    if (!region)
        return nullptr;
    ZRef<ZSampleInfoRects> rects = init();
    const uint64_t count = region->rectCount();
    rects->m_rects.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        rects->m_rects.push_back(region->rectAtIndex(i));
    return rects;
}

ZRef<ZString> ZSampleInfoRects::description() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    for (size_t i = 0; i < m_rects.size(); ++i) {
        const ZIntRect& r = m_rects[i];
        text->appendFormat("ZSampleInfoRects[%lld] %lld:%lld %lld:%lld\n", static_cast<long long>(i), static_cast<long long>(r.x),
                           static_cast<long long>(r.y), static_cast<long long>(r.width),
                           static_cast<long long>(r.height));
    }
    return text;
}

void* ZSampleInfoRects::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSampleInfoRects, ZObject, MDataCoding>(this, name);
}

ZResult ZSampleInfoRects::encodeWithCoder(MDataEncoder& encoder) {
    // The count travels as an int32.
    if (m_rects.size() > static_cast<size_t>(INT32_MAX))
        return kZErrOverflow;
    std::vector<uint8_t> bytes(m_rects.size() * kRectBytes);
    uint8_t* out = bytes.data();
    for (const ZIntRect& r : m_rects) {
        putInt64(out, r.x);
        putInt64(out + 8, r.y);
        putInt64(out + 16, r.width);
        putInt64(out + 24, r.height);
        out += kRectBytes;
    }
    Z_RETURN_IF_FAILED(encoder.encodeInt32(static_cast<int32_t>(m_rects.size()), 0));
    return encoder.encodeBytes(bytes.data(), bytes.size(), 1);
}

ZResult ZSampleInfoRects::decodeWithCoder(MDataDecoder& decoder) {
    int32_t count = 0;
    Z_RETURN_IF_FAILED(decoder.decodeInt32(&count, 0, 0));
    // A negative count names no list.
    if (count < 0)
        return kZErrFail;
    // The byte length count x 32 must fit the int32 the count travels in.
    if (count > INT32_MAX / static_cast<int32_t>(kRectBytes))
        return kZErrOverflow;
    const uint64_t expected = static_cast<uint64_t>(count) * kRectBytes;
    ZRef<ZData> data;
    Z_RETURN_IF_FAILED(decoder.decodeData(data, 1, 0));
    // The bytes must hold exactly count rectangles; checked before the list
    // is sized.
    if (data->length() != expected)
        return kZErrFail;
    const auto* in = static_cast<const uint8_t*>(data->bytes());
    std::vector<ZIntRect> rects(static_cast<size_t>(count));
    for (ZIntRect& r : rects) {
        r = {getInt64(in), getInt64(in + 8), getInt64(in + 16), getInt64(in + 24)};
        in += kRectBytes;
    }
    m_rects = std::move(rects);
    return kZOK;
}
