#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessage);

TLPVideoMessage::~TLPVideoMessage() = default;

void* TLPVideoMessage::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessage, ZObject, MDataCoding>(this, name);
}
