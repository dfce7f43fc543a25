#include "ArborMedia/Imaging/ZImageDecoder.h"

#include <atomic>
#include <vector>

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZImageDecoder);

namespace {
std::atomic<int64_t> s_maxPixels{ZImageDecoder::kDefaultMaxPixels};
}  // namespace

void* ZImageDecoder::conformsTo(ZClassName name) { return ZConformsToChain<ZImageDecoder, ZObject>(this, name); }

ZResult ZImageDecoder::decodeData(const ZData* data, ZBitmap* bitmap) {
    if (!data || !bitmap)
        return kZErrFail;
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    const int64_t count = registry->implementationCount(/*byIdentity=*/true, kClassName);
    ZResult result = kZErrFail;
    std::vector<ZRef<ZImageDecoder>> setAside;
    for (int64_t n = 0; n < count; ++n) {
        ZRef<ZImageDecoder> decoder(ZConformsTo<ZImageDecoder>(registry->createInstance(true, kClassName, n)));
        if (!decoder)
            continue;
        if (!decoder->preferred()) {
            setAside.push_back(std::move(decoder));
            continue;
        }
        result = decoder->decode(data, bitmap);
        if (result.ok())
            return result;
    }
    for (const ZRef<ZImageDecoder>& decoder : setAside) {
        result = decoder->decode(data, bitmap);
        if (result.ok())
            return result;
    }
    return result;
}

void ZImageDecoder::setMaxPixels(int64_t pixels) { s_maxPixels.store(pixels < 1 ? 1 : pixels); }

int64_t ZImageDecoder::maxPixels() { return s_maxPixels.load(); }

bool ZImageDecoder::acceptsImageSize(int64_t width, int64_t height) {
    int64_t pixels;
    return width >= 1 && height >= 1 && !__builtin_mul_overflow(width, height, &pixels) && pixels <= maxPixels();
}
