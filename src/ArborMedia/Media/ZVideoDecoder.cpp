#include "ArborMedia/Media/ZVideoDecoder.h"

Z_DEFINE_CLASS_NAME(ZVideoDecoder);

ZVideoDecoder::ZVideoDecoder() = default;

ZVideoDecoder::~ZVideoDecoder() = default;

void* ZVideoDecoder::conformsTo(ZClassName name) {
    return ZConformsToChain<ZVideoDecoder, ZMediaTransform>(this, name);
}
