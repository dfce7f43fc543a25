// The "bplist00" layout shared by the property-list writer and reader: a
// header, the objects back to back, a table of their offsets and a 32-byte
// trailer. Every multi-byte number is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZPropertyListFormat {

inline constexpr char kHeader[] = "bplist00";
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kTrailerSize = 32;

// Byte positions inside the trailer.
inline constexpr size_t kTrailerOffsetWidth = 6;
inline constexpr size_t kTrailerReferenceWidth = 7;
inline constexpr size_t kTrailerObjectCount = 8;
inline constexpr size_t kTrailerTopObject = 16;
inline constexpr size_t kTrailerTableOffset = 24;

// Object markers; sized kinds keep their count in the low four bits.
enum : uint8_t {
    kMarkerNull = 0x00,
    kMarkerFalse = 0x08,
    kMarkerTrue = 0x09,
    kMarkerInteger = 0x10,    // low bits m: 2^m bytes
    kMarkerUInt64 = 0x14,     // 16 bytes: 8 zero bytes, then the value
    kMarkerReal = 0x20,
    kMarkerFloat = 0x22,
    kMarkerDouble = 0x23,
    kMarkerDate = 0x33,
    kMarkerData = 0x40,
    kMarkerASCIIString = 0x50,
    kMarkerUTF16String = 0x60,
    kMarkerUID = 0x80,        // read as no object, never written
    kMarkerArray = 0xA0,
    kMarkerSet = 0xC0,
    kMarkerDictionary = 0xD0,
};
// Low bits 0xF: the count follows as an integer object.
inline constexpr uint8_t kCountFollows = 0x0F;
// The largest count kept in a marker's low bits.
inline constexpr uint64_t kLargestInlineCount = 14;

// Lists the writer makes and the reader takes stay below 2^31 bytes: offsets
// and counts are 32-bit values inside the writer.
inline constexpr uint64_t kLargestOffset = 0x7FFFFFFF;

// Containers nested deeper than this are refused by both the writer and the
// reader, so every list written can be read back and the recursive walks
// keep a bounded stack.
inline constexpr uint32_t kMaxDepth = 512;

// Bytes per offset or reference for a bound v: 1 below 256, 2 up to 65536
// (inclusive), 4 below 2^32, else 8.
constexpr uint8_t widthForBound(uint64_t v) {
    if (v < 0x100)
        return 1;
    if (v <= 0x10000)
        return 2;
    if (v < 0x100000000ull)
        return 4;
    return 8;
}

}  // namespace ZPropertyListFormat
