#include "Platform/Locale/ZDateFormatterPosix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr double kSunday6Nov1994 = 784111777.0;  // Sun, 6 Nov 1994 08:49:37 UTC

ZRef<ZDate> dateAt(double unixSeconds) { return ZDate::dateWithTimeIntervalSince1970(unixSeconds); }

// The formatter's text of the date through the picture.
std::string format(const char* picture, double unixSeconds, bool includesTime = true) {
    ZRef<ZDateFormatter> formatter = ZDateFormatter::dateFormatterWithFormat(ZTestString(picture).get());
    if (!formatter)
        return "(no formatter)";
    formatter->setIncludesTime(includesTime);
    return ZTestText(formatter->stringFromDate(dateAt(unixSeconds).get()));
}

// GNU date's text of the moment with a strftime format, in the environment given.
std::string gnuDate(const std::string& environment, double unixSeconds, const char* strftimeFormat) {
    const std::string seconds = std::to_string(static_cast<long long>(unixSeconds));
    ZPeerOutput peer = ZRunPeerCommand(environment + " date -d @" + seconds + " '+" + strftimeFormat + "'");
    EXPECT_TRUE(peer.ok);
    std::string out = peer.text;
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class ZDateFormatterPosixTest : public ::testing::Test {
protected:
    ZScopedEnvironment m_zone{"TZ", "UTC"};
    ZScopedEnvironment m_locale{"LC_ALL", "C"};
};

TEST_F(ZDateFormatterPosixTest, IsTheRegisteredImplementation) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZDateFormatter::kClassName), 1);
    ZRef<ZDateFormatter> formatter = ZDateFormatter::dateFormatter();
    ASSERT_NE(formatter, nullptr);
    EXPECT_STREQ(formatter->className(), "ZDateFormatterPosix");
    EXPECT_NE(ZConformsTo<ZDateFormatterPosix>(formatter.get()), nullptr);
    EXPECT_TRUE(formatter->includesTime());
    EXPECT_EQ(formatter->dateFromString(ZTestString("6/11/94").get()), nullptr);
}

TEST_F(ZDateFormatterPosixTest, PictureLetters) {
    const double morning = kSunday6Nov1994;                          // 08:49:37
    const double afternoon = kSunday6Nov1994 + 5 * 3600;             // 13:49:37
    const double midnight = kSunday6Nov1994 - 8 * 3600 - 44 * 60 - 34;  // 00:05:03
    const double noon = midnight + 12 * 3600;                        // 12:05:03
    struct Case {
        const char* picture;
        double when;
        const char* expected;
    } cases[] = {
        {"d/M/y", morning, "6/11/94"},
        {"dd/MM/yy", morning, "06/11/94"},
        {"ddd, dddd, ddddd", morning, "Sun, Sunday, Sunday"},
        {"MMM MMMM MMMMM", morning, "Nov November November"},
        {"y yy yyy yyyy yyyyy", morning, "94 94 1994 1994 1994"},
        {"y yy", 1117584000.0, "5 05"},  // 1 June 2005
        {"h:mm tt", morning, "8:49 AM"},
        {"hh:mm:ss t", morning, "08:49:37 A"},
        {"H:m:s", midnight, "0:5:3"},
        {"HH:mm:ss", midnight, "00:05:03"},
        {"h tt", midnight, "12 AM"},
        {"h tt", noon, "12 PM"},
        {"hh tt HH", afternoon, "01 PM 13"},
        {"'day' d", morning, "day 6"},
        {"'It''s' h", morning, "It's 8"},
        {"''d''", morning, "'6'"},
        {"'unterminated d", morning, "unterminated d"},
        {"g yyyy", morning, " 1994"},
        {"xez Q", morning, "xez Q"},  // letters without a meaning
        {"yyyy\xE5\xB9\xB4M\xE6\x9C\x88" "d\xE6\x97\xA5", morning, "1994\xE5\xB9\xB4" "11\xE6\x9C\x88" "6\xE6\x97\xA5"},
        // Names are never read again as letters ("November" holds an "m").
        {"MMMM h:mm tt", morning, "November 8:49 AM"},
        {"dddd 'at' HH:mm", morning, "Sunday at 08:49"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.picture, c.when), c.expected) << c.picture;
}

TEST_F(ZDateFormatterPosixTest, WithoutTimeTheTimeLettersStay) {
    EXPECT_EQ(format("dd MMMM", kSunday6Nov1994, false), "06 November");
    EXPECT_EQ(format("dd MMMM", kSunday6Nov1994, false), gnuDate("LC_ALL=C TZ=UTC", kSunday6Nov1994, "%d %B"));
    EXPECT_EQ(format("dd MMMM HH:mm", kSunday6Nov1994, false), "06 November HH:mm");
    EXPECT_EQ(format("HH:mm", kSunday6Nov1994, false), "HH:mm");
    EXPECT_EQ(format("HH:mm", kSunday6Nov1994, true), "08:49");
}

TEST_F(ZDateFormatterPosixTest, UpperCaseYearLettersBecomeLowerCase) {
    ZRef<ZDateFormatter> formatter = ZDateFormatter::dateFormatterWithFormat(ZTestString("YYYY-MM-dd Y hh:mm").get());
    ASSERT_NE(formatter, nullptr);
    ZDateFormatterPosix* posix = ZConformsTo<ZDateFormatterPosix>(formatter.get());
    ASSERT_NE(posix, nullptr);
    EXPECT_EQ(ZTestText(ZRef<ZString>(const_cast<ZString*>(posix->dateFormat()))), "yyyy-MM-dd y hh:mm");
    EXPECT_EQ(ZTestText(formatter->stringFromDate(dateAt(kSunday6Nov1994).get())), "1994-11-06 94 08:49");
}

TEST_F(ZDateFormatterPosixTest, NothingToFormat) {
    ZRef<ZDateFormatter> formatter = ZDateFormatter::dateFormatterWithFormat(ZTestString("d").get());
    ASSERT_NE(formatter, nullptr);
    EXPECT_EQ(formatter->stringFromDate(nullptr), nullptr);
    EXPECT_EQ(formatter->stringFromDate(dateAt(NAN).get()), nullptr);
    EXPECT_EQ(formatter->stringFromDate(ZDate::distantFuture().get()), nullptr);
    formatter->setDateFormat(nullptr);
    EXPECT_EQ(formatter->stringFromDate(dateAt(0).get()), nullptr);
    EXPECT_EQ(ZDateFormatter::dateFormatterWithFormat(nullptr)->stringFromDate(dateAt(0).get()), nullptr);
}

TEST_F(ZDateFormatterPosixTest, FieldsAreLocalTime) {
    ZScopedEnvironment zone("TZ", "Asia/Kolkata");
    EXPECT_EQ(format("d MMM HH:mm", kSunday6Nov1994), "6 Nov 14:19");
}

TEST_F(ZDateFormatterPosixTest, PicturesFromStrftimeFormats) {
    struct Case {
        const char* format;
        const char* ampm;
        const char* picture;
    } cases[] = {
        {"%m/%d/%y", nullptr, "MM/dd/yy"},
        {"%d.%m.%Y", nullptr, "dd.MM.yyyy"},
        {"%H:%M:%S", nullptr, "HH:mm:ss"},
        {"%T", nullptr, "HH:mm:ss"},
        {"%D %R", nullptr, "MM/dd/yy HH:mm"},
        {"%F", nullptr, "yyyy-MM-dd"},
        {"%r", "%I:%M:%S %p", "hh:mm:ss tt"},
        {"%r", "%r", "hh:mm:ss tt"},  // a 12-hour format that names itself
        {"%r", "", "hh:mm:ss tt"},
        {"%l:%M %P", nullptr, "h:mm tt"},
        {"%-d/%-m/%-y %-H:%-M:%-S %-I", nullptr, "d/M/y H:m:s h"},
        {"%e %k %_d", nullptr, "d H d"},
        {"%a %A %b %h %B", nullptr, "ddd dddd MMM MMM MMMM"},
        {"%Ey %OH %Y", nullptr, "yy HH yyyy"},
        {"%e de %B de %Y", nullptr, "d 'de' MMMM 'de' yyyy"},
        {"it's %H o'clock", nullptr, "'it''s' HH 'o''clock'"},
        {"%j %U %Z %z|%%", nullptr, "   |%"},
        {"%Y\xEB\x85\x84 %m\xEC\x9B\x94", nullptr, "yyyy\xEB\x85\x84 MM\xEC\x9B\x94"},
        {"trailing %", nullptr, "'trailing' "},
        {"", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZTestText(ZDateFormatterPosix::pictureFromStrftimeFormat(c.format, c.ampm)), c.picture) << c.format;
    EXPECT_EQ(ZDateFormatterPosix::pictureFromStrftimeFormat(nullptr, nullptr), nullptr);

    // Literal text survives the trip through a picture.
    ZRef<ZString> picture = ZDateFormatterPosix::pictureFromStrftimeFormat("it's %H o'clock, day %j", nullptr);
    ZRef<ZDateFormatter> formatter = ZDateFormatter::dateFormatterWithFormat(picture.get());
    EXPECT_EQ(ZTestText(formatter->stringFromDate(dateAt(kSunday6Nov1994).get())), "it's 08 o'clock, day ");
}

TEST_F(ZDateFormatterPosixTest, DefaultPictureOfTheCLocaleMatchesGNUDate) {
    ZRef<ZDateFormatter> formatter = ZDateFormatter::dateFormatter();
    ASSERT_NE(formatter, nullptr);
    ZDateFormatterPosix* posix = ZConformsTo<ZDateFormatterPosix>(formatter.get());
    ASSERT_NE(posix, nullptr);
    EXPECT_EQ(ZTestText(ZRef<ZString>(const_cast<ZString*>(posix->dateFormat()))), "MM/dd/yy HH:mm:ss");
    for (double when : {kSunday6Nov1994, 0.0, 1700000000.0, -1000000000.0}) {
        EXPECT_EQ(ZTestText(formatter->stringFromDate(dateAt(when).get())), gnuDate("LC_ALL=C TZ=UTC", when, "%x %X"))
            << when;
    }
}

// Locales built for the test with localedef, so that the names and pictures of
// real languages can be compared with GNU date's.
class ZDateFormatterPosixLocaleTest : public ZDateFormatterPosixTest {
protected:
    static void SetUpTestSuite() {
        char directory[] = "/tmp/telvane-locales-XXXXXX";
        if (!mkdtemp(directory))
            return;
        s_directory = directory;
        for (const char* name : {"de_DE", "en_US"}) {
            std::string command = "localedef -i " + std::string(name) + " -f UTF-8 " + s_directory + "/" + name +
                                  ".UTF-8 >/dev/null 2>&1";
            if (!ZRunPeerCommand(command).ok)
                s_directory.clear();
        }
    }
    static void TearDownTestSuite() {
        if (!s_directory.empty())
            ZRunPeerCommand("rm -rf " + s_directory);
    }
    static std::string s_directory;
};
std::string ZDateFormatterPosixLocaleTest::s_directory;

// The formatter's texts in the locale, one a line: the default picture and a
// picture of names for each moment. Made in a child process: glibc's
// newlocale keeps the LOCPATH list it builds, which the leak checker would
// report at exit, and the child leaves through _exit.
std::string formattedInChild(const std::string& directory, const char* locale, const std::vector<double>& moments) {
    int fds[2];
    if (pipe(fds) != 0)
        return "(no pipe)";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setenv("LOCPATH", directory.c_str(), 1);
        setenv("LC_ALL", locale, 1);
        std::string out;
        ZRef<ZDateFormatter> formatter = ZDateFormatter::dateFormatter();
        for (double when : moments) {
            out += (formatter ? ZTestText(formatter->stringFromDate(dateAt(when).get())) : "(no formatter)") + "\n";
            out += format("dddd, d. MMMM yyyy (ddd, MMM)", when) + "\n";
            out += format("hh:mm tt", when) + "\n";
        }
        ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

TEST_F(ZDateFormatterPosixLocaleTest, LocalizedNamesAndPictures) {
    if (s_directory.empty())
        GTEST_SKIP() << "localedef could not build the test locales";
    const std::vector<double> moments = {kSunday6Nov1994, kSunday6Nov1994 + 5 * 3600, 1700000000.0};
    for (const char* locale : {"de_DE.UTF-8", "en_US.UTF-8"}) {
        const std::string environment = "LOCPATH=" + s_directory + " LC_ALL=" + locale + " TZ=UTC";
        std::string expected;
        for (double when : moments) {
            expected += gnuDate(environment, when, "%x %X") + "\n";
            expected += gnuDate(environment, when, "%A, %-d. %B %Y (%a, %b)") + "\n";
            expected += gnuDate(environment, when, "%I:%M %p") + "\n";
        }
        EXPECT_EQ(formattedInChild(s_directory, locale, moments), expected) << locale;
    }
}

}  // namespace
