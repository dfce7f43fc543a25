#include "ArborModules/BinaryCoder/ZBitStreamReader.h"

#include <cstring>

void ZBitStreamReader::init(const void* bytes, int64_t size) {
    m_bytes = static_cast<const uint8_t*>(bytes);
    m_size = bytes && size > 0 ? size : 0;
    m_bytePosition = 0;
    m_bitsLeft = 8;
}

ZResult ZBitStreamReader::readBits64(int32_t n, uint64_t* out) {
    // A read takes 1 to 64 bits.
    if (n <= 0 || n > 64)
        return kZErrFail;
    // Further bytes the read reaches into after the current one.
    int64_t further = n > m_bitsLeft ? (n - m_bitsLeft + 7) / 8 : 0;
    // The last byte needed must lie within the data.
    if (m_bytePosition >= m_size || further >= m_size - m_bytePosition)
        return kZErrInsufficientData;
    uint64_t value = 0;
    while (n > 0) {
        int32_t c = n < m_bitsLeft ? n : m_bitsLeft;
        // The c bits just below those already consumed.
        uint64_t chunk = (m_bytes[m_bytePosition] >> (m_bitsLeft - c)) & ((1u << c) - 1);
        value |= chunk << (n - c);
        m_bitsLeft -= c;
        if (m_bitsLeft == 0) {
            ++m_bytePosition;
            m_bitsLeft = 8;
        }
        n -= c;
    }
    if (out)
        *out = value;
    return kZOK;
}

template <typename T>
static ZResult readNarrow(ZBitStreamReader& reader, int32_t n, int32_t width, T* out) {
    // A read takes 1 to the width's bits.
    if (n > width)
        return kZErrFail;
    uint64_t value = 0;
    ZResult r = reader.readBits64(n, &value);
    if (r.ok() && out)
        *out = static_cast<T>(value);
    return r;
}

ZResult ZBitStreamReader::readBits8(int32_t n, uint8_t* out) { return readNarrow(*this, n, 8, out); }
ZResult ZBitStreamReader::readBits16(int32_t n, uint16_t* out) { return readNarrow(*this, n, 16, out); }
ZResult ZBitStreamReader::readBits32(int32_t n, uint32_t* out) { return readNarrow(*this, n, 32, out); }

ZResult ZBitStreamReader::peekBits8(int32_t n, uint8_t* out) {
    int64_t position = m_bytePosition;
    int32_t bitsLeft = m_bitsLeft;
    ZResult r = readBits8(n, out);
    m_bytePosition = position;
    m_bitsLeft = bitsLeft;
    return r;
}

ZResult ZBitStreamReader::readBytes(uint8_t* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        ZResult r = readBits8(8, out ? out + i : nullptr);
        if (r.failed())
            return r;
    }
    return kZOK;
}

ZResult ZBitStreamReader::readByte(uint8_t* out) {
    // The byte must lie within the data.
    if (m_bytePosition >= m_size)
        return kZErrInsufficientData;
    if (out)
        *out = m_bytes[m_bytePosition];
    ++m_bytePosition;
    return kZOK;
}

ZResult ZBitStreamReader::peekAlignedBytes(void* out, int64_t n) {
    if (n < 0)
        return kZErrInvalidArguments;
    // All n bytes must lie within the data.
    if (n > m_size - m_bytePosition)
        return kZErrInsufficientData;
    if (n > 0 && out)
        std::memcpy(out, m_bytes + m_bytePosition, static_cast<size_t>(n));
    return kZOK;
}

ZResult ZBitStreamReader::readAlignedBytes(void* out, int64_t n) {
    ZResult r = peekAlignedBytes(out, n);
    if (r.ok())
        m_bytePosition += n;
    return r;
}

ZResult ZBitStreamReader::skipBits(int64_t n) {
    if (n < 0)
        return kZErrInvalidArguments;
    // Whole bytes first; a skip that reaches the end rests there.
    if (n / 8 >= m_size - m_bytePosition) {
        m_bytePosition = m_size;
        m_bitsLeft = 8;
        return kZErrInsufficientData;
    }
    m_bytePosition += n / 8;
    m_bitsLeft -= static_cast<int32_t>(n % 8);
    if (m_bitsLeft <= 0) {
        ++m_bytePosition;
        m_bitsLeft += 8;
    }
    return kZOK;
}

ZResult ZBitStreamReader::skipBytes(int64_t n) {
    if (n < 0)
        return kZErrInvalidArguments;
    // All n bytes must lie within the data.
    if (n > m_size - m_bytePosition)
        return kZErrInsufficientData;
    m_bytePosition += n;
    return kZOK;
}
