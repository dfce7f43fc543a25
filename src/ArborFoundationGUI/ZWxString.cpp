#include "ArborFoundationGUI/ZWxString.h"

#include <string>

#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Text/ZString.h"

// wxString keeps wchar_t, which is a whole code point on Linux.
static_assert(sizeof(wchar_t) == 4, "wxString characters are UTF-32 here");

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

wxString ZWxStringFromString(const ZString* string) {
    const ZChar* units = string ? string->characters() : nullptr;
    if (!units)
        return wxString();
    const uint64_t length = string->length();
    std::wstring text;
    text.reserve(length);
    for (uint64_t i = 0; i < length; ++i) {
        char32_t c = units[i];
        if (isHighSurrogate(c) && i + 1 < length && isLowSurrogate(units[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = kReplacementCharacter;
        }
        text.push_back(static_cast<wchar_t>(c));
    }
    return wxString(text.data(), text.size());
}

ZRef<ZString> ZStringFromWxString(const wxString& string) {
    std::u16string units;
    units.reserve(string.length());
    for (wxString::const_iterator it = string.begin(); it != string.end(); ++it) {
        char32_t c = static_cast<char32_t>(static_cast<wxUniChar>(*it).GetValue());
        if (c == 0)
            break;
        if (c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c))
            c = kReplacementCharacter;
        if (c >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return ZString::stringWithWideChars(units.c_str());
}

wxString ZWxStringFromCString(const char* text) {
    // The converter is looked up once and kept.
    static const wxMBConv& s_converter = wxConvLibc;
    if (!text)
        return wxString();
    return wxString(text, s_converter);
}

wxString ZLocalizedWxString(const char* key, const char* comment) {
    if (!key)
        return wxString();
    ZRef<ZString> keyString = ZString::stringWithUTF8String(key);
    ZRef<ZGenericLocalizer> localizer = ZGenericLocalizer::sharedLocalizer();
    ZRef<ZString> translation = keyString && localizer ? localizer->localizedString(keyString.get()) : nullptr;
    // The localizer answers the key object itself when it has no translation.
    if (translation && translation.get() != keyString.get())
        return ZWxStringFromString(translation.get());
    return ZWxStringFromCString(key);
}
