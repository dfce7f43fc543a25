#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

Z_DEFINE_CLASS_NAME(TLPInputMessage);

TLPInputMessage::~TLPInputMessage() = default;

void* TLPInputMessage::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPInputMessage, ZObject, MDataCoding>(this, name);
}
