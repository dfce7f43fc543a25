#include "ArborFoundation/Dates/ZTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"

namespace {

struct Fields {
    int32_t day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1, weekday = -1;
    std::string text() const {
        std::ostringstream s;
        s << day << ' ' << month << ' ' << year << ' ' << hour << ' ' << minute << ' ' << second << ' ' << weekday;
        return s.str();
    }
};

Fields components(double referenceSeconds, bool isUTC) {
    Fields f;
    EXPECT_TRUE(ZComponentsFromTimeInterval(referenceSeconds, isUTC, &f.day, &f.month, &f.year, &f.hour, &f.minute,
                                            &f.second, &f.weekday)
                    .ok())
        << referenceSeconds;
    return f;
}

TEST(ZTimeTest, FileTimeConversionsKeepTheirEpochs) {
    EXPECT_EQ(kZFileTimeOfUnixEpoch, 116444736000000000);
    EXPECT_EQ(kZFileTimeOfReferenceDate, 126227808000000000);
    EXPECT_EQ(ZFileTimeToReferenceInterval(kZFileTimeOfReferenceDate), 0.0);
    EXPECT_EQ(ZFileTimeToReferenceInterval(kZFileTimeOfUnixEpoch), -978307200.0);
    EXPECT_EQ(ZFileTimeToReferenceInterval(kZFileTimeOfReferenceDate - 15000000), -1.5);
    EXPECT_EQ(ZFileTimeToReferenceInterval(0), -12622780800.0);

    struct Case {
        double seconds;
        ZFileTime fileTime;
    } cases[] = {
        {0.0, kZFileTimeOfReferenceDate},
        {-1.5, kZFileTimeOfReferenceDate - 15000000},
        {-978307200.0, kZFileTimeOfUnixEpoch},
        // Truncated toward zero on both sides.
        {0.00000019, kZFileTimeOfReferenceDate + 1},
        {-0.00000019, kZFileTimeOfReferenceDate - 1},
        // Beyond what a file time holds: saturated, never undefined.
        {1e30, INT64_MAX},
        {-1e30, INT64_MIN},
        {INFINITY, INT64_MAX},
        {-INFINITY, INT64_MIN},
        {NAN, kZFileTimeOfReferenceDate},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZReferenceIntervalToFileTime(c.seconds), c.fileTime) << c.seconds;

    // The extremes convert without overflow.
    EXPECT_TRUE(std::isfinite(ZFileTimeToReferenceInterval(INT64_MAX)));
    EXPECT_TRUE(std::isfinite(ZFileTimeToReferenceInterval(INT64_MIN)));
    EXPECT_LT(ZFileTimeToReferenceInterval(INT64_MIN), -9e11);
}

TEST(ZTimeTest, ComponentsInUTC) {
    struct Case {
        double referenceSeconds;
        const char* expected;  // day month year hour minute second weekday
    } cases[] = {
        {0.0, "1 1 2001 0 0 0 1"},                 // a Monday
        {-0.5, "31 12 2000 23 59 59 0"},           // fractions round toward the past
        {-978307200.0, "1 1 1970 0 0 0 4"},
        {784111777.0 - 978307200.0, "6 11 1994 8 49 37 0"},
        {951782400.0 - 978307200.0, "29 2 2000 0 0 0 2"},  // leap day of a century leap year
        {-12622780800.0, "1 1 1601 0 0 0 1"},      // file time 0
        {-12622780801.0, "31 12 1600 23 59 59 0"}, // before 1601
    };
    for (const Case& c : cases)
        EXPECT_EQ(components(c.referenceSeconds, true).text(), c.expected) << c.referenceSeconds;

    // Null outputs are allowed and skipped.
    int32_t year = 0;
    EXPECT_TRUE(ZComponentsFromTimeInterval(0, true, nullptr, nullptr, &year, nullptr, nullptr, nullptr, nullptr).ok());
    EXPECT_EQ(year, 2001);
}

TEST(ZTimeTest, TimesWithoutCalendarFieldsFailAndLeaveOutputsAlone) {
    for (double seconds : {double(NAN), double(INFINITY), -double(INFINITY), 1e21, -1e21}) {
        Fields f;
        EXPECT_TRUE(ZComponentsFromTimeInterval(seconds, true, &f.day, &f.month, &f.year, &f.hour, &f.minute,
                                                &f.second, &f.weekday)
                        .failed());
        EXPECT_TRUE(ZComponentsFromTimeInterval(seconds, false, &f.day, &f.month, &f.year, &f.hour, &f.minute,
                                                &f.second, &f.weekday)
                        .failed());
        EXPECT_EQ(f.text(), "-1 -1 -1 -1 -1 -1 -1");
    }
}

TEST(ZTimeTest, ComponentsMatchPythonAcrossTheCalendar) {
    // Whole seconds from year 1 to 9999, the range Python's datetime covers.
    std::mt19937_64 random(20240229);
    std::uniform_int_distribution<int64_t> spread(-62135596800LL, 253402300799LL);
    std::vector<int64_t> unixSeconds = {-62135596800LL, 253402300799LL, 0, 951868800, -2208988800LL};
    for (int i = 0; i < 400; ++i)
        unixSeconds.push_back(spread(random));
    std::string input;
    for (int64_t s : unixSeconds)
        input += std::to_string(s) + "\n";
    std::string path = ZWriteTemporaryFile(input);
    ASSERT_FALSE(path.empty());
    ZPeerOutput peer = ZRunPeerCommand(
        "/usr/bin/python3 -c 'import sys,datetime\n"
        "e=datetime.datetime(1970,1,1)\n"
        "for l in open(sys.argv[1]):\n"
        " d=e+datetime.timedelta(seconds=int(l))\n"
        " print(d.day,d.month,d.year,d.hour,d.minute,d.second,d.isoweekday()%7)' " +
        path);
    std::remove(path.c_str());
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> expected = peer.lines();
    ASSERT_EQ(expected.size(), unixSeconds.size());
    for (size_t i = 0; i < unixSeconds.size(); ++i) {
        const double reference = static_cast<double>(unixSeconds[i]) - kZTimeIntervalBetween1970AndReferenceDate;
        const Fields f = components(reference, true);
        EXPECT_EQ(f.text(), expected[i]) << unixSeconds[i];
        // And back again.
        EXPECT_EQ(ZTimeIntervalFromComponents(f.day, f.month, f.year, f.hour, f.minute, f.second, true), reference)
            << unixSeconds[i];
    }
}

TEST(ZTimeTest, FieldsThatNameNoMomentAreRefused) {
    struct Case {
        int32_t day, month, year, hour, minute, second;
    } refused[] = {
        {31, 4, 2020, 0, 0, 0}, {29, 2, 2023, 0, 0, 0}, {30, 2, 2024, 0, 0, 0}, {29, 2, 1900, 0, 0, 0},
        {0, 1, 2020, 0, 0, 0},  {32, 1, 2020, 0, 0, 0}, {1, 0, 2020, 0, 0, 0},  {1, 13, 2020, 0, 0, 0},
        {1, 1, 2020, 24, 0, 0}, {1, 1, 2020, -1, 0, 0}, {1, 1, 2020, 0, 60, 0}, {1, 1, 2020, 0, 0, 60},
        {1, 1, 40000, 0, 0, 0}, {1, 1, -40000, 0, 0, 0}, {1, 1, INT32_MIN, 0, 0, 0}, {1, 1, INT32_MAX, 0, 0, 0},
    };
    for (const Case& c : refused) {
        for (bool isUTC : {true, false}) {
            EXPECT_TRUE(std::isnan(ZTimeIntervalFromComponents(c.day, c.month, c.year, c.hour, c.minute, c.second,
                                                               isUTC)))
                << c.day << "/" << c.month << "/" << c.year << " " << c.hour << ":" << c.minute << ":" << c.second;
        }
    }
    EXPECT_EQ(ZTimeIntervalFromComponents(29, 2, 2000, 0, 0, 0, true), 951782400.0 - 978307200.0);
    EXPECT_EQ(ZTimeIntervalFromComponents(1, 1, 2001, 0, 0, 0, true), 0.0);
}

TEST(ZTimeTest, LocalTimeFollowsTheZoneRulesOfTheDate) {
    ZScopedEnvironment zone("TZ", "America/New_York");
    // Winter (EST, -5) and summer (EDT, -4) around the 2021 change.
    struct Case {
        int64_t unixSeconds;
        const char* expected;
    } cases[] = {
        {1615705199, "14 3 2021 1 59 59 0"},  // one second before the spring change
        {1615705200, "14 3 2021 3 0 0 0"},    // the change itself
        {1625140800, "1 7 2021 8 0 0 4"},
        {1609459200, "31 12 2020 19 0 0 4"},
    };
    for (const Case& c : cases) {
        const double reference = static_cast<double>(c.unixSeconds) - kZTimeIntervalBetween1970AndReferenceDate;
        const Fields f = components(reference, false);
        EXPECT_EQ(f.text(), c.expected) << c.unixSeconds;
        EXPECT_EQ(ZTimeIntervalFromComponents(f.day, f.month, f.year, f.hour, f.minute, f.second, false), reference);
    }
}

TEST(ZTimeTest, LocalTimeMatchesGNUDate) {
    const char* zone = "Australia/Lord_Howe";  // half-hour daylight saving, southern summer
    ZScopedEnvironment tz("TZ", zone);
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> spread(-2000000000LL, 4000000000LL);
    std::string command = std::string("for s in");
    std::vector<int64_t> unixSeconds;
    for (int i = 0; i < 60; ++i) {
        unixSeconds.push_back(spread(random));
        command += " " + std::to_string(unixSeconds.back());
    }
    command += std::string("; do TZ=") + zone + " date -d @$s '+%-d %-m %Y %-H %-M %-S %w'; done";
    ZPeerOutput peer = ZRunPeerCommand(command);
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> expected = peer.lines();
    ASSERT_EQ(expected.size(), unixSeconds.size());
    for (size_t i = 0; i < unixSeconds.size(); ++i) {
        const double reference = static_cast<double>(unixSeconds[i]) - kZTimeIntervalBetween1970AndReferenceDate;
        EXPECT_EQ(components(reference, false).text(), expected[i]) << unixSeconds[i];
    }
}

TEST(ZTimeTest, ZonedComponentsKnowGMT) {
    EXPECT_EQ(ZTimeIntervalFromZonedComponents(6, 11, 1994, 8, 49, 37, "GMT"), 784111777.0);
    EXPECT_EQ(ZTimeIntervalFromZonedComponents(6, 11, 1994, 8, 49, 37, "UTC"), 784111777.0);
    EXPECT_TRUE(std::isnan(ZTimeIntervalFromZonedComponents(6, 11, 1994, 8, 49, 37, "EST")));
    EXPECT_TRUE(std::isnan(ZTimeIntervalFromZonedComponents(6, 11, 1994, 8, 49, 37, nullptr)));
    EXPECT_TRUE(std::isnan(ZTimeIntervalFromZonedComponents(31, 11, 1994, 8, 49, 37, "GMT")));
}

TEST(ZTimeTest, ClockReadsTheSystemTime) {
    const double before = static_cast<double>(time(nullptr));
    const double now = ZCurrentTime();
    int64_t stored = 0;
    const int64_t microseconds = ZCurrentTimeMicroseconds(&stored);
    const double after = static_cast<double>(time(nullptr));
    // time() reads the kernel's coarse clock, which can run a tick ahead of
    // the precise one at a second boundary: allow a second either way.
    EXPECT_GE(now, before - 1);
    EXPECT_LE(now, after + 1);
    EXPECT_EQ(stored, microseconds);
    EXPECT_NEAR(static_cast<double>(microseconds) / 1e6, now, 1.0);
    EXPECT_GE(ZCurrentTimeMicroseconds(), microseconds);
}

}  // namespace
