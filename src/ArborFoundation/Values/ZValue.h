// ZValue: an immutable box for a plain value (a pointer or a geometry record)
// tagged with a type-encoding string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Data/ZByteVector.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZString;

// The encodings of the boxed records, compared as whole strings.
const char* ZRangeEncoding();     // "{ZRange=LL}"
const char* ZPointEncoding();     // "{ZPoint=ff}"
const char* ZSizeEncoding();      // "{ZSize=ff}"
const char* ZRectEncoding();      // "{ZRect=ffff}"
const char* ZIntPointEncoding();  // "{ZIntPoint=LL}"
const char* ZIntSizeEncoding();   // "{ZIntSize=LL}"
const char* ZIntRectEncoding();   // "{ZIntRect=LLLL}"

// Holds a copy of the value's bytes and of its encoding. The accessors do not
// look at the encoding: read a value with the accessor that matches the
// factory that built it. Immutable, so values may be shared between threads.
class ZValue : public ZObject {
    Z_DECLARE_CLASS();

    // A copy of size bytes tagged with the encoding; the two are not checked
    // against each other. Null when bytes (with a size) or the encoding is
    // null, or memory is short.
    static ZRef<ZValue> valueWithBytes(const void* bytes, size_t size, const char* encoding);
    // The size taken from the encoding; null when the encoding is malformed.
    static ZRef<ZValue> valueWithBytesOfType(const void* bytes, const char* encoding);
    // The pointer itself (8 bytes), encoding "^v".
    static ZRef<ZValue> valueWithPointer(const void* pointer);
    static ZRef<ZValue> valueWithRange(ZRange range);
    static ZRef<ZValue> valueWithPoint(ZPoint point);
    static ZRef<ZValue> valueWithSize(ZSize size);
    static ZRef<ZValue> valueWithRect(ZRect rect);
    static ZRef<ZValue> valueWithIntPoint(ZIntPoint point);
    static ZRef<ZValue> valueWithIntSize(ZIntSize size);
    static ZRef<ZValue> valueWithIntRect(ZIntRect rect);

    // The byte size of an encoding holding exactly one element, -1 when it is
    // malformed or anything follows the element.
    static int64_t sizeOfTypeEncoding(const char* encoding);
    // The size of the element at *cursor, which moves past it; -1 when it is
    // malformed (the cursor then has no defined position).
    static int64_t sizeOfTypeElement(const char** cursor);
    // Moves *cursor past a structure name (a letter or "_", then letters,
    // digits and "_"); false when no name starts there.
    static bool skipTypeIdentifier(const char** cursor);

    // The first 8, 16 or 32 stored bytes as the record; bytes beyond what was
    // stored read as zero.
    const void* pointerValue() const;
    ZRange rangeValue() const;
    ZPoint pointValue() const;
    ZSize sizeValue() const;
    ZRect rectValue() const;
    ZIntPoint intPointValue() const;
    ZIntSize intSizeValue() const;
    ZIntRect intRectValue() const;
    // Copies all stored bytes; the buffer must hold valueSize() bytes.
    void getValue(void* buffer) const;
    size_t valueSize() const { return m_bytes.length(); }
    // The encoding, zero-terminated.
    const char* typeEncoding() const;

    // Same stored bytes and same encoding.
    bool isEqual(const ZObject* other) const override;
    uint64_t hash() const override;
    // "<ZValue: ZRange 5.5>", "<ZValue: type {Foo=ii} size 8>" and the like.
    ZRef<ZString> description() const override;
    ZRef<ZObject> copy() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ZValue() = default;
    ~ZValue() override;

private:
    // Reads min(size, stored) bytes into out, zero-filling the rest.
    void readRecord(void* out, size_t size) const;
    // The stored bytes read as a T record, as readRecord does.
    template <typename T>
    T recordAs() const;

    ZByteVector m_bytes;     // a copy of the boxed value
    ZByteVector m_encoding;  // the encoding with its terminating zero byte
};
