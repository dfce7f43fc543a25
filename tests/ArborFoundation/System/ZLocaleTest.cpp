#include "ArborFoundation/System/ZLocale.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "ArborFoundation/Text/ZString.h"

namespace {

// A locale whose preferred language is given.
class FixedLocale final : public ZLocale {
public:
    static ZRef<FixedLocale> make(const char* language) {
        return ZRef<FixedLocale>(new FixedLocale(language));
    }
    ZRef<ZString> preferredUILanguage() const override {
        return m_language ? ZString::stringWithUTF8String(m_language) : nullptr;
    }

private:
    explicit FixedLocale(const char* language) : m_language(language) {}
    const char* m_language;
};

TEST(ZLocaleTest, LanguageCodeIsTheFirstPartInLowerCase) {
    struct Case {
        const char* language;
        const char* code;
    } cases[] = {
        {"en-US", "en"}, {"DE-de", "de"}, {"sv", "sv"}, {"ZH-Hant-TW", "zh"},
        {nullptr, "en"}, {"", "en"},      {"-US", "en"},
    };
    for (const Case& c : cases) {
        ZRef<ZString> code = FixedLocale::make(c.language)->preferredLanguageCode();
        ASSERT_NE(code, nullptr);
        EXPECT_STREQ(code->UTF8String(), c.code) << (c.language ? c.language : "(none)");
    }
}

TEST(ZLocaleTest, TheRegisteredLocaleIsUsed) {
    ZRef<ZLocale> locale = ZLocale::create();
    ASSERT_NE(locale, nullptr);
    EXPECT_NE(ZLocale::create().get(), locale.get());  // made anew for each use
    ZRef<ZString> language = ZLocale::preferredLanguage();
    ASSERT_NE(language, nullptr);
    ZRef<ZString> code = locale->preferredLanguageCode();
    EXPECT_TRUE(language->isEqual(code.get()));
}

}  // namespace
