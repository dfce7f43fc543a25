#include "Platform/Locale/ZLocalePosix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

// The four variables the languages come from, set for one case.
struct Environment {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
};

class LanguageEnvironment {
public:
    explicit LanguageEnvironment(const Environment& e)
        : m_language("LANGUAGE", e.language),
          m_lcAll("LC_ALL", e.lcAll),
          m_lcMessages("LC_MESSAGES", e.lcMessages),
          m_lang("LANG", e.lang) {}

private:
    ZScopedEnvironment m_language, m_lcAll, m_lcMessages, m_lang;
};

TEST(ZLocalePosixTest, IsTheRegisteredImplementation) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    EXPECT_EQ(registry->implementationCount(true, ZLocale::kClassName), 1);
    ZRef<ZLocale> locale = ZLocale::create();
    ASSERT_NE(locale, nullptr);
    EXPECT_STREQ(locale->className(), "ZLocalePosix");
    EXPECT_NE(ZConformsTo<ZLocalePosix>(locale.get()), nullptr);
}

TEST(ZLocalePosixTest, LanguagesComeFromTheEnvironment) {
    struct Case {
        Environment environment;
        const char* first;  // preferredUILanguage
        const char* code;   // preferredLanguageCode
        size_t count;       // languages in the list
    } cases[] = {
        {{nullptr, nullptr, nullptr, "en_US.UTF-8"}, "en-US", "en", 1},
        {{nullptr, nullptr, nullptr, "sv"}, "sv", "sv", 1},
        {{nullptr, nullptr, nullptr, "EN_us"}, "EN-us", "en", 1},
        {{nullptr, nullptr, nullptr, "pt_BR.ISO-8859-1@euro"}, "pt-BR", "pt", 1},
        {{"fr_CA:de:fr_CA", nullptr, nullptr, "en_US.UTF-8"}, "fr-CA", "fr", 3},
        {{"fr_CA", nullptr, nullptr, "C.UTF-8"}, "(null)", "en", 0},  // LANGUAGE is ignored under C
        {{nullptr, "de_DE.UTF-8", "it_IT", "en_US.UTF-8"}, "de-DE", "de", 1},
        {{nullptr, nullptr, "it_IT", "en_US.UTF-8"}, "it-IT", "it", 1},
        {{nullptr, "", "", "ja_JP.UTF-8"}, "ja-JP", "ja", 1},  // empty values count as unset
        {{nullptr, nullptr, nullptr, "POSIX"}, "(null)", "en", 0},
        {{nullptr, nullptr, nullptr, nullptr}, "(null)", "en", 0},
        {{"::", nullptr, nullptr, "nl_NL"}, "nl-NL", "nl", 1},
        {{nullptr, nullptr, nullptr, "../../etc/passwd"}, "(null)", "en", 0},
        {{nullptr, nullptr, nullptr, "_"}, "(null)", "en", 0},
    };
    for (const Case& c : cases) {
        LanguageEnvironment environment(c.environment);
        ZRef<ZLocale> locale = ZLocale::create();
        ASSERT_NE(locale, nullptr);
        EXPECT_EQ(ZTestText(locale->preferredUILanguage()), c.first) << c.first;
        EXPECT_EQ(ZTestText(locale->preferredLanguageCode()), c.code) << c.first;
        EXPECT_EQ(ZTestText(ZLocale::preferredLanguage()), c.code) << c.first;
        ZRef<ZArray> all = ZLocalePosix::preferredUILanguages();
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(all->count(), c.count) << c.first;
    }
}

TEST(ZLocalePosixTest, TheListIsLogged) {
    LanguageEnvironment environment({"de_AT:de", nullptr, nullptr, "en_GB.UTF-8"});
    ZDebugCapture capture;
    EXPECT_EQ(ZTestText(ZLocale::create()->preferredUILanguage()), "de-AT");
    std::string logged = capture.text();
    EXPECT_NE(logged.find("preferred UI languages: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("en-GB"), std::string::npos) << logged;
}

}  // namespace
