#include "ArborMedia/Imaging/ZImageDecoder.h"

Z_DEFINE_CLASS_NAME(ZImageDecoder);

void* ZImageDecoder::conformsTo(ZClassName name) { return ZConformsToChain<ZImageDecoder, ZObject>(this, name); }
