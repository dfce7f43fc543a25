// ZStringToUTF8: a string's text as UTF-8 in a std::string, for the places
// that hand text to 8-bit interfaces (the system, libraries, file formats,
// log lines) and keep it past the string's life.
#pragma once

#include <string>

#include "ArborFoundation/Core/ZRef.h"

class ZString;

// The string's UTF-8 text (ZString::UTF8String). whenNone stands in for no
// string and for a string without a UTF-8 form (one holding a lone
// surrogate); it is empty unless given.
std::string ZStringToUTF8(const ZString* text, const char* whenNone = "");

template <typename T>
std::string ZStringToUTF8(const ZRef<T>& text, const char* whenNone = "") {
    return ZStringToUTF8(static_cast<const ZString*>(text.get()), whenNone);
}
