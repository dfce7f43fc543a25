// ZVSBitWriter: packs the tile codec's fields, most significant bit first,
// into a growable byte buffer. Fields gather in a 64-bit accumulator and
// leave it four bytes at a time, so a Huffman code with its value bits costs
// one shift and one or. The buffer is kept between frames. One thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "ArborFoundation/Core/ZResult.h"

class ZVSBitWriter {
public:
    ZVSBitWriter();

    // Forgets every bit written; keeps the buffer.
    void clear();

    // The low n bits of value, highest first; n is 0 to 32.
    void write(uint32_t value, int32_t n) {
        const uint64_t low = n == 32 ? value : value & ((uint32_t{1} << n) - 1);
        m_accumulator = (m_accumulator << n) | low;
        m_pendingBits += n;
        if (m_pendingBits >= 32)
            flushWord();
    }
    // Each byte as 8 bits.
    void writeBytes(const uint8_t* bytes, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            write(bytes[i], 8);
    }

    // Every bit other holds, complete bytes and the last partial one, as if
    // they had been written here; other keeps them.
    void append(ZVSBitWriter& other);

    // kZOK, or kZErrFail once the buffer could not grow (what was written
    // after that is lost).
    ZResult result() const { return m_hasFailed ? ZResult(kZErrFail) : ZResult(kZOK); }
    // The completed bytes; a last byte that is not complete is left out.
    const uint8_t* bytes();
    uint64_t byteLength();
    uint64_t bitLength() const { return m_length * 8 + static_cast<uint64_t>(m_pendingBits); }

private:
    void flushWord() {
        m_pendingBits -= 32;
        const auto word = static_cast<uint32_t>(m_accumulator >> m_pendingBits);
        if (m_length + 4 > m_capacity && !grow())
            return;
        const uint32_t bigEndian = __builtin_bswap32(word);
        std::memcpy(m_buffer.get() + m_length, &bigEndian, 4);
        m_length += 4;
    }
    bool grow();
    // Moves the complete bytes still in the accumulator to the buffer.
    void flushBytes();

    std::unique_ptr<uint8_t[]> m_buffer;
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;        // bytes in m_buffer
    uint64_t m_accumulator = 0;   // the low m_pendingBits bits wait here
    int32_t m_pendingBits = 0;    // 0 to 31 between writes
    bool m_hasFailed = false;
};
