#include "ArborModules/BinaryCoder/ZBitStreamWriter.h"

#include <cstring>

Z_DEFINE_CLASS_NAME(ZBitStreamWriter);

ZBitStreamWriter::ZBitStreamWriter() : m_bytes(kZByteVectorPowerOfTwo) {}
ZBitStreamWriter::~ZBitStreamWriter() = default;

ZRef<ZBitStreamWriter> ZBitStreamWriter::create() { return ZRef<ZBitStreamWriter>(new ZBitStreamWriter); }

void* ZBitStreamWriter::conformsTo(ZClassName name) { return ZConformsToChain<ZBitStreamWriter, ZObject>(this, name); }

ZResult ZBitStreamWriter::writeBits64(int32_t n, uint64_t value) {
    if (n > 64)
        n = 64;
    while (n > 0) {
        int32_t free = 8 - m_usedBits;
        int32_t c = n < free ? n : free;
        // The c most significant of the n bits still to write.
        auto chunk = static_cast<uint8_t>((value >> (n - c)) & ((1u << c) - 1));
        m_pending = static_cast<uint8_t>(m_pending | (chunk << (free - c)));
        m_usedBits += c;
        if (m_usedBits == 8) {
            ZResult r = m_bytes.appendBytes(&m_pending, 1);
            if (r.failed())
                return r;
            m_pending = 0;
            m_usedBits = 0;
        }
        n -= c;
    }
    return kZOK;
}

ZResult ZBitStreamWriter::writeBits8(int32_t n, uint8_t value) { return writeBits64(n > 8 ? 8 : n, value); }
ZResult ZBitStreamWriter::writeBits16(int32_t n, uint16_t value) { return writeBits64(n > 16 ? 16 : n, value); }
ZResult ZBitStreamWriter::writeBits32(int32_t n, uint32_t value) { return writeBits64(n > 32 ? 32 : n, value); }

ZResult ZBitStreamWriter::writeZeroBits(int64_t n) {
    while (n > 0) {
        int32_t c = n > 64 ? 64 : static_cast<int32_t>(n);
        ZResult r = writeBits64(c, 0);
        if (r.failed())
            return r;
        n -= c;
    }
    return kZOK;
}

ZResult ZBitStreamWriter::writeBytes(const void* bytes, uint64_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (!p)
        return count == 0 ? kZOK : kZErrInvalidArguments;
    for (uint64_t i = 0; i < count; ++i) {
        ZResult r = writeBits8(8, p[i]);
        if (r.failed())
            return r;
    }
    return kZOK;
}

ZResult ZBitStreamWriter::writeZeros(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        ZResult r = writeBits8(1, 0);
        if (r.failed())
            return r;
    }
    return kZOK;
}

ZResult ZBitStreamWriter::writeOnes(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        ZResult r = writeBits8(1, 1);
        if (r.failed())
            return r;
    }
    return kZOK;
}

ZResult ZBitStreamWriter::appendByte(uint8_t byte) { return m_bytes.appendBytes(&byte, 1); }

ZResult ZBitStreamWriter::appendRepeatedByte(uint8_t byte, uint64_t n) {
    if (n == 0)
        return kZOK;
    size_t start = m_bytes.length();
    // The grown length must be addressable.
    if (n > SIZE_MAX - start)
        return kZErrOverflow;
    ZResult r = m_bytes.resize(start + static_cast<size_t>(n));
    if (r.failed())
        return r;
    std::memset(m_bytes.bytes() + start, byte, static_cast<size_t>(n));
    return kZOK;
}

ZResult ZBitStreamWriter::appendAlignedBytes(const void* bytes, uint64_t n) {
    if (n == 0)
        return kZOK;
    if (!bytes)
        return kZErrInvalidArguments;
    // The grown length must be addressable.
    if (n > SIZE_MAX - m_bytes.length())
        return kZErrOverflow;
    return m_bytes.appendBytes(bytes, static_cast<size_t>(n));
}
