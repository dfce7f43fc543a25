// Conversions between ZString, 8-bit text and wxString for the agent's
// windows, and the lookup of a translated text as a wxString.
//
// UTF-16 units that do not form a character (an unpaired surrogate) become
// U+FFFD in either direction, so that every wxString made here survives
// wxWidgets' own UTF-8 conversions.
#pragma once

#include <wx/string.h>

#include "ArborFoundation/Core/ZRef.h"

class ZString;

// The same text as a wxString; empty for a null string.
wxString ZWxStringFromString(const ZString* string);
// A new string with the wxString's text up to its first NUL character.
ZRef<ZString> ZStringFromWxString(const wxString& string);
// NUL-terminated 8-bit text in the C library's current multibyte encoding
// (wxConvLibc; UTF-8 under a UTF-8 locale), not necessarily UTF-8. Empty for
// null or for text that does not decode.
wxString ZWxStringFromCString(const char* text);
// The translation of the NUL-terminated UTF-8 key from the shared localizer;
// without one the key itself (through ZWxStringFromCString). Empty for a
// null key. The comment is a note for translators and plays no part.
wxString ZLocalizedWxString(const char* key, const char* comment);
