#include "ArborFoundation/Core/ZDebug.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZUnicode.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"

namespace {
std::atomic<int32_t> s_debugLevel{3};
std::mutex s_writerLock;  // guards s_writer, s_writerContext and whole-line writes
ZDebugWriter s_writer = nullptr;
void* s_writerContext = nullptr;

void writeLocked(const char* text, size_t length) {
    if (s_writer) {
        s_writer(s_writerContext, text, length);
        return;
    }
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

// Appends the units as UTF-8. A unit that cannot be encoded (an unpaired
// surrogate) becomes U+FFFD, so the rest of the line still shows.
void appendUTF8(std::string& out, const ZChar* units, uint64_t count) {
    constexpr uint64_t kChunk = 128;
    char bytes[kChunk * 3];
    while (count > 0) {
        uint64_t n = count < kChunk ? count : kChunk;
        uint64_t consumed = 0;
        uint64_t written = 0;
        bool isComplete = ZUTF16ToUTF8(bytes, units, n, &consumed, &written, /*isUTF8=*/true);
        out.append(bytes, static_cast<size_t>(written));
        if (!isComplete) {
            bool isSplitPair = consumed == n - 1 && count > n && units[consumed] >= 0xD800 && units[consumed] <= 0xDBFF;
            if (!isSplitPair) {
                out.append("\xEF\xBF\xBD");
                ++consumed;
            }
        }
        units += consumed;
        count -= consumed;
    }
}

// Writes UTF-16 units to the debug output as UTF-8, in one piece.
void writeUnits(const ZChar* units, uint64_t count) {
    std::string text;
    appendUTF8(text, units, count);
    ZDebugWrite(text.data(), text.size());
}

// Formats a UTF-16 literal format into the sink.
void formatUnits(ZFormatSink& sink, const ZChar* format, ...) {
    va_list args;
    va_start(args, format);
    ZFormatEngine(sink, format, std::char_traits<char16_t>::length(format), args);
    va_end(args);
}
}  // namespace

int32_t ZDebugLevel() { return s_debugLevel.load(std::memory_order_relaxed); }
void ZDebugSetLevel(int32_t level) { s_debugLevel.store(level, std::memory_order_relaxed); }

void ZDebugSetWriter(ZDebugWriter writer, void* context) {
    std::lock_guard<std::mutex> guard(s_writerLock);
    s_writer = writer;
    s_writerContext = context;
}

void ZDebugWrite(const char* utf8, size_t length) {
    std::lock_guard<std::mutex> guard(s_writerLock);
    writeLocked(utf8, length);
}

void ZDebugPrintV(const char* format, va_list args) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    ZFormatBufferSink text;
    formatUnits(text, u"%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
    ZFormatEngineUTF8(text, format, args);
    text.writeCharacter(u'\n');
    std::string line;
    appendUTF8(line, text.units(), text.length());
    ZDebugWrite(line.data(), line.size());
}

void ZDebugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ZDebugPrintV(format, args);
    va_end(args);
}

void ZDebugPrintObject(const MObject* object) {
    ZRef<ZString> description = object ? object->description() : nullptr;
    if (!object)
        ZDebugWrite("NULL", 4);
    else if (description)
        writeUnits(description->characters(), description->length());
}

void ZDebugPrintString(const ZString* string) {
    if (string)
        writeUnits(string->characters(), string->length());
}

void ZDebugPrintUTF8(const char* utf8) {
    std::string text = utf8 ? utf8 : "";
    text += '\n';
    ZDebugWrite(text.data(), text.size());
}

void ZDebugAssert(bool condition, const char* file, int line) {
    if (!condition)
        ZDebugPrint("ASSERTION FAILED at %s:%d", file, line);
}

void ZDebugAssertWithMessage(bool condition, const char* file, int line, const char* format, ...) {
    if (condition)
        return;
    ZDebugPrint("ASSERTION FAILED at %s:%d:", file, line);
    va_list args;
    va_start(args, format);
    ZFormatBufferSink text;
    ZFormatEngineUTF8(text, format, args);
    va_end(args);
    text.writeCharacter(u'\n');
    writeUnits(text.units(), text.length());
}

size_t ZDebugFormatHexDumpLine(const uint8_t* bytes, size_t count, size_t offset, char* line) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    if (count > 16)
        count = 16;
    // The offset with at least four digits; a 64-bit offset needs at most 16.
    int length = snprintf(line, kZHexDumpLineCapacity, "%4.4zX  ", offset);
    size_t at = length > 0 ? static_cast<size_t>(length) : 0;
    for (size_t i = 0; i < count; ++i) {
        line[at++] = kHexDigits[bytes[i] >> 4];
        line[at++] = kHexDigits[bytes[i] & 0xF];
        if (i % 4 == 3)
            line[at++] = ' ';
    }
    line[at++] = ' ';
    for (size_t i = 0; i < count; ++i)
        line[at++] = (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
    line[at] = '\0';
    return at;
}

void ZDebugHexDumpAtLevel(const void* bytes, size_t count, int32_t level) {
    if (ZDebugLevel() < level || !bytes || count == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string text;
    char line[kZHexDumpLineCapacity];
    for (size_t offset = 0; offset < count; offset += 16) {
        size_t length = ZDebugFormatHexDumpLine(p + offset, count - offset, offset, line);
        text.append(line, length);
        text += '\n';
    }
    ZDebugWrite(text.data(), text.size());
}

void ZDebugHexDump(const void* bytes, size_t count) { ZDebugHexDumpAtLevel(bytes, count, 2); }

void ZDebugHexDumpData(const ZData* data) {
    if (data)
        ZDebugHexDump(data->bytes(), data->length());
}

void ZDebugStopwatch::start(const char* label) {
    m_label = label ? label : "";
    m_startNanoseconds = ZMonotonicNanoseconds();
}

void ZDebugStopwatch::report() const {
    if (ZDebugLevel() < 3)
        return;
    double seconds = static_cast<double>(ZMonotonicNanoseconds() - m_startNanoseconds) / 1e9;
    ZDebugPrint("%s timeout %f", m_label, seconds);
}
