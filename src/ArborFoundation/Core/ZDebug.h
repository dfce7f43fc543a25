// The debug print family: lines straight to the debug text output (standard
// error), without log entries or levels. Callers test ZDebugLevel first where
// they want a level.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class MObject;
class ZData;
class ZString;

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

// The object's description, or "NULL" for none; no time prefix, no line feed.
void ZDebugPrintObject(const MObject* object);
// The string alone (nothing for null).
void ZDebugPrintString(const ZString* string);
// The UTF-8 string and a line feed.
void ZDebugPrintUTF8(const char* utf8);

// When the condition is false, prints "ASSERTION FAILED at file:line" and
// goes on.
void ZDebugAssert(bool condition, const char* file, int line);
// When false, prints "ASSERTION FAILED at file:line:", then the formatted
// message and a line feed (the message without a time prefix); goes on.
void ZDebugAssertWithMessage(bool condition, const char* file, int line, const char* format, ...);

// 16 bytes a line: offset, hex bytes (a space after every fourth), characters.
// Written when ZDebugLevel is at least the level and there are bytes.
void ZDebugHexDumpAtLevel(const void* bytes, size_t count, int32_t level);
void ZDebugHexDump(const void* bytes, size_t count);  // level 2
void ZDebugHexDumpData(const ZData* data);            // level 2; null dumps nothing

// One hex dump line (no line feed) of up to 16 bytes that start at offset
// within the dump: "%4.4X", two spaces, the bytes in upper-case hex with a
// space after every fourth, a space, then each byte as itself when printable
// (0x20-0x7E) or ".". Writes a NUL-terminated line into line (at least
// kZHexDumpLineCapacity bytes) and answers its length.
inline constexpr size_t kZHexDumpLineCapacity = 96;
size_t ZDebugFormatHexDumpLine(const uint8_t* bytes, size_t count, size_t offset, char* line);

// Times a stretch of code: start notes the label and the time; report prints
// "label timeout seconds" when ZDebugLevel is at least 3. The label is kept
// without copying (a literal).
class ZDebugStopwatch {
public:
    void start(const char* label);
    void report() const;

private:
    const char* m_label = "";
    int64_t m_startNanoseconds = 0;  // monotonic
};

// Where the debug text goes; null restores standard error. Tests capture the
// output through this.
using ZDebugWriter = void (*)(void* context, const char* utf8, size_t length);
void ZDebugSetWriter(ZDebugWriter writer, void* context);
