#include "Engine/TLP/Clipboard/MTLClipboardPromiseKeeperDataSource.h"

Z_DEFINE_CLASS_NAME(MTLClipboardPromiseKeeperDataSource);
