// The debug print family: lines straight to the debug text output (standard
// error), without log entries or levels. Callers test ZDebugLevel first where
// they want a level.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The process-wide debug level; 3 in both programs.
int32_t ZDebugLevel();
void ZDebugSetLevel(int32_t level);

// Local time "%02d:%02d:%02d.%03d ", the formatted text, a line feed. The
// format is UTF-8 with the format engine's conversions (ZFormatEngine.h), so
// "%N" prints an object's description; it is not a C printf format, and the
// compiler does not check it.
void ZDebugPrint(const char* format, ...);
void ZDebugPrintV(const char* format, va_list args);
// The text as it stands, with nothing added.
void ZDebugWrite(const char* utf8, size_t length);

// 16 bytes a line: offset, hex bytes (a space after every fourth), characters.
// Written when ZDebugLevel is at least the level and there are bytes.
void ZDebugHexDumpAtLevel(const void* bytes, size_t count, int32_t level);
void ZDebugHexDump(const void* bytes, size_t count);  // level 2

// Where the debug text goes; null restores standard error. Tests capture the
// output through this.
using ZDebugWriter = void (*)(void* context, const char* utf8, size_t length);
void ZDebugSetWriter(ZDebugWriter writer, void* context);
