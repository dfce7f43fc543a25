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

    // Makes room for bytes more bytes, so that a Run of at most that many
    // may follow; false once the buffer could not grow.
    bool reserve(uint64_t bytes) {
        while (m_length + bytes > m_capacity)
            if (!grow())
                return false;
        return true;
    }
    // A run of writes into room made by reserve, with the accumulator in a
    // local copy: the writer's own fields would go through memory at each
    // write, as its byte stores may touch any object. A Run lives on the
    // stack of the function that writes; the writer has its state back when
    // the Run ends, and sees no other use in between. The bits are those of
    // the same writes made on the writer.
    class Run {
    public:
        explicit Run(ZVSBitWriter& writer)
            : m_writer(writer),
              m_accumulator(writer.m_accumulator),
              m_pendingBits(writer.m_pendingBits),
              m_next(writer.m_buffer.get() + writer.m_length) {}
        ~Run() {
            m_writer.m_accumulator = m_accumulator;
            m_writer.m_pendingBits = m_pendingBits;
            m_writer.m_length = static_cast<uint64_t>(m_next - m_writer.m_buffer.get());
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // As ZVSBitWriter::write.
        void write(uint32_t value, int32_t n) {
            writeFitting(n == 32 ? value : value & ((uint32_t{1} << n) - 1), n);
        }
        // The same for a value below 2^n (a Huffman code with its value
        // bits), which needs no mask.
        void writeFitting(uint32_t value, int32_t n) {
            m_accumulator = (m_accumulator << n) | value;
            m_pendingBits += n;
            if (m_pendingBits >= 32) {
                m_pendingBits -= 32;
                const uint32_t bigEndian = __builtin_bswap32(static_cast<uint32_t>(m_accumulator >> m_pendingBits));
                std::memcpy(m_next, &bigEndian, 4);
                m_next += 4;
            }
        }

    private:
        ZVSBitWriter& m_writer;
        uint64_t m_accumulator;
        int32_t m_pendingBits;
        uint8_t* m_next;
    };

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
