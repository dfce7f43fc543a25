// ZDate: an immutable point in time, held as Unix seconds (seconds since
// 1970-01-01 00:00:00 UTC) in a double; negative and fractional values are
// allowed. Converts to the reference date (2001-01-01 00:00:00 UTC, the epoch
// of property lists and of the process clock) and to 1904-01-01, breaks into
// calendar fields and reads and writes the HTTP date text.
//
// Immutable, so dates may be shared between threads; every function may run
// on any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Dates/ZTime.h"

class ZString;

// Seconds from 1904-01-01 to 1970-01-01.
inline constexpr double kZTimeIntervalBetween1904And1970 = 2082844800.0;
// Microseconds from 1970-01-01 to the reference date.
inline constexpr int64_t kZMicrosecondsBetween1970AndReferenceDate = 978307200000000;

class ZDate : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Factories: a new date, or null when memory is short.
    static ZRef<ZDate> dateWithTimeIntervalSince1970(double seconds);
    // The current time.
    static ZRef<ZDate> now();
    static ZRef<ZDate> dateWithTimeIntervalSinceReferenceDate(double seconds);
    static ZRef<ZDate> dateWithTimeIntervalSince1904(double seconds);
    // The current time plus the seconds.
    static ZRef<ZDate> dateWithTimeIntervalSinceNow(double seconds);
    // The current time plus 1e21 seconds.
    static ZRef<ZDate> distantFuture();
    // A date from a file time (100-ns units since 1601-01-01 UTC).
    static ZRef<ZDate> dateWithFileTime(ZFileTime fileTime);
    // Fields as in ZTimeIntervalFromComponents (month 1-12), read as UTC when
    // isUTC is set, else as local time. Null when the fields name no real
    // moment (such as 30 February).
    static ZRef<ZDate> dateWithComponents(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute,
                                          int32_t second, bool isUTC);
    // The date of an HTTP date text (see parseHTTPDate), or null.
    static ZRef<ZDate> dateWithHTTPString(const ZString* text);

    // The process clock: the current time in seconds since the reference date.
    static double timeIntervalSinceReferenceDate();
    // The current time in whole microseconds since the reference date.
    static int64_t referenceTimeMicroseconds();
    // seconds * 10^6 truncated; saturates at the int64 limits, NaN gives 0.
    static int64_t microsecondsFromInterval(double seconds);
    static double timeIntervalBetween1970AndReferenceDate() { return kZTimeIntervalBetween1970AndReferenceDate; }

    // Parses "Sun, 6 Nov 1994 08:49:37 GMT" (the weekday is not examined; day
    // 1-31, month "Jan" to "Dec" exactly, year 0-2199, time h:m:s, zone "GMT").
    // kZOK and the Unix seconds through out (when given); kZErrFail, out
    // untouched, for any other text or for a day the month does not have.
    static ZResult parseHTTPDate(const ZString* text, double* out);

    // Object operations. Equal: the other is a date holding an equal value
    // (NaN equals nothing).
    bool isEqual(const ZObject* other) const override;
    // The bit pattern of the value (-0.0 hashes as 0.0, which it equals).
    uint64_t hash() const override;
    // "ZDate: Sun 6 Nov 1994 08:49:37" in local time.
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    virtual ZRef<ZDate> dateByAddingTimeInterval(double seconds) const;
    // The values compare equal; a null other is never equal.
    virtual bool isEqualToDate(const ZDate* other) const;
    virtual double timeIntervalSince1970() const;
    virtual double intervalSinceReferenceDate() const;
    virtual double timeIntervalSince1904() const;
    // Negative for dates in the past.
    virtual double timeIntervalSinceNow() const;
    // The receiver minus the other, in seconds; 0 for a null other.
    virtual double timeIntervalSinceDate(const ZDate* other) const;
    // The calendar fields in UTC or local time; each out pointer may be null.
    // Month 1-12, weekday 0 for Sunday. kZErrFail, outputs untouched, for a
    // date no calendar field can express (NaN, or beyond the file-time range).
    virtual ZResult getComponents(bool isUTC, int32_t* day, int32_t* month, int32_t* year, int32_t* hour,
                                  int32_t* minute, int32_t* second, int32_t* weekday) const;

    // -1 when the receiver is earlier, 1 when later, otherwise 0 (also for
    // NaN and for a null other).
    int compare(const ZDate* other) const;
    // "Sun, 6 Nov 1994 08:49:37 GMT"; null for a date without calendar fields.
    ZRef<ZString> HTTPDateString() const;

protected:
    // A date holding -1.
    ZDate();
    explicit ZDate(double secondsSince1970) : m_secondsSince1970(secondsSince1970) {}
    ~ZDate() override = default;

private:
    static ZRef<ZDate> make(double secondsSince1970);

    double m_secondsSince1970;
};
