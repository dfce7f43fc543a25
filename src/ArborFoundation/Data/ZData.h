// ZData: the immutable byte string every buffer crosses interfaces in, and
// ZMutableData, its growable form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;
class ZInputStream;

// Option bits of the byte searches. Only the anchored bit has an effect: the
// pattern must sit at the start or at the end of the searched range.
enum : uint32_t {
    kZDataSearchAnchored = 2,
};

// Owns a copy of its bytes or wraps a buffer it was given. Never changes after
// construction, so any number of threads may read it.
class ZData : public ZObject {
    Z_DECLARE_CLASS();

    // A copy of length bytes; null or 0 gives an empty data (bytes() null).
    static ZRef<ZData> dataWithBytes(const void* bytes, size_t length);
    // Wraps the buffer and frees it with ZMemFree when destroyed, so it must
    // come from ZMemAlloc.
    static ZRef<ZData> dataWithBytesNoCopy(void* bytes, size_t length);
    // Wraps the buffer; frees it when destroyed only with freeWhenDone. A
    // buffer that is not freed must outlive the data.
    static ZRef<ZData> dataWithBytesNoCopyFreeWhenDone(void* bytes, size_t length, bool freeWhenDone);
    // Wraps bytes that belong to keeper, which the data retains: keeper must
    // keep them valid and unchanged for as long as it is retained. Null
    // keeper: a copy, as dataWithBytes.
    static ZRef<ZData> dataWithBytesKeptBy(const void* bytes, size_t length, ZObject* keeper);
    // The whole file or stream, null on a read error. Defined beside the file
    // handles and streams that they read.
    static ZRef<ZData> dataWithContentsOfFile(const ZString* path);
    static ZRef<ZData> dataWithContentsOfStream(ZInputStream* stream);

    // Same class family ("ZData"), same length, same bytes.
    bool isEqual(const ZObject* other) const override;
    // The length XOR the first (up to sixteen) little-endian 64-bit words.
    uint64_t hash() const override;
    // "<ZData: 0AFF>"; 64 bytes or more print as a count instead.
    ZRef<ZString> description() const override;
    // Always a new immutable ZData.
    ZRef<ZObject> copy() const override;
    // A new ZMutableData.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    // The first byte; null when empty. Valid until a mutable data changes.
    virtual const void* bytes() const;
    // Copies min(n, length) bytes into buffer; nothing for a null buffer.
    virtual void getBytes(void* buffer, size_t n) const;
    // A new immutable data with a copy of the range; null when the range does
    // not lie within the data.
    virtual ZRef<ZData> subdataWithRange(ZRange range) const;
    virtual size_t length() const;

    // The range of the first match of the pattern inside range, or
    // kZRangeNotFound. An empty pattern is found at range.location.
    ZRange rangeOfBytesInRange(const void* pattern, size_t patternLength, uint32_t options, ZRange range) const;
    ZRange rangeOfBytes(const void* pattern, size_t patternLength, uint32_t options) const;
    ZRange rangeOfData(const ZData* pattern, uint32_t options, ZRange range) const;
    // Two lower-case hexadecimal digits per byte, no separators.
    ZRef<ZString> hexString() const;

protected:
    // Empty.
    ZData();
    // Null bytes or length 0 give an empty data whatever the flags. With
    // copyBytes a new buffer receives a copy; otherwise bytes is stored and
    // freed on destruction only with freeWhenDone.
    ZData(const void* bytes, size_t length, bool copyBytes, bool freeWhenDone);
    ~ZData() override;

    // True when the bytes belong to someone else and must not be freed.
    bool m_doesNotOwn = false;
    uint8_t* m_bytes = nullptr;
    size_t m_length = 0;
};

// A growable byte string. Its buffer grows in powers of two from 8 and shrinks
// again when the needed power of two falls below half of it, never to or below
// the reserved capacity. No lock: one thread changes it at a time.
//
// Operations that change the length return kZOK, or a failure code with the
// data unchanged when the range does not lie within the data or the buffer
// cannot be allocated.
class ZMutableData : public ZData {
    Z_DECLARE_CLASS();

    // Empty, no buffer.
    static ZRef<ZMutableData> data();
    static ZRef<ZMutableData> dataWithBytes(const void* bytes, size_t length);
    // n zero bytes.
    static ZRef<ZMutableData> dataWithLength(size_t n);
    // Empty, with a buffer for n bytes that the data never shrinks below.
    static ZRef<ZMutableData> dataWithCapacity(size_t n);
    // The smallest power of two, starting at 8, that is not below length; 0
    // when no power of two of 64 bits holds it.
    static size_t capacityForLength(size_t length);

    void* conformsTo(ZClassName name) override;

    // The bytes, writable; valid until the next length change.
    void* mutableBytes() { return m_bytes; }
    size_t capacity() const { return m_capacity; }

    // Bytes that become part of the data by growing have no defined value.
    ZResult setLength(size_t n);
    // Nothing for n = 0; otherwise the n bytes go to the end (zeros for null).
    ZResult appendBytes(const void* bytes, size_t n);
    ZResult appendByte(uint8_t byte);
    // Nothing for null.
    ZResult appendData(const ZData* data);
    // Replaces the bytes of range with n bytes. With null bytes the range keeps
    // the bytes it had and the space opened after it reads as zeros.
    ZResult replaceBytesInRange(ZRange range, const void* bytes, size_t n);
    ZResult removeBytesInRange(ZRange range);
    // With a data: becomes a copy of it. With null: frees the buffer and
    // becomes empty with capacity 0.
    ZResult setData(const ZData* data);

protected:
    ZMutableData();
    ZMutableData(const void* bytes, size_t length);
    // length zero bytes, or with reserveOnly an empty data whose buffer holds
    // length bytes and never shrinks below that.
    ZMutableData(size_t length, bool reserveOnly);
    ~ZMutableData() override;

private:
    // Zero or a power of two from 8; bytes allocated at m_bytes.
    size_t m_capacity = 0;
    // A capacity the buffer does not shrink below.
    size_t m_reserved = 0;
};
