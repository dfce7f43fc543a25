// Base64 text of bytes: the alphabet of RFC 4648 section 4 ("A"-"Z", "a"-"z",
// "0"-"9", "+", "/"), "=" padding, no line breaks. Any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZMutableData;
class ZString;

namespace ZBase64 {

// The base64 text of the bytes: 4 characters per started group of 3 bytes,
// the last group padded with "=" or "==". A null or empty data gives the
// empty string; null only when memory is short.
ZRef<ZString> encode(const ZData* data);

// Appends the base64 text of the bytes, as ASCII, to the end of target.
// kZOK (also for a null or empty data); kZErrInvalidArguments without a
// target; the target's failure (and target unchanged) when it cannot grow.
ZResult appendBase64(const ZData* data, ZMutableData* target);

// The bytes of the text. Every trailing "=" is dropped first; any other
// character outside the alphabet (spaces, line breaks, an inner "=") gives
// null. A final group of 2 or 3 characters gives 1 or 2 bytes; a final single
// character is ignored. A null text gives null.
ZRef<ZMutableData> decode(const ZString* text);

}  // namespace ZBase64
