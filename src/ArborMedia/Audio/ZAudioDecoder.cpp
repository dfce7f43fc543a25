#include "ArborMedia/Audio/ZAudioDecoder.h"

Z_DEFINE_CLASS_NAME(ZAudioDecoder);

ZAudioDecoder::ZAudioDecoder() = default;

ZAudioDecoder::~ZAudioDecoder() = default;

// The class name and the registry's interface name are both "ZAudioDecoder";
// names compare by address, so both constants are answered.
void* ZAudioDecoder::conformsTo(ZClassName name) {
    if (name == ZMediaTransform::AudioDecoder::kClassName)
        return this;
    return ZConformsToChain<ZAudioDecoder, ZMediaTransform>(this, name);
}
