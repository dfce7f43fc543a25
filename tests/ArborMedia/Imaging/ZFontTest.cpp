#include "ArborMedia/Imaging/ZFont.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Imaging/ZTestFont.h"
#include "Support/ZTestStrings.h"

Z_DEFINE_CLASS_NAME(ZTestFont);
// The program's one font back end.
Z_REGISTER_IMPLEMENTATION(ZTestFont, ZFont, &ZTestFont::create, 0);

namespace {

TEST(ZFontTest, FactoriesInitialiseTheRegisteredBackEnd) {
    struct Case {
        ZRef<ZFont> font;
        const char* name;
        float size;
        int32_t style;
        bool hasFixedAdvance;
    };
    ZRef<ZFont> fixed = ZFont::fontWithNameAndStyle(ZTestString("Mono").get(), 10, kZFontStyleItalic, true);
    const Case cases[] = {
        {ZFont::fontWithName(ZTestString("Serif").get(), 12), "Serif", 12, kZFontStyleRegular, false},
        {fixed, "Mono", 10, kZFontStyleItalic, true},
        {ZFont::systemFontOfSize(9), "System", 9, kZFontStyleRegular, false},
        {ZFont::boldSystemFontOfSize(10), "System Bold", 10, kZFontStyleBold, false},
        // A copy keeps name, style and the fixed-advance flag at the new size.
        {ZFont::fontWithFont(fixed.get(), 20), "Mono", 20, kZFontStyleItalic, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.font) << c.name;
        EXPECT_STREQ(c.font->className(), "ZTestFont");
        EXPECT_EQ(ZTestText(c.font->name()), c.name);
        EXPECT_EQ(c.font->size(), c.size);
        EXPECT_EQ(c.font->style(), c.style);
        EXPECT_EQ(c.font->hasFixedAdvance(), c.hasFixedAdvance);
    }
    // Refused initialisers and missing fonts give no font.
    EXPECT_FALSE(ZFont::fontWithName(nullptr, 12));
    EXPECT_FALSE(ZFont::fontWithFont(nullptr, 12));
    // Without native fonts a handle is refused.
    EXPECT_FALSE(ZFont::fontWithNativeHandle(0x1234, 12));
    EXPECT_EQ(fixed->nativeHandle(), 0u);
}

TEST(ZFontTest, EqualityAndHash) {
    ZRef<ZFont> regular = ZFont::fontWithNameAndStyle(ZTestString("Sans").get(), 12, kZFontStyleRegular, false);
    ZRef<ZFont> bold = ZFont::fontWithNameAndStyle(ZTestString("Sans").get(), 12, kZFontStyleBold, false);
    ZRef<ZFont> larger = ZFont::fontWithName(ZTestString("Sans").get(), 12.5);
    ZRef<ZFont> other = ZFont::fontWithName(ZTestString("Serif").get(), 12);
    // The style is not compared, but it is hashed.
    EXPECT_TRUE(regular->isEqual(bold.get()));
    EXPECT_NE(regular->hash(), bold->hash());
    EXPECT_EQ(regular->hash(), ZTestString("Sans")->hash() ^ 1200u);
    EXPECT_FALSE(regular->isEqual(larger.get()));
    EXPECT_FALSE(regular->isEqual(other.get()));
    EXPECT_FALSE(regular->isEqual(ZTestString("Sans").get()));
    // Sizes without an unsigned value hash without undefined conversions.
    EXPECT_EQ(ZFont::fontWithName(ZTestString("Sans").get(), -3)->hash(), ZTestString("Sans")->hash());
    EXPECT_EQ(ZFont::fontWithName(ZTestString("Sans").get(), 1e30)->hash(), ZTestString("Sans")->hash() ^ UINT64_MAX);

    regular->setName(ZTestString("Renamed").get());
    EXPECT_EQ(ZTestText(regular->name()), "Renamed");
}

TEST(ZFontTest, RegisteredBackEndIsFound) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZFont::kClassName), 1);
}

}  // namespace
