#include "ArborFoundation/Logging/ZLog.h"

#include <cstdio>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZString.h"

// Until the process logger with its outputs exists, entries go to the debug
// output as "[tag] [object] message" when the debug level admits them.
void ZLogV(const char* tag, const MObject* object, int32_t level, const char* format, va_list args) {
    if (level > ZDebugLevel() || level <= 0)
        return;
    ZRef<ZString> text = ZString::stringWithFormatV(ZString::constant(format).get(), args);
    const char* utf8 = text ? text->UTF8String() : nullptr;
    if (object)
        ZDebugPrint("[%s] [%p] %s", tag ? tag : "", static_cast<const void*>(object), utf8 ? utf8 : "");
    else
        ZDebugPrint("[%s] %s", tag ? tag : "", utf8 ? utf8 : "");
}

void ZLog(const char* tag, const MObject* object, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ZLogV(tag, object, level, format, args);
    va_end(args);
}
