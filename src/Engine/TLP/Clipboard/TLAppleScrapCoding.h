// TLAppleScrapCoding: the byte form of an Apple scrap, shared by its two
// readers and writers (RFBAppleScrap and TLClipboard).
//
// Every integer is an unsigned 32-bit big-endian number: the flavour count,
// then per flavour the identifier's length and UTF-8 bytes, a reserved
// number, the tag count with each tag's class and value (length and UTF-8
// bytes each), and the data's length and bytes. A length of 0 means no
// identifier or no data.
//
// The reader checks every length against the bytes left before use; its
// cost is linear in the input, since each element read consumes at least
// four bytes. Threads: none of its own.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZData;
class ZMutableArray;
class ZMutableData;
class ZString;

namespace TLAppleScrapCoding {

// One flavour as read.
struct Flavour {
    ZRef<ZString> uti;            // null when the identifier is empty
    ZRef<ZMutableArray> tags;     // {"tagClass", "tag"} dictionaries; null without tags
    ZRef<ZData> data;             // null when the flavour has no data
};

class Reader {
public:
    Reader(const void* bytes, uint64_t length) : m_bytes(static_cast<const uint8_t*>(bytes)), m_length(length) {}
    bool atEnd() const { return m_at == m_length; }
    // kZErrInsufficientData when fewer than four bytes are left.
    ZResult readCount(uint32_t& out);
    // kZErrInsufficientData when a length runs past the end; kZErrFail for an
    // identifier or tag that is not UTF-8.
    ZResult readFlavour(Flavour& out);

private:
    ZResult readBytes(const uint8_t*& bytes, uint32_t& length);
    ZResult readString(ZRef<ZString>& out);

    const uint8_t* m_bytes;
    uint64_t m_length;
    uint64_t m_at = 0;
};

// A new scrap holding the flavour count; null when memory is short or the
// count does not fit 32 bits.
ZRef<ZMutableData> newScrap(uint64_t flavourCount);
// Appends to a scrap being written.
ZResult appendCount(ZMutableData& out, uint32_t count);
// One flavour: the identifier (null writes length 0), a reserved 0, the
// tags (an array of tag dictionaries; null writes none) and the data (null
// writes length 0). kZErrInvalidArguments for a tag without both strings,
// kZErrOverflow for a part longer than a 32-bit length holds.
ZResult appendFlavour(ZMutableData& out, const ZString* uti, const ZArray* tags, const ZData* data);

}  // namespace TLAppleScrapCoding
