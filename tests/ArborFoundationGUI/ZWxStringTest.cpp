#include "ArborFoundationGUI/ZWxString.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZWxStringTest, ConvertsBothWaysAsWxWidgetsReadsUTF8) {
    const char* cases[] = {"", "hello", "grüße", "日本語", "emoji 😀 end", "𝄞𝄞"};
    for (const char* utf8 : cases) {
        SCOPED_TRACE(utf8);
        ZRef<ZString> string = ZString::stringWithUTF8String(utf8);
        ASSERT_TRUE(string);
        const wxString converted = ZWxStringFromString(string.get());
        EXPECT_TRUE(converted == wxString::FromUTF8(utf8));
        EXPECT_EQ(std::string(converted.ToUTF8().data()), utf8);
        ZRef<ZString> back = ZStringFromWxString(converted);
        ASSERT_TRUE(back);
        EXPECT_EQ(ZTestUnits(back.get()), ZTestUnits(string.get()));
    }
    EXPECT_TRUE(ZWxStringFromString(nullptr).empty());
}

TEST(ZWxStringTest, UnitsThatAreNoCharacterBecomeReplacements) {
    // Unpaired surrogates: alone, at the end, and in the wrong order.
    const char16_t units[] = {u'A', 0xD800, u'B', 0xDC00, 0xDC00, 0xD800, 0xD83D};
    ZRef<ZString> string = ZString::stringWithCharacters(units, std::size(units));
    const wxString converted = ZWxStringFromString(string.get());
    EXPECT_TRUE(converted == wxString(L"A\uFFFDB\uFFFD\uFFFD\uFFFD\uFFFD"));
    EXPECT_FALSE(converted.ToUTF8().length() == 0);  // survives wxWidgets' UTF-8 conversion

    // A wide character outside Unicode, coming the other way.
    wxString outside = L"x";
    outside += wxUniChar(0x110000u);
    EXPECT_EQ(ZTestUnits(ZStringFromWxString(outside).get()), u"x\uFFFD");
}

TEST(ZWxStringTest, WxStringEndsAtItsFirstNul) {
    const wxString text(L"ab\0cd", 5);
    ASSERT_EQ(text.length(), 5u);
    EXPECT_EQ(ZTestUnits(ZStringFromWxString(text).get()), u"ab");
    EXPECT_EQ(ZTestUnits(ZStringFromWxString(wxString()).get()), u"");
}

TEST(ZWxStringTest, CStringsGoThroughTheCLibraryEncoding) {
    EXPECT_TRUE(ZWxStringFromCString("plain text") == wxString(L"plain text"));
    EXPECT_TRUE(ZWxStringFromCString("").empty());
    EXPECT_TRUE(ZWxStringFromCString(nullptr).empty());

    // Under a UTF-8 locale the C library's encoding is UTF-8.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        EXPECT_TRUE(ZWxStringFromCString("grüße") == wxString::FromUTF8("grüße"));
        std::setlocale(LC_CTYPE, previous.c_str());
    }
}

TEST(ZWxStringTest, LocalizedTextComesFromTheSharedLocalizer) {
    EXPECT_TRUE(ZLocalizedWxString(nullptr, "comment").empty());
    EXPECT_TRUE(ZLocalizedWxString("GUI bridge: untranslated key", nullptr) == wxString(L"GUI bridge: untranslated key"));

    // A table with one translation, UTF-16 little-endian with its mark.
    const std::u16string table = u"\uFEFF\"GUI bridge: greeting\" = \"Grüß dich 😀\";\n";
    ZRef<ZData> data = ZData::dataWithBytes(table.data(), table.size() * sizeof(char16_t));
    ZRef<ZGenericLocalizer> localizer = ZGenericLocalizer::sharedLocalizer();
    ASSERT_TRUE(localizer);
    ASSERT_EQ(localizer->loadFromData(data.get()), kZOK);
    EXPECT_TRUE(ZLocalizedWxString("GUI bridge: greeting", "[Test] a note") == wxString::FromUTF8("Grüß dich 😀"));
    EXPECT_TRUE(ZLocalizedWxString("GUI bridge: untranslated key", nullptr) == wxString(L"GUI bridge: untranslated key"));
}

}  // namespace
