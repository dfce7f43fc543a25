#include "ArborMedia/Imaging/ZImageEncoder.h"

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZImageEncoder);

namespace {

// The n-th registered encoder, or empty.
ZRef<ZImageEncoder> registeredEncoder(ZClassFactory& registry, int64_t n) {
    return ZRef<ZImageEncoder>(
        ZConformsTo<ZImageEncoder>(registry.createInstance(/*byIdentity=*/true, ZImageEncoder::kClassName, n)));
}

}  // namespace

void* ZImageEncoder::conformsTo(ZClassName name) { return ZConformsToChain<ZImageEncoder, ZObject>(this, name); }

ZRef<ZImageEncoder> ZImageEncoder::encoderForType(ZImageType type) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    const int64_t count = registry->implementationCount(/*byIdentity=*/true, kClassName);
    for (int64_t n = 0; n < count; ++n) {
        ZRef<ZImageEncoder> encoder = registeredEncoder(*registry, n);
        if (encoder && encoder->acceptsType(type) && encoder->setType(type).ok())
            return encoder;
    }
    return nullptr;
}

ZResult ZImageEncoder::encodeBitmap(ZBitmap* bitmap, ZMutableData* output, ZImageType type) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    const int64_t count = registry->implementationCount(/*byIdentity=*/true, kClassName);
    ZResult result = kZErrFail;
    for (int64_t n = 0; n < count; ++n) {
        ZRef<ZImageEncoder> encoder = registeredEncoder(*registry, n);
        if (!encoder || !encoder->acceptsType(type))
            continue;
        result = encoder->setType(type);
        if (result.ok())
            result = encoder->encode(bitmap, output);
        if (result.ok())
            return result;
    }
    return result;
}
