// ZByteBuffer: a read cursor over the bytes of one received message, with the
// zig-zag varint reader of the wire format.
//
// Wire varint: a signed 64-bit value v is mapped to raw = (v << 1) ^ (v >> 63)
// (so 0, -1, 1, -2 become 0, 1, 2, 3) and raw is written in 7-bit groups,
// least significant first, bit 7 set on every byte but the last. Lengths,
// counts and channel numbers use the same signed mapping: a length of 5 is
// the byte 0A. A value takes 1 to 10 bytes.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

// The longest varint: 64 bits in 7-bit groups.
inline constexpr uint64_t kZVarintMaxLength = 10;

inline constexpr uint64_t ZZigZagEncode(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline constexpr int64_t ZZigZagDecode(uint64_t raw) {
    return static_cast<int64_t>((raw >> 1) ^ (0 - (raw & 1)));
}

// Writes the varint of v to destination (which holds kZVarintMaxLength bytes)
// and answers its byte count. Inline: every protocol writer runs it per field.
inline uint64_t ZVarintEncode(int64_t v, uint8_t* destination) {
    uint64_t raw = ZZigZagEncode(v);
    uint64_t n = 0;
    while (raw >= 0x80) {
        destination[n++] = static_cast<uint8_t>((raw & 0x7F) | 0x80);
        raw >>= 7;
    }
    destination[n++] = static_cast<uint8_t>(raw);
    return n;
}

// Decodes the varint at the start of bytes. kZOK with the value and its byte
// count; kZErrInsufficientData when the bytes end before its last byte;
// kZErrOverflow when it does not fit 64 bits (more than ten bytes, or a tenth
// byte above 1). Outputs are written only on success.
ZResult ZVarintDecode(const uint8_t* bytes, uint64_t length, int64_t* outValue, uint64_t* outLength);

// The byte count of the varint at the start of bytes (index of its first byte
// below 0x80, plus 1); -1 when the bytes end before that byte; kZErrOverflow
// (-4) when the first ten bytes all continue, so no valid varint can follow.
int64_t ZVarintLength(const void* bytes, uint64_t length);

// A cursor over borrowed bytes; it owns nothing and lives on the decoder's
// stack for one message. Every read checks the remaining length first, leaves
// the position alone when it fails, and never reads past the end.
class ZByteBuffer {
public:
    ZByteBuffer() = default;
    ZByteBuffer(const void* bytes, uint64_t length)
        : m_bytes(static_cast<const uint8_t*>(bytes)), m_length(bytes ? length : 0) {}

    // kZOK; kZErrInsufficientData when the bytes end before the varint's last
    // byte (also at the end); kZErrOverflow for a varint that does not fit 64
    // bits. Output and position change only on success.
    ZResult readVarint(int64_t* out);
    // readVarint, then kZErrOverflow when the value taken as unsigned exceeds
    // 0xFFFFFFFF (every negative value does): the varint stays consumed and
    // the output unchanged.
    ZResult readVarint32(uint32_t* out);
    // readVarint, then kZErrOverflow for a negative value (varint consumed,
    // output unchanged).
    ZResult readUnsignedVarint(uint64_t* out);
    // readVarint, with the value stored as its unsigned 64-bit pattern.
    ZResult readVarintUnchecked(uint64_t* out);
    // Four bytes, little-endian; kZErrInsufficientData when fewer remain.
    ZResult readInt32(int32_t* out);
    // Copies n bytes; kZErrInsufficientData when fewer than n remain.
    ZResult readBytes(void* destination, uint64_t n);
    // Moves past n bytes; kZErrInsufficientData when fewer than n remain.
    ZResult skip(uint64_t n);

    const uint8_t* bytes() const { return m_bytes; }
    uint64_t length() const { return m_length; }
    uint64_t position() const { return m_position; }
    uint64_t remaining() const { return m_length - m_position; }
    // The byte at the position (the end when nothing remains).
    const uint8_t* currentPointer() const { return m_bytes + m_position; }

private:
    const uint8_t* m_bytes = nullptr;  // borrowed
    uint64_t m_length = 0;
    uint64_t m_position = 0;  // never beyond m_length
};
