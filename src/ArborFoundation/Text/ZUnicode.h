// Converters between UTF-8, UTF-16 and UTF-32, written for the string class
// and the text stream readers. They never read past the counts given.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZChar.h"

// Decodes count UTF-8 bytes into UTF-16 units. The destination must hold
// count units (a byte never yields more than one unit). Overlong forms are
// accepted; encoded surrogates and values above 0x10FFFF are not. On failure
// the source is hex-dumped and the reason printed on the debug output (debug
// level 3), *outUnits is left alone, the destination may hold partial output
// and the result is false.
bool ZUTF8ToUTF16(ZChar* destination, const char* source, uint64_t count, uint64_t* outUnits);

// The same walk producing one code point per sequence, without the surrogate
// and range tests. The destination must hold count values.
bool ZUTF8ToUTF32(uint32_t* destination, const char* source, uint64_t count, uint64_t* outCodePoints);

// Bytes of the sequence this lead byte starts (1 to 6), or -1 for a
// continuation byte, 0xFE or 0xFF.
int ZUTF8SequenceLength(uint8_t lead);

// Encodes count UTF-16 units as UTF-8 (isUTF8 true) or as 7-bit ASCII (false:
// any unit of 0x80 or more fails). The destination must hold 3 bytes per unit
// (6 always suffices); no terminator is written. *outIndex receives the units
// consumed, or on failure the position of the failing unit; *outBytes the
// bytes written so far (either may be null). Prints nothing.
bool ZUTF16ToUTF8(char* destination, const ZChar* source, uint64_t count, uint64_t* outIndex, uint64_t* outBytes,
                  bool isUTF8);

// The number of UTF-16 units count UTF-8 bytes decode to (a four-byte
// sequence counts 2), or -1 for a malformed run, reported on the debug output
// with a hex dump. Encoded surrogates pass this check; the decoder refuses them.
int64_t ZUTF8LengthInUTF16(const char* source, uint64_t count);
