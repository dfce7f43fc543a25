// The logging entry point: tag, object, level (1 warning or failure,
// 2 information, 3 debug) and a format with the library's conversions.
#pragma once

#include <cstdarg>
#include <cstdint>

class MObject;

void ZLog(const char* tag, const MObject* object, int32_t level, const char* format, ...);
void ZLogV(const char* tag, const MObject* object, int32_t level, const char* format, va_list args);
