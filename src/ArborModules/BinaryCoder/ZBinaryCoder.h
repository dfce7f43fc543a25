// The tagged binary coder's wire format, shared by ZBinaryEncoder and
// ZBinaryDecoder.
//
// A record is a flat run of fields with no header, count or end marker. A
// field is a key varint, k = field number * 8 + wire type, then a payload by
// wire type. Every varint (keys and lengths included) is a zig-zag varint
// (ArborFoundation/Common/ZByteBuffer.h). A field number may occur any number
// of times; its n-th appearance, over all wire types, is occurrence n.
#pragma once

#include <cstdint>

// Wire types: the low three bits of a key.
enum : int64_t {
    kZBinaryWireInteger = 0,  // one varint: any integer width, signed or not, booleans
    kZBinaryWireFloat = 1,    // 4 bytes, IEEE 754 binary32, little-endian
    kZBinaryWireDouble = 2,   // 8 bytes, IEEE 754 binary64, little-endian
    kZBinaryWireBytes = 3,    // length varint, then the bytes
    kZBinaryWireText = 4,     // length varint, then UTF-8 bytes, no terminator
    kZBinaryWireNull = 5,     // no payload
    kZBinaryWireNested = 6,   // length varint, then a complete field sequence
    kZBinaryWireUnused = 7,   // never written; a reader stops at it
};

// The log tag of the coder.
inline constexpr char kZBinaryCodingLogTag[] = "ZBinaryCoding";

// The key of a field. Computed on the 64-bit pattern, so field numbers beyond
// +-2^60 (which no record uses) wrap instead of overflowing.
inline constexpr int64_t ZBinaryKey(int64_t field, int64_t wireType) {
    return static_cast<int64_t>((static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(wireType & 7));
}
// The field number of a key (arithmetic shift keeps the sign).
inline constexpr int64_t ZBinaryKeyField(int64_t key) { return key >> 3; }
inline constexpr int64_t ZBinaryKeyWireType(int64_t key) { return key & 7; }
