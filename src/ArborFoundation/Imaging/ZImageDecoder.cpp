#include "ArborFoundation/Imaging/ZImageDecoder.h"

Z_DEFINE_CLASS_NAME(ZImageDecoder);

void* ZImageDecoder::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZImageDecoder*>(this);
    return ZObject::conformsTo(name);
}
