// The logging entry points. Every part of the programs logs through these;
// they go to the shared logger (ZLogger.h), whose outputs decide by level what
// they write.
//
// tag: the module's name (a literal such as "ZIOLoop"), shown padded to 16
// characters; may be null. object: what the entry is about (usually this), or
// null; only its address is printed. level: one of the levels below.
// format: UTF-8 with the format engine's conversions
// (ZFormatEngine.h): "%N" prints an object's description, 64-bit integers
// take "ll". It is not a C printf format, and the compiler does not check it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class MObject;

// The levels of an entry, from the most to the least important. An output
// writes the entries whose level is at most its own (ZLoggerOutput.h).
inline constexpr int32_t kZLogWarn = 1;   // a warning or a failure
inline constexpr int32_t kZLogInfo = 2;   // information
inline constexpr int32_t kZLogDebug = 3;  // debug detail

void ZLog(const char* tag, const MObject* object, int32_t level, const char* format, ...);
void ZLogV(const char* tag, const MObject* object, int32_t level, const char* format, va_list args);
// Level 2, the format prefixed with "action: ".
void ZLogAction(const char* tag, const MObject* object, const char* format, ...);
// The described object's description; "NULL" for no object, "(null
// description)" when it has none.
void ZLogObjectDescription(const char* tag, const MObject* object, int32_t level, const MObject* described);
// One entry per hex dump line (see ZDebugHexDump); nothing for no bytes.
void ZLogHexDump(const char* tag, const MObject* object, int32_t level, const void* bytes, size_t count);
