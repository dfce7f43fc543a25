// ZFontFreeType: the font back end, registered as the implementation of
// "ZFont". fontconfig finds the face for the family and style ("Arial"
// resolves to its metric-compatible substitute, Liberation Sans) and
// FreeType reads its metrics: ascent and descent are the OS/2 table's
// winAscent and winDescent times the size over unitsPerEm (the cell metrics
// text layout on the desktop uses), the cap height 0.7 times the ascent.
//
// Naming: for the styles 0 to 3 every font is "Arial" in that style, whatever
// name was asked for; any other style value takes the asked-for name as its
// family, in the regular style.
//
// Threads: immutable once made; any thread may read it and its metrics.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborMedia/Imaging/ZFont.h"

struct FT_FaceRec_;

class ZFontFreeType : public ZFont {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: an uninitialised font.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // kZErrFail for a null name, a size that is not a positive finite number,
    // or when no face can be found or read.
    ZResult initWithName(const ZString* name, double size, int32_t style, bool hasFixedAdvance) override;
    // "System" and "System Bold".
    ZRef<ZString> systemFontName() const override;
    ZRef<ZString> boldSystemFontName() const override;
    float descent() const override;
    float ascent() const override;
    float capHeight() const override;

    // The family asked of fontconfig, UTF-8 ("Arial" for styles 0 to 3).
    const std::string& family() const { return m_family; }
    // The face fontconfig chose: its file and the face's index in it.
    const std::string& filePath() const { return m_filePath; }
    int faceIndex() const { return m_faceIndex; }
    // The glyph's ABC widths in pixels from its outline bounds (unhinted):
    // leading bearing, outline width, and the rest of the advance. False
    // (and zeros) when the face has no glyph for it.
    bool glyphMetrics(ZChar character, double& a, double& b, double& c) const;

protected:
    ZFontFreeType() = default;
    ~ZFontFreeType() override;

private:
    std::string m_family;           // asked of fontconfig
    std::string m_filePath;         // the matched face's file
    int m_faceIndex = 0;            // the face within that file
    FT_FaceRec_* m_face = nullptr;  // open for glyph metrics; used under ZCairoInitializer::withFreeType
    float m_descent = 0;
    float m_ascent = 0;
    float m_capHeight = 0;
};
