// MDataEncoder: the writing side of the coder interface that record classes
// (MDataCoding) encode themselves through. Value first, field number last.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZNumber;
class ZString;

// Every operation writes one field and answers kZOK or the first failing
// write's code (bytes already written stay).
class MDataEncoder : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Integers: one varint of the value, unsigned ones zero-extended and
    // signed ones sign-extended to 64 bits.
    virtual ZResult encodeUInt8(uint8_t value, int64_t field) = 0;
    virtual ZResult encodeUInt16(uint16_t value, int64_t field) = 0;
    virtual ZResult encodeUInt32(uint32_t value, int64_t field) = 0;
    virtual ZResult encodeUInt64(uint64_t value, int64_t field) = 0;
    virtual ZResult encodeInt8(int8_t value, int64_t field) = 0;
    virtual ZResult encodeInt16(int16_t value, int64_t field) = 0;
    virtual ZResult encodeInt32(int32_t value, int64_t field) = 0;
    virtual ZResult encodeInt64(int64_t value, int64_t field) = 0;
    // The same bytes as encodeInt64.
    virtual ZResult encodeInteger(int64_t value, int64_t field) = 0;
    virtual ZResult encodeFloat(float value, int64_t field) = 0;
    virtual ZResult encodeDouble(double value, int64_t field) = 0;
    // A byte string; bytes may be null only when length is 0.
    virtual ZResult encodeBytes(const void* bytes, uint64_t length, int64_t field) = 0;
    // By the number's type; -1 with nothing written for a type the format has
    // no form for, or a null number.
    virtual ZResult encodeNumber(const ZNumber* number, int64_t field) = 0;
    // The UTF-8 form; -1 with nothing written when the text has no UTF-8 form
    // (a lone surrogate) or the string is null.
    virtual ZResult encodeString(const ZString* string, int64_t field) = 0;
    // Null: a null field. Strings, numbers, data and MDataCoding records by
    // their kind; anything else -1 with nothing written.
    virtual ZResult encodeObject(MObject* object, int64_t field) = 0;
    // A fresh encoder for a nested record, to be handed to encodeNested.
    virtual ZResult nestedEncoder(ZRef<MDataEncoder>& out) = 0;
    // A nested-record field holding what the nested encoder collected.
    virtual ZResult encodeNested(MDataEncoder* nested, int64_t field) = 0;
};
