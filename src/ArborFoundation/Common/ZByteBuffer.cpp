#include "ArborFoundation/Common/ZByteBuffer.h"

#include <cstring>

ZResult ZVarintDecode(const uint8_t* bytes, uint64_t length, int64_t* outValue, uint64_t* outLength) {
    uint64_t raw = 0;
    for (uint64_t i = 0; i < kZVarintMaxLength; ++i) {
        // The varint must end inside the bytes we were given.
        if (i >= length)
            return kZErrInsufficientData;
        uint8_t b = bytes[i];
        // The tenth group holds only bit 63; anything more does not fit.
        if (i == kZVarintMaxLength - 1 && b > 1)
            return kZErrOverflow;
        raw |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if (b < 0x80) {
            *outValue = ZZigZagDecode(raw);
            *outLength = i + 1;
            return kZOK;
        }
    }
    // Unreachable: the tenth byte either ended the varint or failed above.
    return kZErrOverflow;
}

int64_t ZVarintLength(const void* bytes, uint64_t length) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (!b)
        return -1;
    for (uint64_t i = 0; i < length; ++i) {
        if (b[i] < 0x80)
            return static_cast<int64_t>(i + 1);
        // Ten continuing bytes cannot start a varint that fits 64 bits.
        if (i + 1 == kZVarintMaxLength)
            return kZErrOverflow;
    }
    return -1;
}

ZResult ZByteBuffer::readVarint(int64_t* out) {
    int64_t value = 0;
    uint64_t used = 0;
    ZResult r = ZVarintDecode(m_bytes + m_position, remaining(), &value, &used);
    if (r.failed())
        return r;
    m_position += used;
    if (out)
        *out = value;
    return kZOK;
}

ZResult ZByteBuffer::readVarint32(uint32_t* out) {
    int64_t value = 0;
    ZResult r = readVarint(&value);
    if (r.failed())
        return r;
    if (static_cast<uint64_t>(value) > 0xFFFFFFFFu)
        return kZErrOverflow;
    if (out)
        *out = static_cast<uint32_t>(value);
    return kZOK;
}

ZResult ZByteBuffer::readUnsignedVarint(uint64_t* out) {
    int64_t value = 0;
    ZResult r = readVarint(&value);
    if (r.failed())
        return r;
    if (value < 0)
        return kZErrOverflow;
    if (out)
        *out = static_cast<uint64_t>(value);
    return kZOK;
}

ZResult ZByteBuffer::readVarintUnchecked(uint64_t* out) {
    int64_t value = 0;
    ZResult r = readVarint(&value);
    if (r.failed())
        return r;
    if (out)
        *out = static_cast<uint64_t>(value);
    return kZOK;
}

ZResult ZByteBuffer::readInt32(int32_t* out) {
    // All four bytes must lie before the end.
    if (remaining() < 4)
        return kZErrInsufficientData;
    const uint8_t* p = currentPointer();
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                 static_cast<uint32_t>(p[3]) << 24;
    m_position += 4;
    if (out)
        *out = static_cast<int32_t>(v);
    return kZOK;
}

ZResult ZByteBuffer::readBytes(void* destination, uint64_t n) {
    // The whole run must lie before the end.
    if (remaining() < n)
        return kZErrInsufficientData;
    if (n > 0 && destination)
        std::memcpy(destination, currentPointer(), n);
    m_position += n;
    return kZOK;
}

ZResult ZByteBuffer::skip(uint64_t n) {
    // The whole run must lie before the end.
    if (remaining() < n)
        return kZErrInsufficientData;
    m_position += n;
    return kZOK;
}
