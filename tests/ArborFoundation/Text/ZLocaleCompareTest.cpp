#include "ArborFoundation/Text/ZLocaleCompare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ArborFoundation/Text/ZString.h"

namespace {

int compare(std::u16string_view a, std::u16string_view b, uint32_t options = 0) {
    return ZLocaleCompareCharacters(a.data(), a.size(), options, b.data(), b.size());
}

// The test program runs with LANG=C.UTF-8; a developer's LC_ALL or
// LC_COLLATE naming another locale would change the collation.
bool isCodePointCollation() {
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = getenv(var);
        if (v && *v)
            return strcmp(v, "C") == 0 || strcmp(v, "POSIX") == 0 || strncmp(v, "C.", 2) == 0;
    }
    return true;
}

TEST(ZLocaleCompareTest, CodePointOrderInTheCLocales) {
    if (!isCodePointCollation())
        GTEST_SKIP() << "the environment names another collation";
    struct Case {
        std::u16string a;
        std::u16string b;
        uint32_t options;
        int expected;
    };
    const Case cases[] = {
        {u"", u"", 0, 0},
        {u"abc", u"abc", 0, 0},
        {u"B", u"a", 0, -1},
        {u"a", u"B", kZCaseInsensitiveSearch, -1},
        {u"abc", u"ABC", kZCaseInsensitiveSearch, 0},
        {u"\u00E9", u"\u00C9", 0, 1},
        {u"\u00E9", u"\u00C9", kZCaseInsensitiveSearch, 0},
        {u"\u0416", u"\u0436", kZCaseInsensitiveSearch, 0},
        {u"ab", u"abc", 0, -1},
        {u"", u"a", 0, -1},
        // Code points, not units: U+1F600 sorts after U+FFFF although its
        // first unit (D83D) is smaller.
        {u"\xD83D\xDE00", u"\uFFFF", 0, 1},
        {u"\xD801\xDC00", u"\xD801\xDC28", kZCaseInsensitiveSearch, 0},  // Deseret letters
        // Zero units are compared like any other.
        {std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), 0, -1},
        {std::u16string(u"a\0", 2), u"a", 0, 1},
        {u"a", u"b", 0x100, -1},  // unknown option bits are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        EXPECT_EQ(compare(c.a, c.b, c.options), c.expected);
        EXPECT_EQ(compare(c.b, c.a, c.options), -c.expected);
        bool isEqual = c.expected == 0;
        if (c.a.size() == c.b.size()) {
            EXPECT_EQ(ZLocaleCharactersEqual(c.a.data(), c.b.data(), c.a.size(), c.options), isEqual);
        }
    }
    EXPECT_EQ(ZLocaleCompareCharacters(nullptr, 1, 0, u"a", 1), 1) << "a failed comparison answers 1";
}

TEST(ZLocaleCompareTest, CaseMappingIsUnitByUnit) {
    std::u16string text = u"aZ\u00E9\u00C9\u0436\xD83D\xDE00\u00DF1";
    std::u16string upper = text;
    std::u16string lower = text;
    EXPECT_EQ(ZLocaleUppercaseCharacters(upper.data(), upper.size()), text.size());
    EXPECT_EQ(ZLocaleLowercaseCharacters(lower.data(), lower.size()), text.size());
    EXPECT_EQ(upper, u"AZ\u00C9\u00C9\u0416\xD83D\xDE00\u00DF1");  // sharp s has no one-unit capital here
    EXPECT_EQ(lower, u"az\u00E9\u00E9\u0436\xD83D\xDE00\u00DF1");
}

// Builds an en_US.UTF-8 locale into a scratch folder; empty when the tools
// or locale sources are missing.
std::string buildEnglishLocale() {
    char dir[] = "/tmp/zlocaletest-XXXXXX";
    if (!mkdtemp(dir))
        return "";
    std::string command = std::string("localedef -i en_US -f UTF-8 ") + dir + "/en_US.UTF-8 >/dev/null 2>&1";
    if (system(command.c_str()) != 0)
        return "";
    return dir;
}

// Runs in a fresh copy of the test program (the collation is chosen once
// per process): exits 0 when the linguistic collation is in use, else with
// the number of the first check that failed.
[[noreturn]] void checkLinguisticCollation() {
    int check = 0;
    auto expect = [&check](bool isOK) {
        ++check;
        if (!isOK)
            _exit(check);
    };
    expect(compare(u"a", u"B") == -1);  // code point order would say 1
    expect(compare(u"B", u"a") == 1);
    expect(compare(u"a", u"A") != 0);
    expect(compare(u"a", u"A", kZCaseInsensitiveSearch) == 0);
    expect(compare(u"\u00E9", u"f") == -1);  // code point order would say 1
    expect(compare(u"co-op", u"coop") != 0);
    expect(compare(std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3)) == -1);
    expect(compare(std::u16string(u"a\0", 2), u"a") == 1);
    expect(ZLocaleCharactersEqual(u"Ab", u"aB", 2, kZCaseInsensitiveSearch));
    expect(!ZLocaleCharactersEqual(u"ab", u"ac", 2, kZCaseInsensitiveSearch));
    // The string operations on top of it.
    ZRef<ZString> text = ZString::stringWithUTF8String("Caf\xC3\xA9 au lait");
    ZRef<ZString> target = ZString::stringWithUTF8String("CAF\xC3\x89");
    expect(text->rangeOfStringWithOptions(target.get(), kZCaseInsensitiveSearch) == ZRange{0, 4});
    expect(ZString::stringWithUTF8String("apple")->compare(ZString::stringWithUTF8String("Banana").get()) == -1);
    _exit(0);
}

TEST(ZLocaleCompareTest, OtherLocalesCollateWithTheCLibrary) {
    std::string dir = buildEnglishLocale();
    if (dir.empty())
        GTEST_SKIP() << "localedef or the en_US sources are missing";
    // A new process sees the variables from its start.
    std::string oldLocPath = getenv("LOCPATH") ? getenv("LOCPATH") : "";
    std::string oldAll = getenv("LC_ALL") ? getenv("LC_ALL") : "";
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    std::string oldStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkLinguisticCollation(), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, oldStyle);
    if (oldLocPath.empty())
        unsetenv("LOCPATH");
    else
        setenv("LOCPATH", oldLocPath.c_str(), 1);
    if (oldAll.empty())
        unsetenv("LC_ALL");
    else
        setenv("LC_ALL", oldAll.c_str(), 1);
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

}  // namespace
