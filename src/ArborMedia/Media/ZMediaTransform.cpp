#include "ArborMedia/Media/ZMediaTransform.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(MMediaDest);
Z_DEFINE_CLASS_NAME(MMediaSourcePull);
Z_DEFINE_CLASS_NAME(ZMediaTransform);
const char ZMediaTransform::VideoEncoder::kClassName[] = "ZVideoEncoder";
const char ZMediaTransform::AudioEncoder::kClassName[] = "ZAudioEncoder";
const char ZMediaTransform::AudioDecoder::kClassName[] = "ZAudioDecoder";

namespace {

ZRef<ZMediaType> firstOutputTypeOfMajor(MMediaSourcePull* source, int32_t major) {
    if (!source)
        return nullptr;
    ZRef<ZArray> types = source->outputTypes();
    const uint64_t count = types ? types->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZMediaType* type = ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(i));
        if (type && type->majorType() == major)
            return ZRef<ZMediaType>(type);
    }
    return nullptr;
}

}  // namespace

ZMediaTransform::ZMediaTransform() = default;

ZMediaTransform::~ZMediaTransform() = default;

ZResult ZMediaTransform::optionalRequest() { return kZErrNotImplemented; }

ZRef<ZString> ZMediaTransform::codecName() const { return nullptr; }

ZRef<ZMediaType> ZMediaTransform::firstAudioOutputType(MMediaSourcePull* source) {
    return firstOutputTypeOfMajor(source, kZMediaMajorTypeAudio);
}

ZRef<ZMediaType> ZMediaTransform::firstVideoOutputType(MMediaSourcePull* source) {
    return firstOutputTypeOfMajor(source, kZMediaMajorTypeVideo);
}

void* ZMediaTransform::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaTransform, ZObject, MMediaDest, MMediaSourcePull>(this, name);
}
