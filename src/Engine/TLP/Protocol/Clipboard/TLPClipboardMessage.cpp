#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessage.h"

Z_DEFINE_CLASS_NAME(TLPClipboardMessage);

TLPClipboardMessage::~TLPClipboardMessage() = default;

void* TLPClipboardMessage::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPClipboardMessage, ZObject, MDataCoding>(this, name);
}
