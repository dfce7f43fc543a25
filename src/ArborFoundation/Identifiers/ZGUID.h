// ZGUID: an immutable 16-byte identifier in the Windows GUID memory layout: a
// 32-bit group stored little-endian (bytes 0-3), two 16-bit groups stored
// little-endian (bytes 4-5, 6-7), then bytes 8-15 in order. The text form
// prints the first three groups as numbers, so their bytes appear reversed:
// bytes 00 01 02 ... 0F print as 03020100-0504-0706-0809-0A0B0C0D0E0F.
//
// Immutable, so identifiers may be shared between threads.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZString;

class ZGUID : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr size_t kByteCount = 16;

    // Factories: a new identifier, or null when memory is short.
    // 128 random bits (no version or variant bits).
    static ZRef<ZGUID> randomGUID();
    // A copy of the 16 bytes; null for null bytes.
    static ZRef<ZGUID> GUIDWithBytes(const uint8_t* bytes);
    // Bytes 0-11 zero, bytes 12-15 the value big-endian.
    static ZRef<ZGUID> GUIDWithInt(int32_t value);
    // The identifier of the text (see parseString), or null.
    static ZRef<ZGUID> GUIDWithString(const ZString* text);

    // "03020100-0504-0706-0809-0A0B0C0D0E0F": upper-case, no braces.
    ZRef<ZString> string() const;
    // The same in braces.
    ZRef<ZString> bracedString() const;
    // The 16 bytes as a new data.
    ZRef<ZData> data() const;

    // Equal: the other is an identifier with the same 16 bytes.
    bool isEqual(const ZObject* other) const override;
    // The four little-endian 32-bit words XOR-ed.
    uint64_t hash() const override;
    // bracedString.
    ZRef<ZString> description() const override;
    // A new identifier with the same bytes.
    ZRef<ZObject> copy() const override;
    void* conformsTo(ZClassName name) override;

protected:
    // 16 zero bytes.
    ZGUID();
    explicit ZGUID(int32_t value);
    explicit ZGUID(const uint8_t* bytes);
    ~ZGUID() override = default;

private:
    // Fills the bytes from the secure source, or from ZRandom32 should it fail.
    void fillRandom();
    // Trimmed text of 16 two-digit hexadecimal fields in the 8-4-4-4-12 form,
    // either case; text after the last field is ignored. kZOK or kZErrFail.
    ZResult parseString(const ZString* text);
    ZRef<ZString> formatted(const char* format) const;

    uint8_t m_bytes[kByteCount];
};
