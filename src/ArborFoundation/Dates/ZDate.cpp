#include "ArborFoundation/Dates/ZDate.h"

#include <cmath>
#include <cstring>
#include <new>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZDate);

namespace {
// Fixed English abbreviations of HTTP dates and descriptions, never localized.
const char* const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr double kDistantFutureOffset = 1e21;

// The string at the index of an array of strings (pieces of a split).
const ZString* pieceAt(const ZArray* pieces, uint64_t index) {
    return ZConformsTo<ZString>(pieces->objectAtIndexUnretained(index));
}

// Splits text at the separator; null when the split fails.
ZRef<ZArray> split(const ZString* text, const char* separator) {
    return text->componentsSeparatedByString(ZString::constant(separator).get());
}
}  // namespace

ZDate::ZDate() : m_secondsSince1970(-1.0) {}

ZRef<ZDate> ZDate::make(double seconds) { return ZRef<ZDate>(new ZDate(seconds)); }

ZRef<ZDate> ZDate::dateWithTimeIntervalSince1970(double seconds) { return make(seconds); }

ZRef<ZDate> ZDate::now() { return make(ZCurrentTime()); }

ZRef<ZDate> ZDate::dateWithTimeIntervalSinceReferenceDate(double seconds) {
    return make(seconds + kZTimeIntervalBetween1970AndReferenceDate);
}

ZRef<ZDate> ZDate::dateWithTimeIntervalSince1904(double seconds) {
    return make(seconds - kZTimeIntervalBetween1904And1970);
}

ZRef<ZDate> ZDate::dateWithTimeIntervalSinceNow(double seconds) { return make(ZCurrentTime() + seconds); }

ZRef<ZDate> ZDate::distantFuture() { return make(ZCurrentTime() + kDistantFutureOffset); }

ZRef<ZDate> ZDate::dateWithFileTime(ZFileTime fileTime) {
    return dateWithTimeIntervalSinceReferenceDate(ZFileTimeToReferenceInterval(fileTime));
}

ZRef<ZDate> ZDate::dateWithComponents(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                                      int32_t second, bool isUTC) {
    double referenceSeconds = ZTimeIntervalFromComponents(day, month, year, hour, minute, second, isUTC);
    if (std::isnan(referenceSeconds))
        return nullptr;
    return dateWithTimeIntervalSinceReferenceDate(referenceSeconds);
}

ZRef<ZDate> ZDate::dateWithHTTPString(const ZString* text) {
    double seconds = 0;
    if (parseHTTPDate(text, &seconds).failed())
        return nullptr;
    return make(seconds);
}

double ZDate::timeIntervalSinceReferenceDate() { return ZCurrentTime() - kZTimeIntervalBetween1970AndReferenceDate; }

int64_t ZDate::referenceTimeMicroseconds() {
    return ZCurrentTimeMicroseconds() - kZMicrosecondsBetween1970AndReferenceDate;
}

int64_t ZDate::microsecondsFromInterval(double seconds) {
    if (std::isnan(seconds))
        return 0;
    const double microseconds = std::trunc(seconds * 1000000.0);
    constexpr double kTwoToThe63 = 9223372036854775808.0;
    if (microseconds >= kTwoToThe63)
        return INT64_MAX;
    if (microseconds < -kTwoToThe63)
        return INT64_MIN;
    return static_cast<int64_t>(microseconds);
}

ZResult ZDate::parseHTTPDate(const ZString* text, double* out) {
    if (!text)
        return kZErrFail;
    // "weekday, rest": exactly one comma; the weekday is not examined.
    ZRef<ZArray> halves = split(text, ",");
    if (!halves || halves->count() != 2)
        return kZErrFail;
    const ZString* rest = pieceAt(halves.get(), 1);
    ZRef<ZString> trimmed = rest ? rest->stringByTrimmingWhitespace() : nullptr;
    if (!trimmed)
        return kZErrFail;
    // "day month year time zone", single spaces.
    ZRef<ZArray> parts = split(trimmed.get(), " ");
    if (!parts || parts->count() != 5)
        return kZErrFail;
    for (uint64_t i = 0; i < 5; ++i) {
        if (!pieceAt(parts.get(), i))
            return kZErrFail;
    }

    const int32_t day = pieceAt(parts.get(), 0)->intValue();
    if (day < 1 || day > 31)
        return kZErrFail;

    int32_t month = 0;
    const ZString* monthText = pieceAt(parts.get(), 1);
    for (int32_t i = 0; i < 12; ++i) {
        if (monthText->compareCString(kMonthNames[i], kZStringEncodingUTF8) == 0) {
            month = i + 1;
            break;
        }
    }
    if (month == 0)
        return kZErrFail;

    const int32_t year = pieceAt(parts.get(), 2)->intValue();
    if (year < 0 || year > 2199)
        return kZErrFail;

    ZRef<ZArray> clock = split(pieceAt(parts.get(), 3), ":");
    if (!clock || clock->count() != 3)
        return kZErrFail;
    uint32_t clockFields[3];
    const uint32_t clockLimits[3] = {23, 59, 59};
    for (uint64_t i = 0; i < 3; ++i) {
        const ZString* piece = pieceAt(clock.get(), i);
        if (!piece)
            return kZErrFail;
        // Read as unsigned, so a negative value is out of range.
        clockFields[i] = static_cast<uint32_t>(piece->intValue());
        if (clockFields[i] > clockLimits[i])
            return kZErrFail;
    }

    if (!ZStringsEqual(pieceAt(parts.get(), 4), ZString::constant("GMT").get()))
        return kZErrFail;

    // A day the month does not have (31 April) names no moment: refused
    // rather than reported as a date.
    const double seconds =
        ZTimeIntervalFromZonedComponents(day, month, year, static_cast<int32_t>(clockFields[0]),
                                         static_cast<int32_t>(clockFields[1]), static_cast<int32_t>(clockFields[2]),
                                         "GMT");
    if (std::isnan(seconds))
        return kZErrFail;
    if (out)
        *out = seconds;
    return kZOK;
}

bool ZDate::isEqual(const ZObject* other) const {
    if (!other)
        return false;
    const ZDate* date = ZConformsTo<ZDate>(const_cast<ZObject*>(other));
    return date && date->m_secondsSince1970 == m_secondsSince1970;
}

uint64_t ZDate::hash() const {
    // -0.0 equals 0.0, so it must hash alike.
    const double value = m_secondsSince1970 == 0.0 ? 0.0 : m_secondsSince1970;
    uint64_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

ZRef<ZString> ZDate::description() const {
    int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    if (getComponents(/*isUTC=*/false, &day, &month, &year, &hour, &minute, &second, &weekday).failed())
        return ZString::stringWithFormat("ZDate: %f", m_secondsSince1970);
    return ZString::stringWithFormat("ZDate: %s %d %s %04d %02d:%02d:%02d", kWeekdayNames[weekday], day,
                                     kMonthNames[month - 1], year, hour, minute, second);
}

void* ZDate::conformsTo(ZClassName name) { return ZConformsToChain<ZDate, ZObject>(this, name); }

ZRef<ZDate> ZDate::dateByAddingTimeInterval(double seconds) const { return make(m_secondsSince1970 + seconds); }

bool ZDate::isEqualToDate(const ZDate* other) const {
    return other && other->m_secondsSince1970 == m_secondsSince1970;
}

double ZDate::timeIntervalSince1970() const { return m_secondsSince1970; }

double ZDate::intervalSinceReferenceDate() const {
    return m_secondsSince1970 - kZTimeIntervalBetween1970AndReferenceDate;
}

double ZDate::timeIntervalSince1904() const { return m_secondsSince1970 + kZTimeIntervalBetween1904And1970; }

double ZDate::timeIntervalSinceNow() const { return m_secondsSince1970 - ZCurrentTime(); }

double ZDate::timeIntervalSinceDate(const ZDate* other) const {
    return other ? m_secondsSince1970 - other->m_secondsSince1970 : 0.0;
}

ZResult ZDate::getComponents(bool isUTC, int32_t* day, int32_t* month, int32_t* year, int32_t* hour, int32_t* minute,
                             int32_t* second, int32_t* weekday) const {
    return ZComponentsFromTimeInterval(intervalSinceReferenceDate(), isUTC, day, month, year, hour, minute, second,
                                       weekday);
}

int ZDate::compare(const ZDate* other) const {
    if (!other)
        return 0;
    if (m_secondsSince1970 < other->m_secondsSince1970)
        return -1;
    if (m_secondsSince1970 > other->m_secondsSince1970)
        return 1;
    return 0;
}

ZRef<ZString> ZDate::HTTPDateString() const {
    int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    if (getComponents(/*isUTC=*/true, &day, &month, &year, &hour, &minute, &second, &weekday).failed())
        return nullptr;
    return ZString::stringWithFormat("%s, %d %s %d %02d:%02d:%02d GMT", kWeekdayNames[weekday], day,
                                     kMonthNames[month - 1], year, hour, minute, second);
}
