#include "ArborFoundation/Logging/ZLogEntry.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ArborFoundation/Dates/ZTime.h"
#include "ArborFoundation/Text/MTextOutput.h"
#include "ArborFoundation/Text/ZFormatEngine.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

// Local time text of one whole second, kept per thread: consecutive entries
// mostly fall in the same second, and breaking a time into local fields is
// the costly part of a line.
struct LocalSecondText {
    bool isValid = false;
    int64_t second = 0;  // Unix seconds the texts belong to
    char dateTime[48];   // "YYYY-MM-DD hh:mm:ss"
    size_t dateTimeLength = 0;
    size_t timeOffset = 0;  // where "hh:mm:ss" starts within dateTime
};
thread_local LocalSecondText t_localSecond;

const LocalSecondText& localSecondText(int64_t unixSecond) {
    LocalSecondText& cache = t_localSecond;
    if (cache.isValid && cache.second == unixSecond)
        return cache;
    struct tm local {};
    time_t seconds = static_cast<time_t>(unixSecond);
    if (!localtime_r(&seconds, &local))
        memset(&local, 0, sizeof local);
    int dateLength = snprintf(cache.dateTime, sizeof cache.dateTime, "%04d-%02d-%02d ", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday);
    if (dateLength < 0 || static_cast<size_t>(dateLength) >= sizeof cache.dateTime)
        dateLength = 0;
    int timeLength = snprintf(cache.dateTime + dateLength, sizeof cache.dateTime - dateLength, "%02d:%02d:%02d",
                              local.tm_hour, local.tm_min, local.tm_sec);
    if (timeLength < 0)
        timeLength = 0;
    cache.timeOffset = static_cast<size_t>(dateLength);
    cache.dateTimeLength = strnlen(cache.dateTime, sizeof cache.dateTime);
    cache.second = unixSecond;
    cache.isValid = true;
    return cache;
}

void writeASCII(ZFormatSink& sink, const char* text, size_t length) {
    ZChar units[64];
    while (length > 0) {
        size_t n = length < 64 ? length : 64;
        for (size_t i = 0; i < n; ++i)
            units[i] = static_cast<unsigned char>(text[i]);
        sink.writeCharacters(units, n);
        text += n;
        length -= n;
    }
}

// The entry's local time, with or without the date.
void writeTime(ZFormatSink& sink, double referenceSeconds, bool showsDate) {
    // Times no clock gives (NaN, far beyond any calendar) print as the
    // reference date rather than reaching undefined conversions.
    if (!(std::fabs(referenceSeconds) < 1e15))
        referenceSeconds = 0;
    double whole = std::floor(referenceSeconds);
    int milliseconds = static_cast<int>((referenceSeconds - whole) * 1000);
    if (milliseconds > 999)
        milliseconds = 999;
    const int64_t unixSecond =
        static_cast<int64_t>(whole) + static_cast<int64_t>(kZTimeIntervalBetween1970AndReferenceDate);
    const LocalSecondText& text = localSecondText(unixSecond);
    const size_t start = showsDate ? 0 : text.timeOffset;
    char buffer[64];
    memcpy(buffer, text.dateTime + start, text.dateTimeLength - start);
    size_t length = text.dateTimeLength - start;
    buffer[length++] = '.';
    buffer[length++] = static_cast<char>('0' + milliseconds / 100);
    buffer[length++] = static_cast<char>('0' + milliseconds / 10 % 10);
    buffer[length++] = static_cast<char>('0' + milliseconds % 10);
    writeASCII(sink, buffer, length);
}

// Lower-case hex digits of value, at least minDigits of them.
size_t formatHex(char* out, uint64_t value, int minDigits) {
    static const char kDigits[] = "0123456789abcdef";
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < minDigits)
        reversed[n++] = '0';
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return static_cast<size_t>(n);
}

// "[", the tag's first kZLogTagWidth bytes (never cutting a UTF-8 sequence),
// spaces up to kZLogTagWidth characters, "] ".
void writeTag(ZFormatSink& sink, const char* tag) {
    size_t length = strnlen(tag, kZLogTagWidth + 1);
    if (length > kZLogTagWidth) {
        length = kZLogTagWidth;
        // Back off over continuation bytes so the cut falls between sequences.
        while (length > 0 && (static_cast<unsigned char>(tag[length]) & 0xC0) == 0x80)
            --length;
    }
    sink.writeCharacter(u'[');
    uint64_t written = 0;
    bool isASCII = true;
    for (size_t i = 0; i < length; ++i)
        isASCII = isASCII && static_cast<unsigned char>(tag[i]) < 0x80;
    if (isASCII) {
        writeASCII(sink, tag, length);
        written = length;
    } else {
        char copy[kZLogTagWidth + 1];
        memcpy(copy, tag, length);
        copy[length] = '\0';
        ZFormatBufferSink units;
        units.writeCString(copy);
        sink.writeCharacters(units.units(), units.length());
        written = units.length();
    }
    if (written < kZLogTagWidth)
        sink.writeRepeatedCharacter(u' ', kZLogTagWidth - written);
    sink.writeCharacters(u"] ", 2);
}

}  // namespace

ZRef<ZString> ZLogEntry::messageString() const {
    if (!message || messageLength == 0)
        return ZString::string();
    return ZString::stringWithCharacters(message, messageLength);
}

void ZLogEntry::format(ZFormatSink& sink, const ZLogLineFields& fields) const {
    if (fields.showsTime || fields.showsDate) {
        if (!fields.showsTag)
            sink.writeCharacter(u'[');
        if (fields.showsTime)
            writeTime(sink, time, fields.showsDate);
        if (!fields.showsTag)
            sink.writeCharacter(u']');
        sink.writeCharacter(u' ');
    }
    if (fields.showsThreadId) {
        char hex[24];
        size_t length = formatHex(hex, threadId, 8);
        hex[length++] = ' ';
        writeASCII(sink, hex, length);
    }
    if (fields.showsTag && tag)
        writeTag(sink, tag);
    if (fields.showsObject && object) {
        char hex[24];
        hex[0] = '[';
        size_t length = 1 + formatHex(hex + 1, reinterpret_cast<uintptr_t>(object), 1);
        hex[length++] = ']';
        hex[length++] = ' ';
        writeASCII(sink, hex, length);
    }
    if (message && messageLength > 0)
        sink.writeCharacters(message, messageLength);
}

ZResult ZLogEntry::format(MTextOutput& output, const ZLogLineFields& fields) const {
    ZFormatBufferSink line;
    format(line, fields);
    if (line.length() == 0)
        return kZOK;
    return output.writeCharacters(line.units(), line.length());
}
