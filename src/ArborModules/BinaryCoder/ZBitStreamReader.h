// ZBitStreamReader: reads values of any bit width, most significant bit
// first, from borrowed bytes; the reading twin of ZBitStreamWriter.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

// A plain record over bytes it does not own. Every read checks the remaining
// bits first and fails with kZErrInsufficientData, changing nothing, rather
// than read past the end; the position never moves outside the bytes.
class ZBitStreamReader {
public:
    ZBitStreamReader() = default;
    ZBitStreamReader(const void* bytes, int64_t size) { init(bytes, size); }

    // Starts at the first bit of the bytes. A null pointer or negative size
    // reads as empty.
    void init(const void* bytes, int64_t size);

    // n bits into the low bits of out. kZOK; kZErrFail for n of 0 or less or
    // beyond the width; kZErrInsufficientData when the last bit needed lies
    // beyond the data.
    ZResult readBits8(int32_t n, uint8_t* out);
    ZResult readBits16(int32_t n, uint16_t* out);
    ZResult readBits32(int32_t n, uint32_t* out);
    ZResult readBits64(int32_t n, uint64_t* out);
    // readBits8 without moving.
    ZResult peekBits8(int32_t n, uint8_t* out);
    // count bytes of 8 bits each, from the current bit; stops at the first
    // failure (the bytes before it are consumed).
    ZResult readBytes(uint8_t* out, uint64_t count);
    // The byte at the byte position, whatever the bit offset; advances the
    // byte position.
    ZResult readByte(uint8_t* out);
    // n whole bytes from the byte position, advancing or not.
    ZResult readAlignedBytes(void* out, int64_t n);
    ZResult peekAlignedBytes(void* out, int64_t n);
    // kZErrInsufficientData when the skip reaches the end (the position then
    // rests at the end); kZErrInvalidArguments for a negative count.
    ZResult skipBits(int64_t n);
    ZResult skipBytes(int64_t n);

    const uint8_t* currentPointer() const { return m_bytes + m_bytePosition; }
    int64_t bytePosition() const { return m_bytePosition; }
    int32_t bitsLeft() const { return m_bitsLeft; }
    int64_t remainingBytes() const { return m_size - m_bytePosition; }

private:
    const uint8_t* m_bytes = nullptr;  // borrowed
    int64_t m_size = 0;
    int64_t m_bytePosition = 0;  // 0 to m_size
    int32_t m_bitsLeft = 8;      // unread bits of the current byte, 8 at a byte boundary
};
