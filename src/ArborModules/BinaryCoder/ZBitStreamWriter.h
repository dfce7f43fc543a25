// ZBitStreamWriter: packs values of any bit width, most significant bit
// first, into bytes (the tile codec's entropy coder writes through it).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Data/ZByteVector.h"

// The first bit written lands in bit 7 of its byte. A partly filled byte is
// pending and not part of bytes()/byteLength() until completed: a producer
// ends its stream with zero bits until every meaningful bit sits in a
// completed byte. Writes fail only when memory is short. No lock: one thread
// at a time.
class ZBitStreamWriter : public ZObject {
    Z_DECLARE_CLASS();

public:
    // No bytes, nothing pending.
    static ZRef<ZBitStreamWriter> create();

    void* conformsTo(ZClassName name) override;

    // The low n bits of the value, highest first. n of 0 or less writes
    // nothing; n beyond the width is taken as the width.
    ZResult writeBits8(int32_t n, uint8_t value);
    ZResult writeBits16(int32_t n, uint16_t value);
    ZResult writeBits32(int32_t n, uint32_t value);
    ZResult writeBits64(int32_t n, uint64_t value);
    // n zero bits, for any n.
    ZResult writeZeroBits(int64_t n);
    // Each byte as 8 bits at the current bit position.
    ZResult writeBytes(const void* bytes, uint64_t count);
    // n single 0 bits, or 1 bits.
    ZResult writeZeros(int64_t n);
    ZResult writeOnes(int64_t n);

    // Whole bytes appended to the completed bytes directly, bypassing (and
    // not disturbing) the pending bits.
    ZResult appendByte(uint8_t byte);
    ZResult appendRepeatedByte(uint8_t byte, uint64_t n);
    ZResult appendAlignedBytes(const void* bytes, uint64_t n);

    // The completed bytes.
    uint64_t byteLength() const { return m_bytes.length(); }
    const uint8_t* bytes() const { return m_bytes.bytes(); }
    // The bits waiting in the pending byte (0 to 7).
    int32_t pendingBitCount() const { return m_usedBits; }

protected:
    ZBitStreamWriter();
    ~ZBitStreamWriter() override;

private:
    ZByteVector m_bytes;      // completed bytes
    uint8_t m_pending = 0;    // the byte being filled, from bit 7 down
    int32_t m_usedBits = 0;   // bits already used in m_pending, 0 to 7
};
