// ZBinaryEncoder: writes records in the tagged binary format, either into a
// ZMutableData of its own or through an output stream.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"

class ZMutableData;
class ZOutputStream;

// Exactly one output is set. Writing into the own data fails only when memory
// is short; a stream's failures end the operation with the stream's code
// (traced through ZCheckResult), and the bytes already written stay. Each
// varint byte is one write call on a stream, so owners that encode to a
// network stream put an in-memory stream under the encoder and send the
// collected bytes afterwards. No lock: one thread at a time.
class ZBinaryEncoder : public ZObject, public MDataEncoder {
    Z_DECLARE_CLASS();

public:
    // An encoder writing into a new empty ZMutableData of its own.
    static ZRef<ZBinaryEncoder> create();
    // An encoder writing through the stream (retained); null for no stream.
    static ZRef<ZBinaryEncoder> createWithOutput(ZOutputStream* stream);

    // The own data (null for a stream encoder).
    ZMutableData* data() const { return m_data.get(); }

    void* conformsTo(ZClassName name) override;

    // MDataEncoder.
    ZResult encodeUInt8(uint8_t value, int64_t field) override;
    ZResult encodeUInt16(uint16_t value, int64_t field) override;
    ZResult encodeUInt32(uint32_t value, int64_t field) override;
    ZResult encodeUInt64(uint64_t value, int64_t field) override;
    ZResult encodeInt8(int8_t value, int64_t field) override;
    ZResult encodeInt16(int16_t value, int64_t field) override;
    ZResult encodeInt32(int32_t value, int64_t field) override;
    ZResult encodeInt64(int64_t value, int64_t field) override;
    ZResult encodeInteger(int64_t value, int64_t field) override;
    ZResult encodeFloat(float value, int64_t field) override;
    ZResult encodeDouble(double value, int64_t field) override;
    ZResult encodeBytes(const void* bytes, uint64_t length, int64_t field) override;
    ZResult encodeNumber(const ZNumber* number, int64_t field) override;
    ZResult encodeString(const ZString* string, int64_t field) override;
    ZResult encodeObject(MObject* object, int64_t field) override;
    // A new encoder made by create, as its MDataEncoder view.
    ZResult nestedEncoder(ZRef<MDataEncoder>& out) override;
    // nested must be an encoder with its own data (from nestedEncoder), not
    // this one: kZErrInvalidArguments otherwise, with nothing written.
    ZResult encodeNested(MDataEncoder* nested, int64_t field) override;

protected:
    ZBinaryEncoder();
    ~ZBinaryEncoder() override;

private:
    // One varint, one byte per output write.
    ZResult writeVarint(int64_t value);
    // One output write of the bytes.
    ZResult writeBytes(const void* bytes, uint64_t length);
    // A key, a length and the bytes (wire types 3, 4 and 6).
    ZResult writeLengthDelimited(int64_t field, int64_t wireType, const void* bytes, uint64_t length);

    ZRef<ZMutableData> m_data;      // the own output, or null
    ZRef<ZOutputStream> m_stream;   // the stream output, or null
};
