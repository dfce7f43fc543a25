// The wall clock and the conversions between its three forms: file times
// (100-ns units since 1601-01-01 UTC), Unix seconds and reference seconds
// (seconds since 2001-01-01 00:00:00 UTC), and calendar components.
//
// Calendar arithmetic is proleptic Gregorian and works for every file time an
// int64 holds (roughly the years -27600 to 30800). Local time follows the
// process's time zone rules (TZ, else /etc/localtime) for the date in
// question, daylight saving included. Pure functions: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

// 100-ns units since 1601-01-01 00:00:00 UTC; negative before that.
using ZFileTime = int64_t;

// The file times of Unix time 0 and of reference time 0.
inline constexpr ZFileTime kZFileTimeOfUnixEpoch = 116444736000000000;
inline constexpr ZFileTime kZFileTimeOfReferenceDate = 126227808000000000;
inline constexpr ZFileTime kZFileTimeUnitsPerSecond = 10000000;
// Seconds from 1970-01-01 to 2001-01-01.
inline constexpr double kZTimeIntervalBetween1970AndReferenceDate = 978307200.0;

// Unix seconds now, with 100-ns resolution.
double ZCurrentTime();
// Unix microseconds now, truncated; also stored through out when given.
int64_t ZCurrentTimeMicroseconds(int64_t* out = nullptr);

// (fileTime - kZFileTimeOfReferenceDate) / 10^7.
double ZFileTimeToReferenceInterval(ZFileTime fileTime);
// kZFileTimeOfReferenceDate + seconds * 10^7, truncated toward zero.
// Seconds beyond what a file time holds saturate at its limits; NaN gives
// the reference date itself.
ZFileTime ZReferenceIntervalToFileTime(double seconds);

// The reference seconds of the calendar fields (day 1-31, month 1-12, hour
// 0-23, minute 0-59, second 0-59), read as UTC when isUTC is set and as local
// time otherwise. Fields that name no real moment (31 April, 29 February of a
// common year, hour 24, a year beyond the file-time range...) answer NaN, the
// way the system conversion refuses them instead of guessing.
double ZTimeIntervalFromComponents(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                                   int32_t second, bool isUTC);

// Breaks reference seconds into calendar fields, in UTC when isUTC is set and
// in local time otherwise. Fractions of a second are dropped (rounding toward
// the past). Each non-null out-parameter receives its field; dayOfWeek is
// 0 for Sunday. kZOK, or kZErrFail (outputs untouched) when the time is NaN
// or lies beyond the file-time range.
ZResult ZComponentsFromTimeInterval(double referenceSeconds, bool isUTC, int32_t* day, int32_t* month, int32_t* year,
                                    int32_t* hour, int32_t* minute, int32_t* second, int32_t* dayOfWeek);

// Unix seconds of fields read in the named zone. "GMT" (the zone of HTTP
// dates) and "UTC" are known; any other name, or fields that name no real
// moment, answer NaN.
double ZTimeIntervalFromZonedComponents(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                                        int32_t second, const char* zoneName);
