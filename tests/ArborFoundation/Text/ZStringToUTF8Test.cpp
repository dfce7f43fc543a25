#include "ArborFoundation/Text/ZStringToUTF8.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Text/ZString.h"

namespace {

ZRef<ZString> unitsString(const std::u16string& units) {
    return ZString::stringWithCharacters(units.data(), units.size());
}

TEST(ZStringToUTF8Test, EncodesTheTextAndStandsInForNone) {
    struct Case {
        const char* what;
        ZRef<ZString> text;
        std::string expected;
        std::string expectedWithStandIn;
    };
    const Case cases[] = {
        {"no string", nullptr, "", "(null)"},
        {"empty", unitsString(u""), "", ""},
        {"ASCII", unitsString(u"plain text"), "plain text", "plain text"},
        // Two-, three- and four-byte forms (the last from a surrogate pair).
        {"non-ASCII", unitsString(u"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone surrogate", unitsString(u"a\xD800z"), "", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZStringToUTF8(c.text.get()), c.expected);
        EXPECT_EQ(ZStringToUTF8(c.text.get(), "(null)"), c.expectedWithStandIn);
        EXPECT_EQ(ZStringToUTF8(c.text, "(null)"), c.expectedWithStandIn);  // through the holder
    }
    EXPECT_EQ(ZStringToUTF8(nullptr, nullptr), "");
}

TEST(ZStringToUTF8Test, CopiesTheTextOutOfAStringThatChangesLater) {
    ZRef<ZMutableString> text = ZMutableString::stringWithUTF8String("before");
    ASSERT_TRUE(text);
    const std::string copy = ZStringToUTF8(text);
    text->appendString(ZString::constant(" and after").get());
    EXPECT_EQ(copy, "before");
    EXPECT_EQ(ZStringToUTF8(text), "before and after");
}

}  // namespace
