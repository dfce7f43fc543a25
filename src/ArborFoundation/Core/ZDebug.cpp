#include "ArborFoundation/Core/ZDebug.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZUnicode.h"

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

void ZDebugHexDumpAtLevel(const void* bytes, size_t count, int32_t level) {
    if (ZDebugLevel() < level || !bytes || count == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string text;
    for (size_t offset = 0; offset < count; offset += 16) {
        size_t n = count - offset < 16 ? count - offset : 16;
        char buf[32];
        snprintf(buf, sizeof buf, "%4.4zX  ", offset);
        text += buf;
        for (size_t i = 0; i < n; ++i) {
            snprintf(buf, sizeof buf, "%02X", p[offset + i]);
            text += buf;
            if (i % 4 == 3)
                text += ' ';
        }
        text += ' ';
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = p[offset + i];
            text += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
        }
        text += '\n';
    }
    ZDebugWrite(text.data(), text.size());
}

void ZDebugHexDump(const void* bytes, size_t count) { ZDebugHexDumpAtLevel(bytes, count, 2); }
