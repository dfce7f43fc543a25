#include "Engine/TLP/Clipboard/MTLClipboardBridge.h"

Z_DEFINE_CLASS_NAME(MTLClipboardBridge);
