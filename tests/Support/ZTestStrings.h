// Text helpers the tests share: UTF-8 text into and out of ZString, and the
// UTF-16 units of a string.
#pragma once

#include <string>

#include "ArborFoundation/Text/ZString.h"

// A new string of the UTF-8 text (up to its first zero byte); null for a null
// pointer.
inline ZRef<ZString> ZTestString(const char* utf8) { return utf8 ? ZString::stringWithUTF8String(utf8) : nullptr; }
inline ZRef<ZString> ZTestString(const std::string& utf8) { return ZString::stringWithUTF8String(utf8.c_str()); }

// The string's UTF-8 text; "(null)" for no string or one without a UTF-8 form.
inline std::string ZTestText(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

// A new string of exactly these UTF-16 units, lone surrogates included.
inline ZRef<ZString> ZTestStringOfUnits(const std::u16string& units) {
    return ZString::stringWithCharacters(units.data(), units.size());
}
// The string's UTF-16 units; "(null)" for no string.
inline std::u16string ZTestUnits(const ZString* text) {
    return text ? std::u16string(text->characters(), text->length()) : u"(null)";
}
