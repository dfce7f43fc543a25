#include "ArborFoundation/Dates/ZDate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr double kSunday6Nov1994 = 784111777.0;  // Sun, 6 Nov 1994 08:49:37 GMT

TEST(ZDateTest, EpochConversions) {
    ZRef<ZDate> reference = ZDate::dateWithTimeIntervalSinceReferenceDate(0);
    EXPECT_EQ(reference->timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(reference->intervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(reference->timeIntervalSince1904(), 978307200.0 + 2082844800.0);

    EXPECT_EQ(ZDate::dateWithTimeIntervalSince1904(2082844800.0)->timeIntervalSince1970(), 0.0);
    EXPECT_EQ(ZDate::dateWithTimeIntervalSince1970(-1.25)->timeIntervalSince1970(), -1.25);
    EXPECT_EQ(ZDate::dateWithFileTime(kZFileTimeOfUnixEpoch)->timeIntervalSince1970(), 0.0);
    EXPECT_EQ(ZDate::dateWithFileTime(kZFileTimeOfReferenceDate + 15000000)->intervalSinceReferenceDate(), 1.5);
    EXPECT_EQ(ZDate::timeIntervalBetween1970AndReferenceDate(), 978307200.0);

    ZRef<ZDate> later = reference->dateByAddingTimeInterval(90.5);
    EXPECT_EQ(later->timeIntervalSinceDate(reference.get()), 90.5);
    EXPECT_EQ(reference->timeIntervalSinceDate(later.get()), -90.5);
    EXPECT_EQ(reference->timeIntervalSinceDate(nullptr), 0.0);
}

TEST(ZDateTest, ClockFunctionsReadTheCurrentTime) {
    const double now = ZCurrentTime();
    EXPECT_NEAR(ZDate::timeIntervalSinceReferenceDate(), now - 978307200.0, 1.0);
    EXPECT_NEAR(static_cast<double>(ZDate::referenceTimeMicroseconds()) / 1e6, now - 978307200.0, 1.0);
    EXPECT_NEAR(ZDate::now()->timeIntervalSince1970(), now, 1.0);
    EXPECT_NEAR(ZDate::dateWithTimeIntervalSinceNow(10)->timeIntervalSinceNow(), 10.0, 1.0);
    EXPECT_NEAR(ZDate::dateWithTimeIntervalSince1970(now - 100)->timeIntervalSinceNow(), -100.0, 1.0);
    EXPECT_GT(ZDate::distantFuture()->timeIntervalSinceNow(), 9e20);
}

TEST(ZDateTest, MicrosecondsFromIntervalTruncatesAndSaturates) {
    struct Case {
        double seconds;
        int64_t microseconds;
    } cases[] = {
        {1.5, 1500000}, {-1.5, -1500000}, {0.0000019, 1}, {-0.0000019, -1},
        {1e300, INT64_MAX}, {-1e300, INT64_MIN}, {INFINITY, INT64_MAX}, {NAN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZDate::microsecondsFromInterval(c.seconds), c.microseconds) << c.seconds;
}

TEST(ZDateTest, EqualityHashAndOrder) {
    ZRef<ZDate> a = ZDate::dateWithTimeIntervalSince1970(100);
    ZRef<ZDate> b = ZDate::dateWithTimeIntervalSince1970(100);
    ZRef<ZDate> c = ZDate::dateWithTimeIntervalSince1970(101);
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_TRUE(a->isEqualToDate(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(c.get()));
    EXPECT_FALSE(a->isEqualToDate(nullptr));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_FALSE(a->isEqual(ZTestString("100").get()));

    // Zero of either sign: equal, so hashed alike.
    ZRef<ZDate> zero = ZDate::dateWithTimeIntervalSince1970(0.0);
    ZRef<ZDate> negativeZero = ZDate::dateWithTimeIntervalSince1970(-0.0);
    EXPECT_TRUE(zero->isEqual(negativeZero.get()));
    EXPECT_EQ(zero->hash(), negativeZero->hash());

    ZRef<ZDate> notANumber = ZDate::dateWithTimeIntervalSince1970(NAN);
    EXPECT_FALSE(notANumber->isEqual(notANumber.get()));

    struct Case {
        const ZDate* receiver;
        const ZDate* other;
        int expected;
    } cases[] = {
        {a.get(), a.get(), 0}, {a.get(), b.get(), 0},      {a.get(), c.get(), -1},
        {c.get(), a.get(), 1}, {notANumber.get(), a.get(), 0}, {a.get(), nullptr, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.receiver->compare(k.other), k.expected);
}

TEST(ZDateTest, ObjectOperations) {
    ZRef<ZDate> date = ZDate::dateWithTimeIntervalSince1970(kSunday6Nov1994);
    EXPECT_STREQ(date->className(), "ZDate");
    EXPECT_EQ(ZConformsTo<ZDate>(date.get()), date.get());
    EXPECT_NE(ZConformsTo<ZObject>(date.get()), nullptr);
    EXPECT_EQ(date->copy(), nullptr);
    EXPECT_EQ(date->mutableCopy(), nullptr);
}

TEST(ZDateTest, DescriptionAndComponentsUseLocalTime) {
    ZRef<ZDate> date = ZDate::dateWithTimeIntervalSince1970(kSunday6Nov1994);
    {
        ZScopedEnvironment zone("TZ", "UTC");
        EXPECT_EQ(ZTestText(date->description()), "ZDate: Sun 6 Nov 1994 08:49:37");
    }
    {
        ZScopedEnvironment zone("TZ", "Asia/Tokyo");
        EXPECT_EQ(ZTestText(date->description()), "ZDate: Sun 6 Nov 1994 17:49:37");
        int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, weekday = -1;
        ASSERT_TRUE(date->getComponents(true, &day, &month, &year, &hour, &minute, &second, &weekday).ok());
        EXPECT_EQ(hour, 8);
        ASSERT_TRUE(date->getComponents(false, &day, nullptr, nullptr, &hour, nullptr, nullptr, &weekday).ok());
        EXPECT_EQ(hour, 17);
        EXPECT_EQ(weekday, 0);
    }
    ZScopedEnvironment zone("TZ", "UTC");
    EXPECT_EQ(ZTestText(ZDate::dateWithTimeIntervalSince1970(-62135596800.0)->description()),
              "ZDate: Mon 1 Jan 0001 00:00:00");
    // A date no calendar can show still describes itself.
    EXPECT_NE(ZDate::distantFuture()->description(), nullptr);
    EXPECT_NE(ZDate::dateWithTimeIntervalSince1970(NAN)->description(), nullptr);
}

TEST(ZDateTest, DateWithComponents) {
    ZRef<ZDate> utc = ZDate::dateWithComponents(6, 11, 1994, 8, 49, 37, true);
    ASSERT_NE(utc, nullptr);
    EXPECT_EQ(utc->timeIntervalSince1970(), kSunday6Nov1994);
    {
        ZScopedEnvironment zone("TZ", "Europe/Berlin");
        ZRef<ZDate> local = ZDate::dateWithComponents(6, 11, 1994, 9, 49, 37, false);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->timeIntervalSince1970(), kSunday6Nov1994);
    }
    EXPECT_EQ(ZDate::dateWithComponents(30, 2, 2024, 0, 0, 0, true), nullptr);
    EXPECT_EQ(ZDate::dateWithComponents(1, 13, 2024, 0, 0, 0, false), nullptr);
}

TEST(ZDateTest, HTTPDateTextRoundTrips) {
    ZRef<ZDate> date = ZDate::dateWithTimeIntervalSince1970(kSunday6Nov1994);
    EXPECT_EQ(ZTestText(date->HTTPDateString()), "Sun, 6 Nov 1994 08:49:37 GMT");
    double seconds = 0;
    ASSERT_TRUE(ZDate::parseHTTPDate(ZTestString("Sun, 6 Nov 1994 08:49:37 GMT").get(), &seconds).ok());
    EXPECT_EQ(seconds, kSunday6Nov1994);
    ZRef<ZDate> parsed = ZDate::dateWithHTTPString(ZTestString("Sun, 06 Nov 1994 08:49:37 GMT").get());
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->isEqualToDate(date.get()));
    // The out value is optional; the HTTP text does not depend on the zone.
    EXPECT_TRUE(ZDate::parseHTTPDate(ZTestString("Xyz,  6 Nov 1994 08:49:37 GMT  ").get(), nullptr).ok());
    ZScopedEnvironment zone("TZ", "Asia/Tokyo");
    EXPECT_EQ(ZTestText(date->HTTPDateString()), "Sun, 6 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ZDate::distantFuture()->HTTPDateString(), nullptr);
}

TEST(ZDateTest, HTTPDateFieldsThatAreNotNumbers) {
    struct Case {
        const char* text;
        double expected;  // NAN: refused
    } cases[] = {
        // A year or time field that is not a number reads as 0 and passes.
        {"Sun, 6 Nov 1994 xx:49:37 GMT", kSunday6Nov1994 - 8 * 3600},
        {"Sun, 6 Nov 1994 08:49:xx GMT", kSunday6Nov1994 - 37},
        {"Sun, 6 Nov abc 08:49:37 GMT", -62135596800.0 - 366 * 86400 + 310 * 86400 + 8 * 3600 + 49 * 60 + 37},
        // A day that is not a number does not.
        {"Sun, x Nov 1994 08:49:37 GMT", NAN},
    };
    for (const Case& c : cases) {
        double seconds = -7;
        ZResult result = ZDate::parseHTTPDate(ZTestString(c.text).get(), &seconds);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(result.failed()) << c.text;
            EXPECT_EQ(seconds, -7) << c.text;
        } else {
            EXPECT_TRUE(result.ok()) << c.text;
            EXPECT_EQ(seconds, c.expected) << c.text;
        }
    }
}

TEST(ZDateTest, HTTPDateRefusals) {
    const char* refused[] = {
        "",
        "Sun 6 Nov 1994 08:49:37 GMT",        // no comma
        "Sun, 6 Nov, 1994 08:49:37 GMT",      // two commas
        "Sun, 6 nov 1994 08:49:37 GMT",       // lower-case month
        "Sun, 6 NOV 1994 08:49:37 GMT",
        "Sun, 6 Nov 1994 08:49:37 UTC",       // zone other than GMT
        "Sun, 6 Nov 1994 08:49:37 gmt",
        "Sun, 0 Nov 1994 08:49:37 GMT",       // day 0
        "Sun, 32 Nov 1994 08:49:37 GMT",      // day 32
        "Sun, 31 Nov 1994 08:49:37 GMT",      // a day November does not have
        "Sun, 29 Feb 1900 08:49:37 GMT",
        "Sun, 6 Nov 2200 08:49:37 GMT",       // year 2200
        "Sun, 6 Nov -1 08:49:37 GMT",
        "Sun, 6 Nov 1994 24:49:37 GMT",       // hour 24
        "Sun, 6 Nov 1994 08:60:37 GMT",
        "Sun, 6 Nov 1994 08:49:60 GMT",       // second 60
        "Sun, 6 Nov 1994 -1:49:37 GMT",       // negative, read as unsigned
        "Sun, 6 Nov 1994 08:49 GMT",          // time of two parts
        "Sun, 6 Nov 1994 08:49:37:00 GMT",
        "Sun, 6 Nov 1994 08:49:37",           // four parts
        "Sun, 6  Nov 1994 08:49:37 GMT",      // two spaces make an empty part
        "Sun, 6 Nov 1994 08:49:37 GMT extra",
        ",",
    };
    for (const char* t : refused) {
        double seconds = -7;
        EXPECT_TRUE(ZDate::parseHTTPDate(ZTestString(t).get(), &seconds).failed()) << t;
        EXPECT_EQ(seconds, -7) << t;
        EXPECT_EQ(ZDate::dateWithHTTPString(ZTestString(t).get()), nullptr) << t;
    }
    EXPECT_TRUE(ZDate::parseHTTPDate(nullptr, nullptr).failed());
    EXPECT_EQ(ZDate::dateWithHTTPString(nullptr), nullptr);
    EXPECT_TRUE(ZDate::parseHTTPDate(ZTestString("Sun, 29 Feb 2000 08:49:37 GMT").get(), nullptr).ok());
}

TEST(ZDateTest, HTTPDatesAgreeWithPythonEmailUtils) {
    // Years 1000 to 2199: Python pads years to four digits, we print them as
    // numbers, so both texts are the same from 1000 on.
    std::mt19937_64 random(1994);
    std::uniform_int_distribution<int64_t> spread(-30610224000LL, 7258118399LL);
    std::vector<int64_t> unixSeconds = {0, 784111777, 951782400, 7258118399LL, -30610224000LL};
    for (int i = 0; i < 300; ++i)
        unixSeconds.push_back(spread(random));
    std::string input;
    for (int64_t s : unixSeconds) {
        ZRef<ZString> ours = ZDate::dateWithTimeIntervalSince1970(static_cast<double>(s))->HTTPDateString();
        ASSERT_NE(ours, nullptr);
        input += std::to_string(s) + "|" + ours->UTF8String() + "\n";
    }
    std::string path = ZWriteTemporaryFile(input);
    ASSERT_FALSE(path.empty());
    // For each line: their reading of our text, then their own text.
    ZPeerOutput peer = ZRunPeerCommand(
        "/usr/bin/python3 -c 'import sys,datetime,email.utils as u\n"
        "for l in open(sys.argv[1]):\n"
        " s,t=l.rstrip(\"\\n\").split(\"|\")\n"
        " d=datetime.datetime(1970,1,1,tzinfo=datetime.timezone.utc)+datetime.timedelta(seconds=int(s))\n"
        " p=u.parsedate_to_datetime(t)\n"
        " print(int((p-datetime.datetime(1970,1,1,tzinfo=datetime.timezone.utc)).total_seconds()))\n"
        " print(u.format_datetime(d,usegmt=True))' " +
        path);
    std::remove(path.c_str());
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), unixSeconds.size() * 2);
    for (size_t i = 0; i < unixSeconds.size(); ++i) {
        EXPECT_EQ(lines[2 * i], std::to_string(unixSeconds[i]));
        double seconds = 0;
        ASSERT_TRUE(ZDate::parseHTTPDate(ZTestString(lines[2 * i + 1].c_str()).get(), &seconds).ok())
            << lines[2 * i + 1];
        EXPECT_EQ(seconds, static_cast<double>(unixSeconds[i])) << lines[2 * i + 1];
    }
}

}  // namespace
