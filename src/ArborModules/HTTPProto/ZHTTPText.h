// Small text helpers shared by the HTTP classes: the comparisons and number
// conversions that HTTP needs and that must not depend on the locale or wrap
// around on long digit strings.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

// True when both names have the same length and the same units once ASCII
// letters are folded to lower case. Field names are ASCII tokens, so this is
// exactly a case-insensitive comparison for them, and it never calls two
// different non-ASCII names equal.
bool ZHTTPNamesEqual(const ZString* a, const ZString* b);
bool ZHTTPNamesEqual(const ZString* a, const char* asciiName);

// Parses optional white space (space, tab, CR, LF), one optional sign, at
// least one decimal digit and optional white space. kZOK with the value;
// kZErrFail for any other text (null included); kZErrOverflow when the value
// lies outside the signed 64-bit range (nothing wraps).
ZResult ZHTTPParseDecimal(const ZString* text, int64_t* out);

// A copy of the text with every carriage return and line feed (and NUL)
// replaced by a space, so that it cannot end or split a head line; the text
// itself (retained) when it holds none. Null stays null.
ZRef<ZString> ZHTTPSingleLine(const ZString* text);

// True when the name can be written as a field name: not empty, and free of
// ":", white space and control characters.
bool ZHTTPIsWritableFieldName(const ZString* name);
