// A font back end for tests: it keeps what it is given and answers fixed
// metrics (ascent 0.8 and descent 0.2 of the size). A fixed-advance font
// measures 0.5 of the size per character with a line height of 1.5 sizes.
#pragma once

#include <new>

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZFont.h"

class ZTestFont : public ZFont {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new (std::nothrow) ZTestFont()); }
    // A font made directly, not through the registry.
    static ZRef<ZTestFont> font(const char* name, double size, bool hasFixedAdvance) {
        ZRef<ZTestFont> font(new ZTestFont());
        (void)font->initWithName(ZString::stringWithUTF8String(name).get(), size, 0, hasFixedAdvance);  // never fails for a name
        return font;
    }

    ZResult initWithName(const ZString* name, double size, int32_t style, bool hasFixedAdvance) override {
        if (!name)
            return kZErrFail;
        setName(name);
        m_size = static_cast<float>(size);
        m_style = style;
        m_hasFixedAdvance = hasFixedAdvance;
        m_advance = hasFixedAdvance ? size / 2 : 0;
        m_lineHeight = hasFixedAdvance ? size * 1.5 : 0;
        return kZOK;
    }
    ZRef<ZString> systemFontName() const override { return ZString::constant("System"); }
    ZRef<ZString> boldSystemFontName() const override { return ZString::constant("System Bold"); }
    float descent() const override { return m_size * 0.2f; }
    float ascent() const override { return m_size * 0.8f; }
    float capHeight() const override { return ascent() * 0.7f; }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ZTestFont, ZFont>(this, name); }
};
