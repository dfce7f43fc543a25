#include "PlatformBackends/ArborMedia/Graphics/ZFontFreeType.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "PlatformBackends/ArborMedia/Graphics/ZCairoInitializer.h"

Z_DEFINE_CLASS_NAME(ZFontFreeType);
Z_REGISTER_IMPLEMENTATION(ZFontFreeType, ZFont, &ZFontFreeType::create, 1);

namespace {

// The file and face index fontconfig picks for the family and style; false
// when it picks nothing.
bool matchFace(const std::string& family, int32_t style, std::string& path, int& index) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & kZFontStyleBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & kZFontStyleItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8* file = nullptr;
    bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (found) {
        path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
    }
    FcPatternDestroy(match);
    return found;
}

}  // namespace

ZRef<ZObject> ZFontFreeType::create() {
    if (!ZCairoInitializer::shared())
        return {};
    return ZRef<ZObject>(new (std::nothrow) ZFontFreeType());
}

ZFontFreeType::~ZFontFreeType() {
    if (!m_face)
        return;
    FT_Face face = m_face;
    ZRef<ZCairoInitializer> graphics = ZCairoInitializer::shared();
    if (graphics)
        graphics->withFreeType([face](FT_Library) { FT_Done_Face(face); });
}

void* ZFontFreeType::conformsTo(ZClassName name) { return ZConformsToChain<ZFontFreeType, ZFont>(this, name); }

ZResult ZFontFreeType::initWithName(const ZString* name, double size, int32_t style, bool hasFixedAdvance) {
    (void)hasFixedAdvance;  // text is always measured by the face
    if (!name || !std::isfinite(size) || size <= 0 || m_face)
        return ZCheckResult(kZErrFail);
    m_size = static_cast<float>(size);
    if (style >= kZFontStyleRegular && style <= kZFontStyleBoldItalic) {
        m_family = "Arial";
        m_style = style;
    } else {
        const char* utf8 = name->UTF8String();
        m_family = utf8 ? utf8 : "";
        m_style = kZFontStyleRegular;
    }
    ZRef<ZString> stored = ZString::stringWithUTF8String(m_family.c_str());
    if (!stored)
        return ZCheckResult(kZErrFail);
    setName(stored.get());
    if (!matchFace(m_family, m_style, m_filePath, m_faceIndex))
        return ZCheckResult(kZErrFail);

    ZRef<ZCairoInitializer> graphics = ZCairoInitializer::shared();
    if (!graphics)
        return ZCheckResult(kZErrFail);
    bool isRead = false;
    graphics->withFreeType([&](FT_Library library) {
        FT_Face face = nullptr;
        if (FT_New_Face(library, m_filePath.c_str(), m_faceIndex, &face) != 0)
            return;
        if (face->units_per_EM == 0) {
            FT_Done_Face(face);
            return;
        }
        // The OS/2 table's Windows metrics; fonts without one fall back on
        // the horizontal header's.
        double ascent = face->ascender;
        double descent = -face->descender;
        if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
            os2 && os2->version != 0xFFFF) {
            ascent = os2->usWinAscent;
            descent = os2->usWinDescent;
        }
        const double scale = static_cast<double>(m_size) / face->units_per_EM;
        m_ascent = static_cast<float>(ascent * scale);
        m_descent = static_cast<float>(descent * scale);
        m_capHeight = 0.7f * m_ascent;
        m_face = face;
        isRead = true;
    });
    return isRead ? ZResult(kZOK) : ZCheckResult(kZErrFail);
}

ZRef<ZString> ZFontFreeType::systemFontName() const { return ZString::constant("System"); }

ZRef<ZString> ZFontFreeType::boldSystemFontName() const { return ZString::constant("System Bold"); }

float ZFontFreeType::descent() const { return m_descent; }

float ZFontFreeType::ascent() const { return m_ascent; }

float ZFontFreeType::capHeight() const { return m_capHeight; }

bool ZFontFreeType::glyphMetrics(ZChar character, double& a, double& b, double& c) const {
    a = b = c = 0;
    ZRef<ZCairoInitializer> graphics = ZCairoInitializer::shared();
    if (!m_face || !graphics)
        return false;
    bool found = false;
    graphics->withFreeType([&](FT_Library) {
        const FT_UInt glyph = FT_Get_Char_Index(m_face, character);
        if (glyph == 0 || FT_Load_Glyph(m_face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
            return;
        // Unscaled: the metrics are in font units.
        const FT_Glyph_Metrics& metrics = m_face->glyph->metrics;
        const double scale = static_cast<double>(m_size) / m_face->units_per_EM;
        a = static_cast<double>(metrics.horiBearingX) * scale;
        b = static_cast<double>(metrics.width) * scale;
        c = static_cast<double>(metrics.horiAdvance - metrics.horiBearingX - metrics.width) * scale;
        found = true;
    });
    return found;
}
