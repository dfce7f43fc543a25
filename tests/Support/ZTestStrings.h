// Text helpers the tests share: UTF-8 text into and out of ZString, the
// UTF-16 units of a string, and the texts of an array of strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"

// A new string of the UTF-8 text (up to its first zero byte); null for a null
// pointer.
inline ZRef<ZString> ZTestString(const char* utf8) { return utf8 ? ZString::stringWithUTF8String(utf8) : nullptr; }
inline ZRef<ZString> ZTestString(const std::string& utf8) { return ZString::stringWithUTF8String(utf8.c_str()); }

// The string's UTF-8 text; "(null)" for no string or one without a UTF-8 form.
inline std::string ZTestText(const ZString* text) { return ZStringToUTF8(text, "(null)"); }
template <typename T>
inline std::string ZTestText(const ZRef<T>& text) {
    return ZTestText(static_cast<const ZString*>(text.get()));
}

// A new string of exactly these UTF-16 units, lone surrogates included.
inline ZRef<ZString> ZTestStringOfUnits(std::u16string_view units) {
    return ZString::stringWithCharacters(units.data(), units.size());
}
// The string's UTF-16 units; "(null)" for no string.
inline std::u16string ZTestUnits(const ZString* text) {
    return text ? std::u16string(text->characters(), text->length()) : u"(null)";
}
template <typename T>
inline std::u16string ZTestUnits(const ZRef<T>& text) {
    return ZTestUnits(static_cast<const ZString*>(text.get()));
}

// The UTF-8 texts of an array's strings ("(null)" for an item that is not
// one); empty for an object that is not an array.
inline std::vector<std::string> ZTestTexts(ZObject* array) {
    std::vector<std::string> texts;
    auto* items = ZConformsTo<ZArray>(array);
    for (uint64_t i = 0; items && i < items->count(); ++i)
        texts.push_back(ZTestText(ZConformsTo<ZString>(items->objectAtIndexUnretained(i))));
    return texts;
}
