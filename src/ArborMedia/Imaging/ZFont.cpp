#include "ArborMedia/Imaging/ZFont.h"

#include <cmath>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZFont);

namespace {

// A new instance of the first implementation, or null.
ZRef<ZFont> newFont() { return ZCreateInstance<ZFont>(); }

ZRef<ZFont> fontOrNull(ZRef<ZFont> font, ZResult result) { return result.ok() ? font : ZRef<ZFont>(); }

}  // namespace

ZRef<ZFont> ZFont::fontWithName(const ZString* name, double size) {
    return fontWithNameAndStyle(name, size, kZFontStyleRegular, /*hasFixedAdvance=*/false);
}

ZRef<ZFont> ZFont::fontWithNameAndStyle(const ZString* name, double size, int32_t style, bool hasFixedAdvance) {
    ZRef<ZFont> font = newFont();
    if (!font)
        return nullptr;
    const ZResult result = ZCheckResult(font->initWithName(name, size, style, hasFixedAdvance));
    return fontOrNull(font, result);
}

ZRef<ZFont> ZFont::fontWithNativeHandle(uintptr_t handle, double size) {
    ZRef<ZFont> font = newFont();
    if (!font)
        return nullptr;
    const ZResult result = font->initWithNativeHandle(handle, size);
    return fontOrNull(font, result);
}

ZRef<ZFont> ZFont::fontWithFont(ZFont* font, double size) {
    if (!font)
        return nullptr;
    if (const uintptr_t handle = font->nativeHandle())
        return fontWithNativeHandle(handle, size);
    ZRef<ZString> name = font->name();
    return fontWithNameAndStyle(name.get(), size, font->style(), font->hasFixedAdvance());
}

ZRef<ZFont> ZFont::systemFontOfSize(double size) {
    ZRef<ZFont> font = newFont();
    if (!font)
        return nullptr;
    ZRef<ZString> name = font->systemFontName();
    const ZResult result =
        ZCheckResult(font->initWithName(name.get(), size, kZFontStyleRegular, /*hasFixedAdvance=*/false));
    return fontOrNull(font, result);
}

ZRef<ZFont> ZFont::boldSystemFontOfSize(double size) {
    ZRef<ZFont> font = newFont();
    if (!font)
        return nullptr;
    ZRef<ZString> name = font->boldSystemFontName();
    const ZResult result =
        ZCheckResult(font->initWithName(name.get(), size, kZFontStyleBold, /*hasFixedAdvance=*/false));
    return fontOrNull(font, result);
}

ZFont::~ZFont() = default;

bool ZFont::isEqual(const ZObject* other) const {
    ZFont* font = ZConformsTo<ZFont>(const_cast<ZObject*>(other));
    if (!font)
        return false;
    ZRef<ZString> otherName = font->name();
    const bool namesEqual = m_name && otherName ? m_name->compare(otherName.get()) == 0 : m_name == otherName;
    return namesEqual && font->size() == m_size;
}

uint64_t ZFont::hash() const {
    // Negative, NaN and huge sizes have no unsigned value: they count as 0
    // or saturate.
    const double scaled = static_cast<double>(m_size) * 100;
    uint64_t sizeBits = 0;
    if (scaled >= 18446744073709551616.0)  // 2^64
        sizeBits = UINT64_MAX;
    else if (scaled > 0)
        sizeBits = static_cast<uint64_t>(scaled);
    return (m_name ? m_name->hash() : 0) ^ sizeBits ^ static_cast<uint64_t>(static_cast<uint32_t>(m_style));
}

void* ZFont::conformsTo(ZClassName name) { return ZConformsToChain<ZFont, ZObject>(this, name); }

ZResult ZFont::initWithNativeHandle(uintptr_t handle, double size) {
    (void)handle, (void)size;
    return kZErrNotImplemented;
}

uintptr_t ZFont::nativeHandle() const { return 0; }

ZRef<ZString> ZFont::name() const { return m_name; }

void ZFont::setName(const ZString* name) {
    // Retained, never changed through this reference.
    m_name = ZRef<ZString>(const_cast<ZString*>(name));
}

float ZFont::size() const { return m_size; }

int32_t ZFont::style() const { return m_style; }

float ZFont::descent() const { return 0; }

float ZFont::ascent() const { return 0; }

float ZFont::capHeight() const { return 0; }
