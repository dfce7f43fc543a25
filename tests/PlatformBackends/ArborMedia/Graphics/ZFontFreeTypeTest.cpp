#include "PlatformBackends/ArborMedia/Graphics/ZFontFreeType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/MBitmapDrawing.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "Support/ZPeerCommand.h"

namespace {

ZRef<ZString> str(const char* s) { return ZString::stringWithUTF8String(s); }

std::string nameOf(ZFont& font) {
    ZRef<ZString> name = font.name();
    return name ? name->UTF8String() : "";
}

// What fontTools reads from the file: the em, the Windows metrics, and per
// code point the hmtx advance and the glyf x bounds.
struct FontTables {
    double unitsPerEm = 0, winAscent = 0, winDescent = 0;
    struct Glyph {
        double advance, xMin, xMax;
    };
    std::vector<Glyph> glyphs;
};

bool readTables(const std::string& file, const std::u16string& text, FontTables& tables) {
    const char* source = getenv("TELVANE_SOURCE_DIR");
    std::string command = "/usr/bin/python3 " + std::string(source ? source : ".") +
                          "/tests/PlatformBackends/ArborMedia/Graphics/font_peer.py '" + file + "'";
    for (char16_t c : text)
        command += " " + std::to_string(static_cast<int>(c));
    const ZPeerOutput out = ZRunPeerCommand(command);
    if (!out.ok)
        return false;
    std::istringstream in(out.text);
    in >> tables.unitsPerEm >> tables.winAscent >> tables.winDescent;
    for (size_t i = 0; i < text.size(); ++i) {
        FontTables::Glyph g{};
        in >> g.advance >> g.xMin >> g.xMax;
        tables.glyphs.push_back(g);
    }
    return static_cast<bool>(in);
}

TEST(ZFontFreeTypeTest, NamingEqualityAndHash) {
    ZRef<ZFont> system = ZFont::fontWithName(str("System").get(), 12);
    ASSERT_TRUE(system);
    EXPECT_TRUE(ZConformsTo<ZFontFreeType>(system));
    EXPECT_EQ(nameOf(*system), "Arial");
    EXPECT_EQ(system->size(), 12);
    EXPECT_EQ(system->style(), kZFontStyleRegular);

    ZRef<ZFont> bold = ZFont::boldSystemFontOfSize(10);
    ASSERT_TRUE(bold);
    EXPECT_EQ(nameOf(*bold), "Arial");
    EXPECT_EQ(bold->style(), kZFontStyleBold);
    EXPECT_EQ(bold->size(), 10);

    // A style outside 0 to 3 takes the asked-for family, regular.
    ZRef<ZFont> named = ZFont::fontWithNameAndStyle(str("System").get(), 12, 7, false);
    ASSERT_TRUE(named);
    EXPECT_EQ(nameOf(*named), "System");
    EXPECT_EQ(named->style(), kZFontStyleRegular);

    EXPECT_FALSE(ZFont::fontWithNativeHandle(1234, 12));
    ZRef<ZFont> again = ZFont::fontWithFont(bold.get(), 20);
    ASSERT_TRUE(again);
    EXPECT_EQ(nameOf(*again), "Arial");
    EXPECT_EQ(again->size(), 20);
    EXPECT_EQ(again->style(), kZFontStyleBold);

    // The style is not compared, but it is hashed.
    ZRef<ZFont> regular12 = ZFont::fontWithNameAndStyle(str("Arial").get(), 12, kZFontStyleRegular, false);
    ZRef<ZFont> bold12 = ZFont::fontWithNameAndStyle(str("Arial").get(), 12, kZFontStyleBold, false);
    EXPECT_TRUE(regular12->isEqual(bold12.get()));
    EXPECT_NE(regular12->hash(), bold12->hash());
    EXPECT_FALSE(regular12->isEqual(again.get()));

    // Sizes and names no face can have are refused.
    EXPECT_FALSE(ZFont::fontWithName(nullptr, 12));
    for (double size : {0.0, -3.0, std::nan(""), double(INFINITY)})
        EXPECT_FALSE(ZFont::fontWithName(str("Arial").get(), size)) << size;
}

TEST(ZFontFreeTypeTest, MetricsMatchTheFontFile) {
    const std::u16string sample = u"AWgjt1.";
    for (int32_t style : {kZFontStyleRegular, kZFontStyleBold}) {
        const ZPeerOutput match =
            ZRunPeerCommand(style == kZFontStyleBold ? "fc-match -f '%{file}' 'Arial:bold'" : "fc-match -f '%{file}' Arial");
        ASSERT_TRUE(match.ok);
        FontTables tables;
        ASSERT_TRUE(readTables(match.text, sample, tables)) << match.text;
        if (style == kZFontStyleRegular) {
            EXPECT_EQ(tables.unitsPerEm, 2048);
            EXPECT_EQ(tables.winAscent, 1854);
            EXPECT_EQ(tables.winDescent, 434);
        }
        for (double size : {9.0, 12.5, 24.0, 72.0}) {
            SCOPED_TRACE("style " + std::to_string(style) + " size " + std::to_string(size));
            ZRef<ZFont> font = ZFont::fontWithNameAndStyle(str("Arial").get(), size, style, false);
            ASSERT_TRUE(font);
            ZFontFreeType* face = ZConformsTo<ZFontFreeType>(font);
            ASSERT_TRUE(face);
            EXPECT_EQ(face->filePath(), match.text);
            const double scale = size / tables.unitsPerEm;
            EXPECT_NEAR(font->ascent(), tables.winAscent * scale, 1e-4);
            EXPECT_NEAR(font->descent(), tables.winDescent * scale, 1e-4);
            EXPECT_FLOAT_EQ(font->capHeight(), 0.7f * font->ascent());

            // Advances as laid out, unhinted; a space is measured as "t".
            ZRef<ZBitmap> bitmap = ZBitmap::platformBitmap(kZBitmapFormatBGRA32, nullptr);
            MBitmapDrawing* drawing = ZConformsTo<MBitmapDrawing>(bitmap);
            ASSERT_TRUE(drawing);
            std::vector<double> advances;
            ZRef<ZString> text = ZString::stringWithCharacters(reinterpret_cast<const ZChar*>(sample.data()), sample.size());
            drawing->characterAdvances(text.get(), font.get(), advances);
            ASSERT_EQ(advances.size(), sample.size());
            for (size_t i = 0; i < sample.size(); ++i)
                EXPECT_NEAR(advances[i], tables.glyphs[i].advance * scale, 0.5) << "unit " << i;
            std::vector<double> spaced;
            drawing->characterAdvances(str(" t").get(), font.get(), spaced);
            ASSERT_EQ(spaced.size(), 2u);
            EXPECT_EQ(spaced[0], spaced[1]);

            // ABC widths from the outline bounds.
            for (size_t i = 0; i < sample.size(); ++i) {
                double a = -1, b = -1, c = -1;
                drawing->glyphMetrics(static_cast<ZChar>(sample[i]), font.get(), a, b, c);
                const FontTables::Glyph& g = tables.glyphs[i];
                EXPECT_NEAR(a, g.xMin * scale, 1e-6) << "unit " << i;
                EXPECT_NEAR(b, (g.xMax - g.xMin) * scale, 1e-6) << "unit " << i;
                EXPECT_NEAR(c, (g.advance - g.xMax) * scale, 1e-6) << "unit " << i;
            }
        }
    }
}

}  // namespace
