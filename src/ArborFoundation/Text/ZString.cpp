#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZString);

ZRef<ZString> ZString::stringWithUTF8String(const char*) { return ZRef<ZString>(new ZString); }
