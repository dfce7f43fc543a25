#include "ArborFoundation/Logging/ZLog.h"

#include <string>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Text/ZString.h"

void ZLogV(const char* tag, const MObject* object, int32_t level, const char* format, va_list args) {
    if (ZRef<ZLogger> logger = ZLogger::shared())
        logger->logV(level, tag, object, format, args);
}

void ZLog(const char* tag, const MObject* object, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ZLogV(tag, object, level, format, args);
    va_end(args);
}

void ZLogAction(const char* tag, const MObject* object, const char* format, ...) {
    std::string prefixed = "action: ";
    if (format)
        prefixed += format;
    va_list args;
    va_start(args, format);
    ZLogV(tag, object, kZLogInfo, prefixed.c_str(), args);
    va_end(args);
}

void ZLogObjectDescription(const char* tag, const MObject* object, int32_t level, const MObject* described) {
    if (!described) {
        ZLog(tag, object, level, "%s", "NULL");
        return;
    }
    ZRef<ZString> description = described->description();
    if (!description) {
        ZLog(tag, object, level, "%s", "(null description)");
        return;
    }
    // The units as they are: text that has no UTF-8 form still shows.
    ZLog(tag, object, level, "%S", description->characters());
}

void ZLogHexDump(const char* tag, const MObject* object, int32_t level, const void* bytes, size_t count) {
    if (!bytes || count == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    char line[kZHexDumpLineCapacity];
    for (size_t offset = 0; offset < count; offset += 16) {
        ZDebugFormatHexDumpLine(p + offset, count - offset, offset, line);
        ZLog(tag, object, level, "%s", line);
    }
}
