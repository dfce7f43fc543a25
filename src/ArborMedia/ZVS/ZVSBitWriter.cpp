#include "ArborMedia/ZVS/ZVSBitWriter.h"

#include <new>

namespace {

constexpr uint64_t kFirstCapacity = 64 * 1024;

}  // namespace

ZVSBitWriter::ZVSBitWriter() = default;

void ZVSBitWriter::clear() {
    m_length = 0;
    m_accumulator = 0;
    m_pendingBits = 0;
    m_hasFailed = false;
}

bool ZVSBitWriter::grow() {
    if (m_hasFailed)
        return false;
    // Doubling keeps the copies linear in the frame's size.
    const uint64_t capacity = m_capacity ? m_capacity * 2 : kFirstCapacity;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
    if (!buffer) {
        m_hasFailed = true;
        return false;
    }
    if (m_length)
        std::memcpy(buffer.get(), m_buffer.get(), m_length);
    m_buffer = std::move(buffer);
    m_capacity = capacity;
    return true;
}

void ZVSBitWriter::flushBytes() {
    while (m_pendingBits >= 8) {
        if (m_length + 1 > m_capacity && !grow())
            return;
        m_pendingBits -= 8;
        m_buffer[m_length++] = static_cast<uint8_t>(m_accumulator >> m_pendingBits);
    }
}

const uint8_t* ZVSBitWriter::bytes() {
    flushBytes();
    return m_buffer.get();
}

uint64_t ZVSBitWriter::byteLength() {
    flushBytes();
    return m_length;
}

void ZVSBitWriter::append(ZVSBitWriter& other) {
    if (other.m_hasFailed) {
        m_hasFailed = true;
        return;
    }
    other.flushBytes();
    const uint8_t* bytes = other.m_buffer.get();
    const uint64_t length = other.m_length;
    uint64_t i = 0;
    if (m_pendingBits % 8 == 0) {
        // Whole bytes wait here: they go out first, then the other's bytes
        // follow as they are.
        flushBytes();
        if (m_length + length > m_capacity) {
            while (m_capacity < m_length + length)
                if (!grow())
                    return;
        }
        if (length)
            std::memcpy(m_buffer.get() + m_length, bytes, length);
        m_length += length;
        i = length;
    } else {
        for (; i + 4 <= length; i += 4) {
            uint32_t bigEndian;
            std::memcpy(&bigEndian, bytes + i, 4);
            write(__builtin_bswap32(bigEndian), 32);
        }
    }
    for (; i < length; ++i)
        write(bytes[i], 8);
    if (other.m_pendingBits > 0)
        write(static_cast<uint32_t>(other.m_accumulator), other.m_pendingBits);
}
