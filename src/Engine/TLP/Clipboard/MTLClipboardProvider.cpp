#include "Engine/TLP/Clipboard/MTLClipboardProvider.h"

Z_DEFINE_CLASS_NAME(MTLClipboardProvider);
