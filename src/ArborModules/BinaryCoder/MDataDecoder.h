// MDataDecoder: the reading side of the coder interface. Each decode takes
// (out value, field, occurrence) and writes the output only on success.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZString;

// Results: kZOK; kZErrNotFound (-9) for a missing field or occurrence, or a
// wire type the operation does not accept; kZErrFail (-1) for a payload cut
// off by the end of the input or otherwise malformed.
class MDataDecoder : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // Integer fields; the narrower forms keep the low bits of the value.
    virtual ZResult decodeUInt8(uint8_t* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeUInt16(uint16_t* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeUInt32(uint32_t* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeUInt64(uint64_t* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeInt8(int8_t* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeInt16(int16_t* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeInt32(int32_t* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeInt64(int64_t* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeInteger(int64_t* out, int64_t field, int64_t occurrence) = 0;
    // Float and double fields, either converted to the asked width.
    virtual ZResult decodeFloat(float* out, int64_t field, int64_t occurrence) = 0;
    virtual ZResult decodeDouble(double* out, int64_t field, int64_t occurrence) = 0;
    // Copies a byte-string payload whose length must equal expectedLength.
    virtual ZResult decodeBytes(void* buffer, uint64_t expectedLength, int64_t field, int64_t occurrence) = 0;
    // A new data with a copy of a byte-string payload.
    virtual ZResult decodeData(ZRef<ZData>& out, int64_t field, int64_t occurrence) = 0;
    // A new string from a text payload (UTF-8).
    virtual ZResult decodeString(ZRef<ZString>& out, int64_t field, int64_t occurrence) = 0;
    // An object by wire type: a ZNumber (integer, float, double), ZData,
    // ZString or the shared ZNull; nested records are refused.
    virtual ZResult decodeValue(ZRef<ZObject>& out, int64_t field, int64_t occurrence) = 0;
    // Every key indexed, of every field number.
    virtual uint64_t fieldCount() = 0;
    // The field number of the index-th key; kZErrNotFound past the end.
    virtual ZResult fieldNumberAtIndex(uint64_t index, int64_t* outField) = 0;
    // How many keys carry the field number.
    virtual uint64_t occurrenceCount(int64_t field) = 0;
    // A new decoder over a nested record's payload.
    virtual ZResult decodeNested(ZRef<MDataDecoder>& out, int64_t field, int64_t occurrence) = 0;
};
