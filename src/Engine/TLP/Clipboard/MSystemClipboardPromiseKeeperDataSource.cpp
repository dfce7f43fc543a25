#include "Engine/TLP/Clipboard/MSystemClipboardPromiseKeeperDataSource.h"

Z_DEFINE_CLASS_NAME(MSystemClipboardPromiseKeeperDataSource);
