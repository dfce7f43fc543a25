#include "ArborFoundation/Dates/ZTime.h"

#include <time.h>

#include <cmath>
#include <cstring>

namespace {
constexpr int64_t kSecondsPerDay = 86400;
// Seconds and days from 1601-01-01 to 1970-01-01.
constexpr int64_t kSecondsFrom1601To1970 = kZFileTimeOfUnixEpoch / kZFileTimeUnitsPerSecond;
constexpr int64_t kDaysFrom1601To1970 = kSecondsFrom1601To1970 / kSecondsPerDay;
// Unix seconds of the reference date.
constexpr int64_t kReferenceDateUnixSeconds = 978307200;
// Years outside this window cannot be file times; checking them first keeps
// the arithmetic below free of overflow.
constexpr int32_t kEarliestYear = -30000;
constexpr int32_t kLatestYear = 32000;

int64_t floorDivide(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool isLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t daysInMonth(int64_t year, int32_t month) {
    static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date, proleptic Gregorian (month 1-12).
int64_t daysFromCivil(int64_t year, int32_t month, int32_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;                                   // [0, 399]
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // [0, 365]
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;  // [0, 146096]
    return era * 146097 + dayOfEra - 719468;
}

// The date of a day count from 1970-01-01. Years run from March, so that the
// leap day ends the year.
void civilFromDays(int64_t days, int64_t* year, int32_t* month, int32_t* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;  // [0, 146096]
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;     // [0, 399]
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // [0, 365]
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;                                   // [0, 11]
    *day = static_cast<int32_t>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = static_cast<int32_t>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// 0 for Sunday; 1970-01-01 was a Thursday (4).
int32_t weekdayFromDays(int64_t days) {
    const int64_t shifted = days + 4;
    return static_cast<int32_t>(shifted - floorDivide(shifted, 7) * 7);
}

// The file time of reference seconds, truncated toward zero; false when the
// value is NaN or the result does not fit. Whole seconds and the fraction are
// scaled apart: a double product of seconds and 10^7 drops units (and can
// lose a whole second after truncation) once it passes 2^53.
bool fileTimeFromReferenceInterval(double seconds, ZFileTime* out) {
    if (!std::isfinite(seconds))
        return false;
    const double whole = std::trunc(seconds);
    // Well beyond any file time, and small enough to convert safely.
    if (std::fabs(whole) > 1e12)
        return false;
    const int64_t fraction = static_cast<int64_t>(std::trunc((seconds - whole) * kZFileTimeUnitsPerSecond));
    int64_t units;
    return !__builtin_mul_overflow(static_cast<int64_t>(whole), kZFileTimeUnitsPerSecond, &units) &&
           !__builtin_add_overflow(units, fraction, &units) &&
           !__builtin_add_overflow(units, kZFileTimeOfReferenceDate, out);
}

// Whole seconds since 1601 of reference seconds (rounding toward the past);
// false when the time is NaN or outside the file-time range.
bool secondsSince1601FromReferenceInterval(double seconds, int64_t* out) {
    ZFileTime fileTime;
    if (!fileTimeFromReferenceInterval(seconds, &fileTime))
        return false;
    // Taken from the double itself: exact at any magnitude.
    *out = static_cast<int64_t>(std::floor(seconds)) + kZFileTimeOfReferenceDate / kZFileTimeUnitsPerSecond;
    return true;
}

// Unix seconds whose file time fits an int64.
bool unixSecondsFitFileTime(int64_t unixSeconds) {
    int64_t units;
    int64_t fileTime;
    return !__builtin_mul_overflow(unixSeconds, kZFileTimeUnitsPerSecond, &units) &&
           !__builtin_add_overflow(units, kZFileTimeOfUnixEpoch, &fileTime);
}

bool fieldsAreValid(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second) {
    if (year < kEarliestYear || year > kLatestYear)
        return false;
    if (month < 1 || month > 12)
        return false;
    if (day < 1 || day > daysInMonth(year, month))
        return false;
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Unix seconds of valid fields read as UTC.
int64_t unixSecondsOfUTCFields(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                               int32_t second) {
    return daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}
}  // namespace

double ZCurrentTime() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole 100-ns units, as a file time would count them.
    const int64_t units = static_cast<int64_t>(now.tv_sec) * kZFileTimeUnitsPerSecond + now.tv_nsec / 100;
    return static_cast<double>(units) / static_cast<double>(kZFileTimeUnitsPerSecond);
}

int64_t ZCurrentTimeMicroseconds(int64_t* out) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t microseconds = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    if (out)
        *out = microseconds;
    return microseconds;
}

double ZFileTimeToReferenceInterval(ZFileTime fileTime) {
    // Whole seconds and the 100-ns rest apart, so that no file time, however
    // far from the reference date, overflows the subtraction.
    int64_t wholeSeconds = fileTime / kZFileTimeUnitsPerSecond;
    int64_t remainder = fileTime % kZFileTimeUnitsPerSecond;
    if (remainder < 0) {
        wholeSeconds -= 1;
        remainder += kZFileTimeUnitsPerSecond;
    }
    wholeSeconds -= kZFileTimeOfReferenceDate / kZFileTimeUnitsPerSecond;
    return static_cast<double>(wholeSeconds) +
           static_cast<double>(remainder) / static_cast<double>(kZFileTimeUnitsPerSecond);
}

ZFileTime ZReferenceIntervalToFileTime(double seconds) {
    if (std::isnan(seconds))
        return kZFileTimeOfReferenceDate;
    ZFileTime fileTime;
    if (fileTimeFromReferenceInterval(seconds, &fileTime))
        return fileTime;
    return seconds > 0 ? INT64_MAX : INT64_MIN;
}

double ZTimeIntervalFromComponents(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                                   int32_t second, bool isUTC) {
    if (!fieldsAreValid(day, month, year, hour, minute, second))
        return NAN;
    int64_t unixSeconds;
    if (isUTC) {
        unixSeconds = unixSecondsOfUTCFields(day, month, year, hour, minute, second);
    } else {
        struct tm fields;
        std::memset(&fields, 0, sizeof fields);
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        fields.tm_isdst = -1;  // the zone's rules decide
        fields.tm_yday = -1;   // stays -1 only when mktime fails
        const time_t t = mktime(&fields);
        if (t == static_cast<time_t>(-1) && fields.tm_yday == -1)
            return NAN;
        unixSeconds = static_cast<int64_t>(t);
    }
    if (!unixSecondsFitFileTime(unixSeconds))
        return NAN;
    return static_cast<double>(unixSeconds - kReferenceDateUnixSeconds);
}

ZResult ZComponentsFromTimeInterval(double referenceSeconds, bool isUTC, int32_t* day, int32_t* month,
                                    int32_t* year, int32_t* hour, int32_t* minute, int32_t* second,
                                    int32_t* dayOfWeek) {
    int64_t secondsSince1601;
    if (!secondsSince1601FromReferenceInterval(referenceSeconds, &secondsSince1601))
        return kZErrFail;
    int32_t fields[7];  // day, month, year, hour, minute, second, weekday
    if (isUTC) {
        const int64_t daysSince1601 = floorDivide(secondsSince1601, kSecondsPerDay);
        const int64_t secondOfDay = secondsSince1601 - daysSince1601 * kSecondsPerDay;
        const int64_t daysSince1970 = daysSince1601 - kDaysFrom1601To1970;
        int64_t fullYear;
        civilFromDays(daysSince1970, &fullYear, &fields[1], &fields[0]);
        fields[2] = static_cast<int32_t>(fullYear);
        fields[3] = static_cast<int32_t>(secondOfDay / 3600);
        fields[4] = static_cast<int32_t>(secondOfDay / 60 % 60);
        fields[5] = static_cast<int32_t>(secondOfDay % 60);
        fields[6] = weekdayFromDays(daysSince1970);
    } else {
        const time_t unixSeconds = static_cast<time_t>(secondsSince1601 - kSecondsFrom1601To1970);
        struct tm local;
        // localtime_r does not look at TZ again by itself; tzset lets a
        // changed zone take effect, as mktime does on the way back.
        tzset();
        if (!localtime_r(&unixSeconds, &local))
            return kZErrFail;
        fields[0] = local.tm_mday;
        fields[1] = local.tm_mon + 1;
        fields[2] = local.tm_year + 1900;
        fields[3] = local.tm_hour;
        fields[4] = local.tm_min;
        fields[5] = local.tm_sec;
        fields[6] = local.tm_wday;
    }
    int32_t* outs[7] = {day, month, year, hour, minute, second, dayOfWeek};
    for (int i = 0; i < 7; ++i) {
        if (outs[i])
            *outs[i] = fields[i];
    }
    return kZOK;
}

double ZTimeIntervalFromZonedComponents(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                                        int32_t second, const char* zoneName) {
    if (!zoneName || (std::strcmp(zoneName, "GMT") != 0 && std::strcmp(zoneName, "UTC") != 0))
        return NAN;
    return ZTimeIntervalFromComponents(day, month, year, hour, minute, second, /*isUTC=*/true) +
           kZTimeIntervalBetween1970AndReferenceDate;
}
