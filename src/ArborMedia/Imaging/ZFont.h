// ZFont: a font for text drawn into bitmaps: a name, an em size in pixels, a
// style and the metrics the drawing code needs. This class holds the
// description and the factories; a back end registered with the class
// registry as an implementation of "ZFont" makes the real font. Every
// factory creates the first registered implementation and answers null when
// there is none.
//
// Threads: a font is immutable once made and may be shared.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

// Styles.
enum : int32_t {
    kZFontStyleRegular = 0,
    kZFontStyleBold = 1,
    kZFontStyleItalic = 2,
    kZFontStyleBoldItalic = 3,
};

class ZFont : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    // Factories: a new font of the first implementation, or null when there
    // is none or it refuses the arguments.
    static ZRef<ZFont> fontWithName(const ZString* name, double size);
    static ZRef<ZFont> fontWithNameAndStyle(const ZString* name, double size, int32_t style, bool hasFixedAdvance);
    static ZRef<ZFont> fontWithNativeHandle(uintptr_t handle, double size);
    // The font's native handle when it has one, else its name, style and
    // fixed-advance flag, at the new size. Null for a null font.
    static ZRef<ZFont> fontWithFont(ZFont* font, double size);
    static ZRef<ZFont> systemFontOfSize(double size);
    static ZRef<ZFont> boldSystemFontOfSize(double size);

    // Equal: another font with an equal name and exactly the same size; the
    // style is not compared.
    bool isEqual(const ZObject* other) const override;
    // The name's hash XOR (size * 100 as an unsigned integer) XOR the style.
    uint64_t hash() const override;
    void* conformsTo(ZClassName name) override;

    virtual ZResult initWithName(const ZString* name, double size, int32_t style, bool hasFixedAdvance) = 0;
    // kZErrNotImplemented unless the back end has native fonts.
    virtual ZResult initWithNativeHandle(uintptr_t handle, double size);
    // 0 unless the back end has native fonts.
    virtual uintptr_t nativeHandle() const;
    virtual ZRef<ZString> systemFontName() const = 0;
    virtual ZRef<ZString> boldSystemFontName() const = 0;
    virtual ZRef<ZString> name() const;
    virtual void setName(const ZString* name);
    virtual float size() const;
    virtual int32_t style() const;
    // Metrics in pixels; 0 here.
    virtual float descent() const;
    virtual float ascent() const;
    virtual float capHeight() const;

    // When set, text is measured as character count * advance() with
    // lineHeight(), without asking the drawing back end.
    bool hasFixedAdvance() const { return m_hasFixedAdvance; }
    double advance() const { return m_advance; }
    double lineHeight() const { return m_lineHeight; }

protected:
    ZFont() = default;
    ~ZFont() override;

    ZRef<ZString> m_name;
    float m_size = 0;
    int32_t m_style = 0;
    // The fixed-advance description; the back end sets it.
    bool m_hasFixedAdvance = false;
    double m_advance = 0;
    double m_lineHeight = 0;
};
